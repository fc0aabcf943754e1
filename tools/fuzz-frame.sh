#!/usr/bin/env bash
# Builds the coordinate-frame scanner's fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers into build-fuzz/, seeds a corpus of small STEP texts and
# fuzzes for the given number of seconds (default 300). Not part of CI.
# Usage: tools/fuzz-frame.sh [seconds] [workers]
exec "$(dirname "$0")/fuzz-target.sh" solidworks fuzz_frame_insertion frame_fuzz_seeds frame-fuzz "${1:-300}" "${2:-2}"
