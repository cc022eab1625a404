#!/usr/bin/env bash
# Writes the seed corpus with the project's own generator:
#   fuzz/make_corpus.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory holding make_tim}
out=$(dirname "$0")/corpus
mkdir -p "$out"
gen() { "$build/make_tim" "$@"; }
gen 0 8 2 "$out/mode0.tim"
gen 1 4 3 "$out/mode1.tim"
gen 2 3 3 "$out/mode2.tim"
gen 3 4 2 "$out/mode3.tim"
gen 3 10 3 "$out/mode3-fill.tim"   # rows of 15 units: 30 bytes, 10 pixels
gen 2 0 0 "$out/empty-image.tim"
head -c 30 "$out/mode1.tim" > "$out/mode1-cut.tim"
