#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests under CTest, the
# editor's node tests and the browser end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
shopt -s nullglob globstar
web_tests=(tests/web/**/*.test.mjs)
if [ ${#web_tests[@]} -gt 0 ]; then
  node --test "${web_tests[@]}"
fi
e2e_tests=(tests/e2e/**/*.test.mjs)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  node --test --test-concurrency=1 "${e2e_tests[@]}"
fi
