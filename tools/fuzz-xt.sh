#!/usr/bin/env bash
# Builds the transmit-file reader's fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers into build-fuzz/, seeds a corpus from the test writer's
# fixtures (text, neutral and typed binary) and the real partitions of ../shared/testdata, and
# fuzzes for the given number of seconds (default 300). Not part of CI.
# Usage: tools/fuzz-xt.sh [seconds] [workers]
# A minute per input: the translator fits curves, and the fuzz build's address, undefined-behaviour
# and coverage instrumentation makes that 20 to 40 times slower (a mutated partition of 36 KB
# translates in 0.65 s uninstrumented and 14-27 s instrumented).
FUZZ_TIMEOUT=60 exec "$(dirname "$0")/fuzz-target.sh" xt fuzz_xt xt_fuzz_seeds xt-fuzz "${1:-300}" "${2:-2}"
