#!/usr/bin/env bash
# The transmit-file reader against Open CASCADE: for the worm gear and the four PIXIE parts that
# have a SolidWorks STEP export, parsing the part's transmit block and decoding every curve and
# surface the reader decodes, against STEPControl_Reader ReadFile + TransferRoots of the export.
# Then the body translator: for the PIXIE parts whose bodies translate whole, parsing the block
# and translating every BODY to STEP text, against the same reading of the export, with the
# number of blend faces and the section centres their lofts computed (the work the section
# budget counts).
# Best of the rounds, each side in a process of its own for its peak memory. Builds into
# build-bench/.
# Usage: bench/xt/run.sh [xt-rounds] [occt-rounds]
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
data="$repo/../shared/testdata"
[ -d "$data" ] || { echo "missing $data"; exit 1; }
xt_rounds="${1:-20}"
occt_rounds="${2:-3}"
cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSORA_BENCH=ON -DTESSORA_TESTS=OFF -DTESSORA_TESTDATA="$data" >/dev/null
cmake --build "$repo/build-bench" -j4 --target bench_xt bench_fit >/dev/null
bin="$repo/build-bench/bench/xt/bench_xt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "load: $(uptime)"
printf '| part | block bytes | nodes | curves | surfaces | xt s | OCCT s | time ratio | xt peak KiB | OCCT peak KiB | memory ratio |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
while IFS='|' read -r part step; do
  "$bin" extract "$data/solidworks/$part" "$work/block.bin"
  read -r xt_s xt_kib bytes nodes curves surfaces < <("$bin" xt "$xt_rounds" "$work/block.bin")
  read -r occt_s occt_kib _ < <("$bin" occt "$occt_rounds" "$data/step/solidworks_ap214/$step")
  printf '| %s | %s | %s | %s | %s | %.6f | %.4f | %.4f | %s | %s | %.2f |\n' "$(basename "$part" .SLDPRT)" \
    "$bytes" "$nodes" "$curves" "$surfaces" "$xt_s" "$occt_s" "$(echo "$xt_s / $occt_s" | bc -l)" \
    "$xt_kib" "$occt_kib" "$(echo "$xt_kib / $occt_kib" | bc -l)"
done <<'PAIRS'
sw2016_wecycler/02_01_04-worm_gear.SLDPRT|02_01_04-worm_gear.step
sw2022_pixie/PIXIE_CustomWindow.SLDPRT|PIXIE_CustomWindow.STEP
sw2022_pixie/PIXIE_OpticalCap.SLDPRT|PIXIE_OpticalCap.STEP
sw2022_pixie/PIXIE_OpticalStack.SLDPRT|PIXIE_OpticalStack.STEP
sw2022_pixie/PIXIE_RetainingCap.SLDPRT|PIXIE_RetainingCap.STEP
PAIRS

echo
printf '| part | bodies | faces | blend faces | section centres | STEP bytes | translator s | OCCT s | time ratio | translator peak KiB | OCCT peak KiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
while IFS='|' read -r part step; do
  "$bin" extract "$data/solidworks/$part" "$work/block.bin"
  read -r xt_s xt_kib bodies faces text_bytes blend_faces sections < <("$bin" step "$xt_rounds" "$work/block.bin")
  read -r occt_s occt_kib _ < <("$bin" occt "$occt_rounds" "$data/step/solidworks_ap214/$step")
  printf '| %s | %s | %s | %s | %s | %s | %.6f | %.4f | %.4f | %s | %s |\n' "$(basename "$part" .SLDPRT)" \
    "$bodies" "$faces" "$blend_faces" "$sections" "$text_bytes" "$xt_s" "$occt_s" "$(echo "$xt_s / $occt_s" | bc -l)" \
    "$xt_kib" "$occt_kib"
done <<'PAIRS'
sw2022_pixie/PIXIE_CustomWindow.SLDPRT|PIXIE_CustomWindow.STEP
sw2022_pixie/PIXIE_RetainingCap.SLDPRT|PIXIE_RetainingCap.STEP
sw2022_pixie/PIXIE_OpticalStack.SLDPRT|PIXIE_OpticalStack.STEP
PAIRS
echo "load: $(uptime)"

# Curve fitting: every intersection curve and fitted SP-curve of three parts and random pcurves on
# B-spline patches, ours against GeomAPI_PointsToBSpline and Approx_Curve3d (bench_fit.cpp).
echo
"$repo/build-bench/bench/xt/bench_fit" 3 "$data/solidworks/sw2016_wecycler/02_01_01-screw.SLDPRT" \
  "$data/solidworks/sw2022_pixie/PIXIE_OpticalCap.SLDPRT" \
  "$data/solidworks/sw2013_robotis/dynamixel/dynamixel_x64series.SLDPRT"
echo "load: $(uptime)"

# Long closed charts: the oblique cut whose ellipse is a closed chart of 200 and 1,000 segments,
# translated whole (bench_fit.cpp), each length in a process of its own for its peak memory.
echo
printf '| chart segments | fit spans | poles (or the failure) | translation s | STEP bytes | peak KiB |\n|---|---|---|---|---|---|\n'
for segments in 200 1000; do "$repo/build-bench/bench/xt/bench_fit" chart 3 "$segments" | tail -n 1; done
echo "load: $(uptime)"
