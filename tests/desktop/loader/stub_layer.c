/* A stand-in for the window layer library: exports the entry point, returning a table whose
 * version the loader tests recognise. */
struct stub_table {
  unsigned version;
  void* open;
};

static const struct stub_table table = {0x7E57u, 0};

__attribute__((visibility("default"))) const void* tessora_webview_layer(void) { return &table; }
