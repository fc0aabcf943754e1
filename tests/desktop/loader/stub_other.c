/* A library that loads but lacks the window layer's entry point. */
__attribute__((visibility("default"))) int some_other_function(void) { return 7; }
