#!/usr/bin/env bash
# Whole-process timings of timtotiff against cp of the TIFF it produces (the
# same bytes written), on generated TIM files of each mode with 1 MiB and
# 64 MiB of pixel data, in a RAM-backed folder. Prints the median ratios,
# the peak resident memory of one conversion, and callgrind instruction
# counts per input byte on 4 MiB.
#
#   bench/compare.sh [BUILD_DIR]        (default: build)
#
# Needs hyperfine, valgrind, python3 and /usr/bin/time.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
prog=$build/timtotiff
make_tim=$build/make_tim
work=$(mktemp -d /dev/shm/timtotiff-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Pixel width per mode for rows of 2048 bytes (mode 3: 2046, whole pixels).
width=(4096 2048 1024 682)

median() {  # hyperfine JSON -> median of command 1 / median of command 2
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.2f" % (r[0]["median"]/r[1]["median"]))' "$1"
}

echo "whole process, median time of timtotiff / median time of cp of its output"
printf '  %-6s %10s %10s\n' mode 1MiB 64MiB
for mode in 0 1 2 3; do
  line=$(printf '  %-6s' "$mode")
  for rows in 512 32768; do
    name=m${mode}r${rows}
    "$make_tim" "$mode" "${width[$mode]}" "$rows" "$name.tim"
    "$prog" "$name" > /dev/null
    runs=$([ "$rows" -eq 512 ] && echo 200 || echo 15)
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$name.json" \
      "$prog $name" "cp ${name^^}.TIF copy.TIF" > /dev/null 2> "$name.log"
    line+=$(printf ' %10s' "$(median "$name.json")")
  done
  echo "$line"
done

echo
echo "peak resident memory of one conversion (KiB)"
printf '  %-6s %10s %10s\n' mode 1MiB 64MiB
for mode in 0 1 2 3; do
  line=$(printf '  %-6s' "$mode")
  for rows in 512 32768; do
    kib=$(/usr/bin/time -v "$prog" "m${mode}r${rows}" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
    line+=$(printf ' %10s' "$kib")
  done
  echo "$line"
done

echo
echo "callgrind instructions per input pixel byte, 4 MiB of pixel data"
for mode in 0 1 2 3; do
  name=m${mode}r2048
  "$make_tim" "$mode" "${width[$mode]}" 2048 "$name.tim"
  bytes=$(( $(stat -c %s "$name.tim") - (mode < 2 ? 8 + 12 + (mode == 0 ? 32 : 512) + 12 : 20) ))
  ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$prog" "$name" 2>&1 >/dev/null |
       awk '/Collected/ {print $NF}')
  python3 -c 'import sys; print("  mode %s  %.2f" % (sys.argv[1], int(sys.argv[2]) / int(sys.argv[3])))' "$mode" "$ir" "$bytes"
done
