#!/usr/bin/env bash
# Throughput of "--compact" against a plain durable copy of the same file (cat, then sync),
# both on a warm cache in the same run, and peak memory on a generated 1 GB STEP file.
# Usage: bench/compact/run.sh [path/to/tessora]
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$repo/build/src/host/tessora}"
data="$repo/../shared/testdata/step/large/PIXIE_FullAssembly.STEP"
work="$(mktemp -d /tmp/tessora-bench-compact.XXXXXX)"
trap 'rm -rf "$work"' EXIT
[ -f "$data" ] || { echo "missing $data"; exit 1; }

for i in $(seq 10); do cat "$data"; done > "$work/big.step"
bytes=$(stat -c %s "$work/big.step")
cat "$work/big.step" > /dev/null  # warm the cache

seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
copy() { cat "$work/big.step" > "$work/copy.step"; sync "$work/copy.step"; }
compact() { "$bin" --compact "$work/big.step" "$work/compact.step"; }

best_copy=999; best_compact=999
for round in 1 2 3; do
  rm -f "$work/copy.step" "$work/compact.step"
  t=$(seconds copy); best_copy=$(echo "if ($t < $best_copy) $t else $best_copy" | bc -l)
  t=$(seconds compact); best_compact=$(echo "if ($t < $best_compact) $t else $best_compact" | bc -l)
done
mbps() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
echo "input: $bytes bytes (10 x PIXIE_FullAssembly.STEP)"
echo "durable copy: $(mbps "$best_copy") MB/s (best of 3, ${best_copy}s)"
echo "--compact:    $(mbps "$best_compact") MB/s (best of 3, ${best_compact}s)"
echo "ratio (compact time / copy time): $(echo "scale=2; $best_compact / $best_copy" | bc -l)"
rm -f "$work/big.step" "$work/copy.step" "$work/compact.step"

# 1 GB of synthetic entities for peak memory.
python3 - "$work/gig.step" <<'PY'
import sys
line = b"#%d = CARTESIAN_POINT ( 'pt' , ( 1.25 , -2.5 , 3.75 ) ) ;\r\n"
with open(sys.argv[1], "wb") as f:
    f.write(b"ISO-10303-21;\r\nDATA;\r\n")
    chunk = b"".join(line % i for i in range(20000))
    written = 0
    while written < 1_000_000_000:
        f.write(chunk); written += len(chunk)
    f.write(b"ENDSEC;\r\nEND-ISO-10303-21;\r\n")
PY
/usr/bin/time -v "$bin" --compact "$work/gig.step" "$work/gig-out.step" 2> "$work/time.txt"
echo "peak memory on $(stat -c %s "$work/gig.step") bytes: $(grep 'Maximum resident' "$work/time.txt" | awk '{print $NF}') KiB"
