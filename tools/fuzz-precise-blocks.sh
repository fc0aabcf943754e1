#!/usr/bin/env bash
# Builds the fuzz target of a part's precise-geometry blocks (cutting a stream into blocks, and
# the block selection over a whole container in memory) with clang, libFuzzer and the address
# and undefined-behaviour sanitizers, seeds it from synthetic streams and parts and fuzzes it
# for the given number of seconds (default 300). Not part of CI.
# Usage: tools/fuzz-precise-blocks.sh [seconds] [workers]
exec "$(dirname "$0")/fuzz-target.sh" solidworks fuzz_precise_blocks precise_fuzz_seeds precise-blocks-fuzz \
  "${1:-300}" "${2:-2}"
