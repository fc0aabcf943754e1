#!/usr/bin/env bash
# Installs what is missing, builds, and opens the given models in the editor. Until the
# desktop window is part of the build, the program serves the editor to a browser: open the
# address it prints; the program stops when the page is closed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/setup.sh"
"$here/tools/build.sh"
exec "$here/build/src/host/tessora" --no-browser "$@"
