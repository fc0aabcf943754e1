#!/usr/bin/env bash
# Builds the SolidWorks readers' fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers into build-fuzz/, seeds each from the synthetic fixtures and
# fuzzes each for the given number of seconds (default 300). Not part of CI.
#   saved_display      the container and the face tessellations of parts
#   appearance         the appearance records of part and assembly display lists
#   component_tree     the component tree XML of assemblies
#   assembly_display   the whole assembly display, with services that find no part file
#   configurations     the configuration XML of parts, plain and compressed
# Usage: tools/fuzz-saved-display.sh [seconds] [workers] [target...]
set -euo pipefail
seconds="${1:-300}"
workers="${2:-2}"
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(saved_display appearance component_tree assembly_display configurations)
for target in "${targets[@]}"; do
  folder=saved_display
  [ "$target" = configurations ] && folder=solidworks
  work=saved-display-fuzz
  [ "$target" = saved_display ] || work="${target//_/-}-fuzz"
  echo "fuzzing $target for $seconds s"
  "$(dirname "$0")/fuzz-target.sh" "$folder" "fuzz_$target" saved_display_fuzz_seeds "$work" \
    "$seconds" "$workers" "$target"
done
