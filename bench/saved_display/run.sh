#!/usr/bin/env bash
# Time and peak memory to produce the display bundle of every sectioned part in the sample
# files, against reading the same bytes. Builds the benchmark into build-bench/.
# Usage: bench/saved_display/run.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
data="$repo/../shared/testdata/solidworks"
[ -d "$data" ] || { echo "missing $data"; exit 1; }
cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSORA_BENCH=ON -DTESSORA_TESTS=OFF >/dev/null
cmake --build "$repo/build-bench" -j4 --target bench_saved_display >/dev/null
bin="$repo/build-bench/bench/saved_display/bench_saved_display"

mapfile -d '' parts < <(find "$data/sw2016_wecycler" "$data/sw2022_pixie" -iname '*.sldprt' -print0 | sort -z)
"$bin" "${parts[@]}"

# Peak memory for the largest part: producing its bundle, and cat of its bytes.
largest=$(ls -S "${parts[@]}" | head -1)
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
echo "largest part: $largest ($(stat -c %s "$largest") bytes)"
echo "peak memory, bundle: $(peak "$bin" --once "$largest") KiB"
echo "peak memory, cat:    $(peak cat "$largest") KiB"
echo "peak memory, bundle of every part in one process: $(peak "$bin" --once "${parts[@]}") KiB"
