#!/usr/bin/env bash
# Saving over loopback: the largest STEP sample (21 MB) posted to "save/step" and the same
# bytes to "save/glb" (a scripted zenity answers the save dialog), against the sum of a
# durable copy of the file (write, fsync of the file and of its folder) and the same upload
# to a server on src/net whose route drops the body; best of five each, warm cache. Then the
# program's peak memory for a "step" save of that body and of ten copies of it.
# Usage: bench/save/run.sh   (builds the program and the drop server into build-bench/)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
data="$repo/../shared/testdata/step/large/PIXIE_FullAssembly.STEP"
[ -f "$data" ] || { echo "missing $data"; exit 1; }
cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSORA_BENCH=ON -DTESSORA_TESTS=OFF >/dev/null
cmake --build "$repo/build-bench" -j4 --target tessora bench_drop_server >/dev/null
bin="$repo/build-bench/src/host/tessora"
drop_bin="$repo/build-bench/bench/save/bench_drop_server"

work="$(mktemp -d /tmp/tessora-bench-save.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/out" "$work/appdata"
cp "$data" "$work/one.step"
for _ in $(seq 10); do cat "$data"; done > "$work/ten.step"
# Every save dialog answers the same target, which each save replaces.
cat > "$work/bin/zenity" <<SCRIPT
#!/bin/sh
case "\$*" in *GLB*) echo "$work/out/saved.glb" ;; *) echo "$work/out/saved.step" ;; esac
SCRIPT
chmod 755 "$work/bin/zenity"
export PATH="$work/bin:$PATH" DISPLAY=:99 LOCALAPPDATA="$work/appdata"

start_program() {  # sets url and program
  rm -f "$work/url.txt"
  "$bin" --no-browser "$work/one.step" > "$work/url.txt" &
  program=$!
  pids+=("$program")
  for _ in $(seq 100); do [ -s "$work/url.txt" ] && break; sleep 0.05; done
  url=$(head -n1 "$work/url.txt")
}
start_program
"$drop_bin" > "$work/drop-port.txt" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/drop-port.txt" ] && break; sleep 0.05; done
drop_url="http://127.0.0.1:$(head -n1 "$work/drop-port.txt")/drop"

seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
best_of_5() {
  local best=999 t
  for _ in 1 2 3 4 5; do t=$(seconds "$@"); best=$(echo "if ($t < $best) $t else $best" | bc -l); done
  echo "$best"
}
durable_copy() { cat "$1" > "$work/out/copy.bin" && sync "$work/out/copy.bin" && sync "$work/out"; }
upload() { curl -s --fail -o /dev/null -X POST -T "$2" "$1"; }

file="$work/one.step"
bytes=$(stat -c %s "$file")
cat "$file" > /dev/null
t_copy=$(best_of_5 durable_copy "$file")
t_drop=$(best_of_5 upload "$drop_url" "$file")
t_step=$(best_of_5 upload "${url}api/documents/1/save/step" "$file")
t_glb=$(best_of_5 upload "${url}api/documents/1/save/glb" "$file")
cmp -s "$file" "$work/out/saved.glb" || { echo "the GLB save changed the bytes"; exit 1; }
ms() { echo "scale=1; $1 * 1000 / 1" | bc -l; }
base=$(echo "$t_copy + $t_drop" | bc -l)
echo "load: $(uptime)"
echo "$(basename "$data") ($bytes bytes), best of 5:"
echo "  durable copy $(ms "$t_copy") ms, upload to a dropping route $(ms "$t_drop") ms, sum $(ms "$base") ms"
echo "  save/step $(ms "$t_step") ms (ratio $(echo "scale=2; $t_step / $base" | bc -l))," \
     "save/glb $(ms "$t_glb") ms (ratio $(echo "scale=2; $t_glb / $base" | bc -l))"

# Peak memory: a fresh program for each body.
peak_kb() { grep VmHWM "/proc/$1/status" | awk '{print $2}'; }
for body in one ten; do
  kill "$program"; wait "$program" 2>/dev/null || true
  start_program
  before=$(peak_kb "$program")
  upload "${url}api/documents/1/save/step" "$work/$body.step"
  echo "  peak memory, step save of $(basename "$work/$body.step") ($(stat -c %s "$work/$body.step") bytes):" \
       "$(peak_kb "$program") kB (after start-up $before kB)"
done
