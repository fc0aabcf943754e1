#!/usr/bin/env bash
# Throughput of "/api/documents/{id}/source" over loopback against reading the same file with
# cat, both from a warm cache: the largest STEP sample, and ten copies of it in one file. When
# nginx is installed, nginx serving the same files (one worker, sendfile off, so that it
# copies through user space as the server does) gives the cost of loopback HTTP itself.
# Usage: bench/source/run.sh [path/to/tessora]
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$repo/build/src/host/tessora}"
data="$repo/../shared/testdata/step/large/PIXIE_FullAssembly.STEP"
work="$(mktemp -d /tmp/tessora-bench-source.XXXXXX)"
server=""
nginx_pid=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -f "$data" ] || { echo "missing $data"; exit 1; }

chmod 755 "$work"  # nginx workers read as another user
cp "$data" "$work/one.step"
for i in $(seq 10); do cat "$data"; done > "$work/ten.step"
export LOCALAPPDATA="$work/appdata"
"$bin" --no-browser "$work/one.step" "$work/ten.step" > "$work/url.txt" &
server=$!
for _ in $(seq 100); do [ -s "$work/url.txt" ] && break; sleep 0.05; done
url="$(head -n1 "$work/url.txt")"

nginx_port=""
if command -v nginx > /dev/null; then
  nginx_port=$(( (RANDOM % 10000) + 40000 ))
  cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile off;
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  sleep 0.5
fi

seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
best_of_5() {
  local best=999 t
  for _ in 1 2 3 4 5; do t=$(seconds "$@"); best=$(echo "if ($t < $best) $t else $best" | bc -l); done
  echo "$best"
}
fetch() { curl -s --fail -o /dev/null "${url}api/documents/$1/source"; }
fetch_nginx() { curl -s --fail -o /dev/null "http://127.0.0.1:$nginx_port/$1"; }

for id in 1 2; do
  file="$work/one.step"; [ "$id" = 2 ] && file="$work/ten.step"
  bytes=$(stat -c %s "$file")
  fetch "$id"; cat "$file" > /dev/null  # warm both paths
  t_cat=$(best_of_5 cat "$file")
  t_http=$(best_of_5 fetch "$id")
  mbps() { echo "scale=0; $bytes / 1000000 / $1" | bc -l; }
  echo "$(basename "$file") ($bytes bytes): cat $(mbps "$t_cat") MB/s, /source $(mbps "$t_http") MB/s," \
       "ratio $(echo "scale=2; $t_http / $t_cat" | bc -l)"
  if [ -n "$nginx_port" ]; then
    fetch_nginx "$(basename "$file")"
    t_nginx=$(best_of_5 fetch_nginx "$(basename "$file")")
    echo "  nginx $(mbps "$t_nginx") MB/s, ratio to cat $(echo "scale=2; $t_nginx / $t_cat" | bc -l)"
  fi
done
