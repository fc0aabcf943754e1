/*
 * Passes the command line to start_runtime and returns its exit code.
 */
#include "host/cli.hpp"

int main(int argc, char** argv) { return tessora::host::start_runtime(argc, argv); }
