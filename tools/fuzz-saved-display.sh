#!/usr/bin/env bash
# Builds the stored-display fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers into build-fuzz/, seeds a corpus from the synthetic fixtures
# and fuzzes for the given number of seconds (default 300). Not part of CI.
# Usage: tools/fuzz-saved-display.sh [seconds] [workers]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
workers="${2:-2}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSORA_FUZZ=ON -DTESSORA_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j4 --target fuzz_saved_display saved_display_fuzz_seeds
work="build-fuzz/saved-display-fuzz"
mkdir -p "$work/corpus" "$work/artifacts"
build-fuzz/tests/saved_display/saved_display_fuzz_seeds "$work/corpus"
cd "$work"  # libFuzzer writes its job logs into the current folder
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ../tests/saved_display/fuzz_saved_display \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -jobs="$workers" -workers="$workers" -artifact_prefix=artifacts/ corpus
