#!/usr/bin/env bash
# Time to first byte and total time of "occt/occt-wasm.wasm" over loopback, sent as the stored
# gzip member (accept-encoding: gzip) and decompressed per request (no accept-encoding).
# Usage: bench/editor-files/run.sh [runs, default 20]; needs a built build/src/host/tessora.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20}
program=build/src/host/tessora
[ -x "$program" ] || { echo "build first: tools/build.sh" >&2; exit 1; }

out=$(mktemp)
"$program" --no-browser >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ -s "$out" ] && break
  sleep 0.05
done
url=$(head -n1 "$out")
[ -n "$url" ] || { echo "the program printed no URL" >&2; exit 1; }
wasm="${url}occt/occt-wasm.wasm"
# Keep the page alive for the watchdog.
curl -s -o /dev/null -X POST "${url}api/alive" || true

# Median and minimum of one column (milliseconds) of the samples.
stats() {  # samples, column
  echo "$1" | awk -v c="$2" '{ print $c * 1000 }' | sort -n |
    awk '{ v[NR] = $1 } END { printf "median %7.2f ms (min %7.2f)", v[int((NR + 1) / 2)], v[1] }'
}

measure() {  # label, extra curl arguments...
  local label=$1
  shift
  local samples
  samples=$(for _ in $(seq "$runs"); do
    curl -s -o /dev/null "$@" -w '%{time_starttransfer} %{time_total} %{size_download}\n' "$wasm"
  done)
  printf '%-26s %9s B   first byte %s   total %s\n' "$label" "$(echo "$samples" | head -n1 | cut -d' ' -f3)" \
    "$(stats "$samples" 1)" "$(stats "$samples" 2)"
}

measure "gzip (stored member)" -H 'accept-encoding: gzip'
measure "identity (decompressed)"
