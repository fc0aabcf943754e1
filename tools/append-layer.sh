#!/bin/sh
# Appends the window layer library to the linked program as a ZIP archive, so that the program
# is one file that is both an ELF executable and a ZIP archive (offsets adjusted to count from
# the file's first byte). Run by the build right after linking; nothing may strip the program
# afterwards, as that would cut the archive off.
#   tools/append-layer.sh <program> <libtessora-webview.so>
set -eu
program=$1
library=$2
work="$program.layer"
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT
cp "$library" "$work/libtessora-webview.so"
(cd "$work" && zip -q -X -9 layer.zip libtessora-webview.so)
cat "$work/layer.zip" >>"$program"
zip -q -A "$program"
