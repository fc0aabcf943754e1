#!/usr/bin/env bash
# Builds the stored-display fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers into build-fuzz/, seeds a corpus from the synthetic fixtures
# and fuzzes for the given number of seconds (default 300). Not part of CI.
# Usage: tools/fuzz-saved-display.sh [seconds] [workers]
exec "$(dirname "$0")/fuzz-target.sh" saved_display fuzz_saved_display saved_display_fuzz_seeds \
  saved-display-fuzz "${1:-300}" "${2:-2}"
