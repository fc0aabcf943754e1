#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests under CTest, the
# editor's node tests and the browser end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The kernel, the runtime, the server, the documents and the file readers once more under
# sanitizers. -O1 and line tables only: half the compile time of -O2 -g, and stacks still name
# file and line. The test programs take -Og: they are two thirds of the compile time, and it
# compiles them in two thirds of the time of -O1, while the time they run goes to the libraries.
# None of these programs opens a window, so the trees leave the window layer out. The programs
# are run directly, in shards, all at once, so the build does not list their tests for CTest.
sanitized() {  # folder sanitizers test-targets...
  local dir=$1 san=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_SANITIZE="$san" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTESSORA_TEST_COMPILE_OPTIONS=-Og -DTESSORA_WINDOW_LAYER=OFF \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
  cmake --build "$dir" --target "$@"
  local programs=() t
  for t in "$@"; do programs+=("$dir/tests/${t%_tests}/$t"); done
  run_in_shards "$san" "${programs[@]}"
}

# Runs each gtest program in as many shards as there are cores, at most that many at a time;
# prints the output of the shards that fail.
run_in_shards() {  # label programs...
  local label=$1; shift
  local shards logs program i running=0 failed=0 started=$SECONDS
  shards=$(nproc); logs=$(mktemp -d)
  shard() {  # program index
    local log="$logs/$(basename "$1").$2"
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$2 "$1" --gtest_brief=1 >"$log" 2>&1 ||
      { echo "FAILED under $label: $1 (shard $2 of $shards)"; cat "$log"; return 1; }
  }
  for program; do
    for ((i = 0; i < shards; i++)); do
      if ((running == shards)); then wait -n || failed=1; running=$((running - 1)); fi
      shard "$program" "$i" &
      running=$((running + 1))
    done
  done
  while ((running > 0)); do wait -n || failed=1; running=$((running - 1)); done
  rm -rf "$logs"
  ((failed == 0)) || return 1
  echo "$label: $# test programs passed in $((SECONDS - started)) s"
}

# The programs are listed longest first (their walks over the real parts), so that the short ones
# fill the cores at the end instead of leaving one core to a long shard.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  sanitized build-asan address,undefined xt_tests solidworks_tests host_tests saved_display_tests \
    geometry_tests net_tests runtime_tests base_tests
# Thread sanitizer for the kernel and the transmit-file reader only: it cannot see the fences in
# Asio's reference counts. It leaves out the walk that translates every shared part: the walk
# runs in one thread, so there is no race for it to find, and at this sanitizer's pace it costs
# minutes.
GTEST_FILTER='-Parts/BodyStepRealFiles.*' sanitized build-tsan thread xt_tests geometry_tests

shopt -s nullglob globstar
web_tests=(tests/web/**/*.test.mjs)
if [ ${#web_tests[@]} -gt 0 ]; then
  node --test "${web_tests[@]}"
fi
e2e_tests=(tests/e2e/**/*.test.mjs)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  node --test --test-concurrency=1 "${e2e_tests[@]}"
fi
