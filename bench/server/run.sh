#!/usr/bin/env bash
# Requests per second and median latency of GET "/api/language" on keep-alive connections
# (1 and 32 clients, wrk), beside nginx (one worker) serving a 4-byte file to the same client in
# the same run; then the resident memory of the server with 1,000 idle keep-alive connections.
# Usage: bench/server/run.sh [seconds per run, default 10]   (after tools/build.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-10}"
bin="$PWD/build/src/host/tessora"
work="$(mktemp -d)"
ulimit -n 4096 2>/dev/null || true
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The server, with its own language folder; the URL goes to a file only this script reads.
mkdir -p "$work/home"
HOME="$work/home" "$bin" --no-browser >"$work/url" &
pids+=($!)
server_pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done
url="$(head -1 "$work/url")"
port="${url#http://127.0.0.1:}"
port="${port%%/*}"

# nginx with one worker and the same 4-byte answer.
mkdir -p "$work/www"
printf '"ko"' >"$work/www/language"
nginx_port=$((port + 1))
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type application/json;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
sleep 0.5

# Keeps the no-browser server from stopping for lack of reports.
alive() { curl -s -o /dev/null -X POST "${url}api/alive"; }

run_wrk() {  # threads connections target -> "rps median"
  wrk -t"$1" -c"$2" -d"${seconds}s" --latency "$3" | awk '
    /Requests\/sec/ {rps=$2}
    /^ +50%/ {med=$2}
    END {print rps, med}'
}

printf '%-10s %-8s %14s %10s\n' clients server requests/s median
for clients in 1 32; do
  threads=$(( clients < 4 ? clients : 4 ))
  alive
  read -r t_rps t_med < <(run_wrk "$threads" "$clients" "${url}api/language")
  read -r n_rps n_med < <(run_wrk "$threads" "$clients" "http://127.0.0.1:$nginx_port/language")
  printf '%-10s %-8s %14s %10s\n' "$clients" tessora "$t_rps" "$t_med" "$clients" nginx "$n_rps" "$n_med"
  awk -v a="$t_rps" -v b="$n_rps" -v c="$clients" 'BEGIN {printf "ratio tessora/nginx with %s clients: %.2f\n", c, a / b}'
done

# Memory of 1,000 idle keep-alive connections (each has made one request).
alive
rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
before=$(rss)
python3 - "$port" "${url#http://127.0.0.1:$port}" "$server_pid" <<'PY'
import socket, sys, time
port, base, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET {base}api/language HTTP/1.1\r\nhost: x\r\n\r\n".encode())
    data = b""
    while not data.endswith(b'"ko"') and not data.endswith(b'"en"'):
        data += s.recv(4096)
    conns.append(s)
time.sleep(1)
with open(f"/proc/{pid}/status") as f:
    rss = [l.split()[1] for l in f if l.startswith("VmRSS")][0]
print(f"rss with 1000 idle connections: {rss} kB")
PY
echo "rss before: ${before} kB"
