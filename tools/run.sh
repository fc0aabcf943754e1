#!/usr/bin/env bash
# Installs what is missing, builds, and opens the given models in the editor's window. Pass
# --no-browser to get the editor's address for a browser instead.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/setup.sh"
"$here/tools/build.sh"
exec "$here/build/src/host/tessora" "$@"
