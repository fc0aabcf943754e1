#!/usr/bin/env bash
# Time and peak memory to produce the display bundle of every sectioned part in the sample
# files, against reading the same bytes; then each SolidWorks 2016 assembly that yields a
# bundle against its distinct part files. Builds the benchmark into build-bench/.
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

# Assemblies, in a folder of copies where the nut the cutting and powertrain units record (and
# which the sample files lack) is the one beside it under that name.
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
cp "$data"/sw2016_wecycler/* "$copies"/
cp "$copies/01_01_11-nut_M5-DIN934.SLDPRT" "$copies/01_02_17-nut_M5-DIN934.SLDPRT"
assemblies=("$copies/01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1.SLDASM"
            "$copies/01_02_00-cutting_unit.SLDASM" "$copies/01_01_00-powertrain_unit.SLDASM")
"$bin" --assemblies "${assemblies[@]}"
for a in "${assemblies[@]}"; do
  echo "peak memory, $(basename "$a"): assembly $(peak "$bin" --assemblies --once "$a") KiB," \
    "its distinct parts kept at once $(peak "$bin" --assemblies --once-parts "$a") KiB"
done
echo "load: $(uptime)"
