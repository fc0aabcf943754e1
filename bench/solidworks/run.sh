#!/usr/bin/env bash
# SolidWorks parts saved as precise STEP against Open CASCADE reading SolidWorks' own exports,
# and a part's blocks converted on worker threads against one thread. Each measurement runs in a
# process of its own, best of the rounds; peak memory is the process's maximum resident set.
# Builds into build-bench/, or into the configured build folder given as TESSORA_BENCH_BUILD.
# Usage: bench/solidworks/run.sh [export-rounds] [occt-rounds] [block-rounds]
#        bench/solidworks/run.sh --shared-parts [rounds]   only the shared parts against Open
#                                                          CASCADE reading and checking their STEP
set -euo pipefail
only_shared=0
if [ "${1:-}" = "--shared-parts" ]; then only_shared=1; shift; fi
repo="$(cd "$(dirname "$0")/../.." && pwd)"
data="$repo/../shared/testdata"
[ -d "$data" ] || { echo "missing $data"; exit 1; }
export_rounds="${1:-5}"
occt_rounds="${2:-3}"
block_rounds="${3:-3}"
build="${TESSORA_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  build="$repo/build-bench"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSORA_BENCH=ON -DTESSORA_TESTS=OFF -DTESSORA_TESTDATA="$data" >/dev/null
fi
cmake --build "$build" -j3 --target bench_solidworks tessora >/dev/null
bin="$build/bench/solidworks/bench_solidworks"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ratio() { echo "$1 / $2" | bc -l; }

# Every shared part converted to STEP, against Open CASCADE reading and checking that same STEP
# (ReadFile + TransferRoots + BRepCheck_Analyzer), both best of the rounds, in one process per
# part. Prints one row per part, then the total ratio and the worst parts.
shared_parts() {
  local rounds="$1"
  echo "Shared parts to STEP against Open CASCADE reading and checking that STEP:"
  printf '| part | STEP bytes | export s | OCCT s | ratio | valid |\n|---|---|---|---|---|---|\n'
  : >"$work/rows"
  while IFS= read -r -d '' part; do
    local name="${part#"$data"/}"
    read -r ex_s occt_s bytes valid < <("$bin" checked "$rounds" "$part" "$work/part.step" 2>"$work/why")
    if [ "$bytes" = 0 ]; then
      echo "| $name (fails: $(sed 's/.*: //' "$work/why" | head -1)) | – | $ex_s | – | – | – |"
      continue
    fi
    local r
    r="$(ratio "$ex_s" "$occt_s")"
    printf '| %s | %s | %.4f | %.4f | %.3f | %s |\n' "$name" "$bytes" "$ex_s" "$occt_s" "$r" \
      "$([ "$valid" = 1 ] && echo yes || echo no)"
    printf '%s\t%s\t%s\t%s\n' "$r" "$ex_s" "$occt_s" "$name" >>"$work/rows"
  done < <(find "$data/solidworks" "$data/solidworks-outside" -type f -iname '*.sldprt' -print0 | sort -z)
  awk -F'\t' '{ex += $2; oc += $3; n++; if ($1 > 1) over++}
    END {printf "\n%d parts: export %.3f s, OCCT %.3f s, total ratio %.3f; %d above 1x\n", n, ex, oc, ex / oc, over}' \
    "$work/rows"
  echo "worst:"
  sort -t$'\t' -k1,1 -g -r "$work/rows" | head -8 | awk -F'\t' '{printf "  %s %.2fx (%.4f s against %.4f s)\n", $4, $1, $2, $3}'
}

echo "load: $(uptime)"
echo
if [ "$only_shared" = 1 ]; then
  shared_parts "${1:-3}"
  echo
  echo "load: $(uptime)"
  exit 0
fi

echo "Parts to STEP (export_document_step with the stored display's colours) against Open CASCADE"
echo "reading SolidWorks' export (ReadFile + TransferRoots):"
printf '| part | STEP bytes | export s | OCCT s | time ratio | export peak KiB | OCCT peak KiB | memory ratio |\n'
printf '|---|---|---|---|---|---|---|---|\n'
while IFS='|' read -r part step; do
  read -r ex_s ex_kib ex_bytes < <("$bin" export "$export_rounds" "$data/solidworks/$part" 2>"$work/why")
  read -r occt_s occt_kib _ < <("$bin" occt "$occt_rounds" "$data/step/solidworks_ap214/$step")
  name="$(basename "$part" .SLDPRT)"
  [ "$ex_bytes" = 0 ] && name="$name (fails: $(sed 's/.*: //' "$work/why" | head -1))"
  printf '| %s | %s | %.4f | %.4f | %.3f | %s | %s | %.2f |\n' "$name" "$ex_bytes" "$ex_s" "$occt_s" \
    "$(ratio "$ex_s" "$occt_s")" "$ex_kib" "$occt_kib" "$(ratio "$ex_kib" "$occt_kib")"
