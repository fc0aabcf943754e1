#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests under CTest, the
# editor's node tests and the browser end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The kernel, the runtime, the server, the documents and the file readers once more under
# sanitizers.
sanitized() {  # folder sanitizers test-targets...
  local dir=$1 san=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_SANITIZE="$san" >/dev/null
  cmake --build "$dir" --target "$@"
  local t
  for t in "$@"; do
    "$dir/tests/${t%_tests}/$t" --gtest_brief=1
  done
}
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  sanitized build-asan address,undefined base_tests runtime_tests net_tests host_tests geometry_tests \
    saved_display_tests solidworks_tests xt_tests
# Thread sanitizer for the kernel and the transmit-file reader only: it cannot see the fences in
# Asio's reference counts.
sanitized build-tsan thread geometry_tests xt_tests

shopt -s nullglob globstar
web_tests=(tests/web/**/*.test.mjs)
if [ ${#web_tests[@]} -gt 0 ]; then
  node --test "${web_tests[@]}"
fi
e2e_tests=(tests/e2e/**/*.test.mjs)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  node --test --test-concurrency=1 "${e2e_tests[@]}"
fi
