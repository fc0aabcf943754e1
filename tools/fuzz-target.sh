#!/usr/bin/env bash
# The common part of the fuzz scripts: builds a libFuzzer target and its seed writer with clang
# and the address and undefined-behaviour sanitizers into build-fuzz/, writes the seed corpus and
# fuzzes for the given number of seconds. Crashes land in build-fuzz/<work>/artifacts/; leaks
# inside the libraries listed in tools/fuzz-leaks.supp are not reported. A seed writer that
# serves several targets is given the name of the seed set as a second argument.
# An input that runs longer than FUZZ_TIMEOUT seconds (default 10) counts as a hang.
# Usage: tools/fuzz-target.sh <tests folder> <target> <seed writer> <work folder> <seconds> <workers> [seed set]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --extra
folder="$1" target="$2" seeds="$3" work="build-fuzz/$4" seconds="$5" workers="$6" seed_set="${7:-}"
# clang 16 where installed: clang 14 lacks parts of C++20 the kernel uses (std::source_location).
cc=clang cxx=clang++
if command -v clang++-16 >/dev/null; then cc=clang-16 cxx=clang++-16; fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTESSORA_FUZZ=ON -DTESSORA_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j4 --target "$target" "$seeds"
mkdir -p "$work/corpus" "$work/artifacts"
seeds_path=$(find build-fuzz/tests -name "$seeds" -type f -perm -u+x | head -1)
"$seeds_path" "$work/corpus" ${seed_set:+"$seed_set"}
cd "$work"  # libFuzzer writes its job logs into the current folder
# Full stacks on allocation, so that a leak inside a library without frame pointers names it.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=fast_unwind_on_malloc=0 \
  LSAN_OPTIONS="suppressions=$PWD/../../tools/fuzz-leaks.supp" \
  "../tests/$folder/$target" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-10}" \
  -jobs="$workers" -workers="$workers" -artifact_prefix=artifacts/ corpus