done <<'PAIRS'
sw2016_wecycler/02_01_04-worm_gear.SLDPRT|02_01_04-worm_gear.step
sw2022_pixie/PIXIE_RetainingCap.SLDPRT|PIXIE_RetainingCap.STEP
sw2022_pixie/PIXIE_CustomWindow.SLDPRT|PIXIE_CustomWindow.STEP
sw2022_pixie/PIXIE_OpticalCap.SLDPRT|PIXIE_OpticalCap.STEP
sw2022_pixie/PIXIE_OpticalStack.SLDPRT|PIXIE_OpticalStack.STEP
PAIRS

echo
echo "Assemblies to STEP (load_assembly_source, then export_document_step with the stored display's"
echo "colours), in a temporary copy of sw2016_wecycler where the nut they record is"
echo "01_01_11-nut_M5-DIN934.SLDPRT under the recorded name, against Open CASCADE reading SolidWorks'"
echo "export:"
cp "$data"/solidworks/sw2016_wecycler/* "$work/"
cp "$data/solidworks/sw2016_wecycler/01_01_11-nut_M5-DIN934.SLDPRT" "$work/01_02_17-nut_M5-DIN934.SLDPRT"
printf '| assembly | STEP bytes | export s | OCCT s | time ratio | export peak KiB | OCCT peak KiB | memory ratio |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for name in 01_02_00-cutting_unit 01_01_00-powertrain_unit; do
  read -r ex_s ex_kib ex_bytes < <("$bin" assembly "$export_rounds" "$work/$name.SLDASM" 2>"$work/why")
  read -r occt_s occt_kib _ < <("$bin" occt "$occt_rounds" "$data/step/solidworks_ap214/$name.STEP")
  label="$name"
  [ "$ex_bytes" = 0 ] && label="$name (fails: $(sed 's/.*: //' "$work/why" | head -1))"
  printf '| %s | %s | %.4f | %.4f | %.3f | %s | %s | %.2f |\n' "$label" "$ex_bytes" "$ex_s" "$occt_s" \
    "$(ratio "$ex_s" "$occt_s")" "$ex_kib" "$occt_kib" "$(ratio "$ex_kib" "$occt_kib")"
done

echo
echo "Blocks of one configuration on worker threads: 8 logical processors (the worker rule's"
echo "threads) against 1:"
echo "synthesised part of eight distinct converting partition blocks of the test data, closest in size:"
"$bin" pick "$data/solidworks" 8 "$work/blocks" | sed 's/^/  /'
printf '| part | processors | seconds | peak KiB | bodies | speed-up |\n|---|---|---|---|---|---|\n'
read -r one_s one_kib bodies < <("$bin" blocks "$block_rounds" 1 "$work"/blocks/block-*.bin)
read -r par_s par_kib _ < <("$bin" blocks "$block_rounds" 8 "$work"/blocks/block-*.bin)
printf '| synthesised, 8 blocks | 1 | %.4f | %s | %s | |\n' "$one_s" "$one_kib" "$bodies"
printf '| synthesised, 8 blocks | 8 | %.4f | %s | %s | %.2f |\n' "$par_s" "$par_kib" "$bodies" "$(ratio "$one_s" "$par_s")"
dynamixel="$data/solidworks/sw2013_robotis/dynamixel/dynamixel_AXseries.SLDPRT"
read -r one_s one_kib bodies < <("$bin" load "$block_rounds" 1 "$dynamixel" 2>"$work/why")
if [ "$bodies" = 0 ]; then
  echo "| dynamixel_AXseries, 9 blocks | fails: $(sed 's/.*: //' "$work/why" | head -1) | | | | |"
else
  read -r par_s par_kib _ < <("$bin" load "$block_rounds" 8 "$dynamixel")
  printf '| dynamixel_AXseries, 9 blocks | 1 | %.4f | %s | %s | |\n' "$one_s" "$one_kib" "$bodies"
  printf '| dynamixel_AXseries, 9 blocks | 8 | %.4f | %s | %s | %.2f |\n' "$par_s" "$par_kib" "$bodies" \
    "$(ratio "$one_s" "$par_s")"
fi

echo
echo "Multi-body parts: every display body key but one in one request (export_selected_shapes)"
echo "against the whole part's conversion (export_document_step), same process:"
printf '| part | keys | whole s | keys s | ratio |\n|---|---|---|---|---|\n'
for part in "nigel/L298N Motor Driver.sldprt" "nigel/MG996R Servo Motor.sldprt" "strandbeest/Chassis.SLDPRT"; do
  file="$data/solidworks-outside/multibody/$part"
  [ -f "$file" ] || continue
  if read -r whole keys_s ratio keys _ < <("$bin" bodies "$block_rounds" "$file" 2>"$work/why"); then
    printf '| %s | %s | %.4f | %.4f | %.2f |\n' "$(basename "$part")" "$keys" "$whole" "$keys_s" "$ratio"
  else
    echo "| $(basename "$part") | fails: $(head -1 "$work/why") | | | |"
  fi
done

echo
echo "A synthesised welded frame of 115 members (23 posts, 92 rails cut against them; the copies share"
echo "names and face ids): every key in one export_selected_shapes request against export_document_step,"
echo "same process; then through the server, POST /shapes with every key against the first GET /source"
echo "(the whole part's conversion), one server:"
printf '| members | keys | whole s | keys s | ratio |\n|---|---|---|---|---|\n'
read -r whole keys_s ratio keys _ < <("$bin" frame "$block_rounds" 23 "$work/Frame.SLDPRT")
printf '| 115 | %s | %.4f | %.4f | %.2f |\n' "$keys" "$whole" "$keys_s" "$ratio"
mkdir -p "$work/home"
HOME="$work/home" "$build/src/host/tessora" --no-browser "$work/Frame.SLDPRT" >"$work/url" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done
url="$(head -1 "$work/url")"
source_s="$(curl -s -o /dev/null -w '%{time_total}' "${url}api/documents/1/source")"
shapes_s=""
for _ in $(seq "$block_rounds"); do
  t="$(curl -s -o "$work/shapes.bin" -w '%{time_total} %{http_code}' -H 'Content-Type: application/json' \
    --data-binary @"$work/Frame.SLDPRT.keys.json" "${url}api/documents/1/shapes")"
  [ "${t#* }" = 200 ] || { echo "| POST /shapes fails: $(head -c 300 "$work/shapes.bin") | | |"; break; }
  t="${t% *}"
  if [ -z "$shapes_s" ] || [ "$(echo "$t < $shapes_s" | bc -l)" = 1 ]; then shapes_s="$t"; fi
done
kill "$server" 2>/dev/null || true
printf '| route | seconds | ratio |\n|---|---|---|\n'
printf '| GET /source (first: whole-part conversion) | %.4f | 1 |\n' "$source_s"
[ -n "$shapes_s" ] && printf '| POST /shapes, %s keys (best of %s) | %.4f | %.2f |\n' "$keys" "$block_rounds" "$shapes_s" "$(ratio "$shapes_s" "$source_s")"

echo
echo "Checks that must stay linear: repeated blocks in one LocalBodies stream of distinct 16-byte"
echo "blocks (select_precise_blocks), and the root list of a frame insertion (FrameScanner):"
printf '| input | bytes | seconds | peak KiB | seconds per thousand |\n|---|---|---|---|---|\n'
for n in 10000 20000 40000 80000; do
  read -r s kib bytes _ < <("$bin" repeats "$block_rounds" "$n")
  printf '| %s distinct blocks | %s | %.4f | %s | %.5f |\n' "$n" "$bytes" "$s" "$kib" "$(echo "$s * 1000 / $n" | bc -l)"
done
for n in 20000 40000 80000 160000; do
  read -r s kib bytes _ < <("$bin" roots "$block_rounds" "$n")
  printf '| %s roots | %s | %.4f | %s | %.5f |\n' "$n" "$bytes" "$s" "$kib" "$(echo "$s * 1000 / $n" | bc -l)"
done
echo
shared_parts "$occt_rounds"
echo
echo "load: $(uptime)"
