#!/usr/bin/env bash
# Whole-process timings of what a user feels, in a RAM-backed folder:
#   1. real texture sizes: timtotiff against cp of the TIFF it writes and
#      against a static program that does nothing (the cost of any process);
#   2. a big folder: one file converted by its lower-case name alone in its
#      folder and among 10,000 other files;
#   3. a batch: 1,000 files converted with xargs -P, against copying their
#      1,000 TIFFs the same way;
#   4. peak resident memory of one conversion;
#   5. 64 MiB of pixels against cp, and callgrind instructions per byte.
# bench/compare.sh sets the installed program against the least a conversion
# can cost.
#
#   bench/timings.sh [BUILD_DIR]   (default: build)
#
# Needs hyperfine, valgrind, python3, a C compiler that links statically and
# GNU time. All ratios are of medians.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
prog=$build/timtotiff
make_tim=$build/make_tim
work=$(mktemp -d /dev/shm/timtotiff-timings.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
jobs=$(nproc)

# median of command a / median of command b, from one hyperfine JSON
ratio() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.2f" % (r[int(sys.argv[2])]["median"]/r[int(sys.argv[3])]["median"]))' "$@"
}
median_ms() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.2f" % (r[int(sys.argv[2])]["median"]*1000))' "$@"
}

printf 'int main(void) { return 0; }\n' > nothing.c
cc -O2 -static -o nothing nothing.c

echo "== real texture sizes: median whole-process time (hyperfine -N, 300 runs)"
printf '  %-22s %9s %9s %12s %14s\n' image TIFF ms "/ cp" "/ do-nothing"
sizes=("0 256 256 4-bit_256x256" "1 256 256 8-bit_256x256" "2 256 256 16-bit_256x256"
       "3 320 240 24-bit_320x240" "2 1024 512 16-bit_1024x512")
for s in "${sizes[@]}"; do
  read -r mode w h label <<< "$s"
  name=t${mode}_${w}x${h}
  "$make_tim" "$mode" "$w" "$h" "$name.tim"
  "$prog" "$name" > /dev/null
  tif=${name^^}.TIF
  hyperfine -N --warmup 10 --runs 300 --export-json "$name.json" \
    "$prog $name" "cp $tif copy.TIF" "./nothing" > /dev/null 2> "$name.log"
  printf '  %-22s %8sK %9s %12s %14s\n' "$label" "$(( $(stat -c %s "$tif") / 1024 ))" \
    "$(median_ms "$name.json" 0)" "$(ratio "$name.json" 0 1)" "$(ratio "$name.json" 0 2)"
done

echo
echo "== a big folder: 'timtotiff pic.tim' (16-bit 256x256), median time"
mkdir alone big
"$make_tim" 2 256 256 alone/pic.tim
cp alone/pic.tim big/pic.tim
for i in $(seq -w 1 10000); do : > "big/other$i.tim"; done
hyperfine -N --warmup 10 --runs 300 --export-json folder.json \
  "$prog alone/pic.tim" "$prog big/pic.tim" > /dev/null 2> folder.log
printf '  alone %s ms, among 10,000 files %s ms: %s x alone\n' \
  "$(median_ms folder.json 0)" "$(median_ms folder.json 1)" "$(ratio folder.json 1 0)"

echo
echo "== a batch: 1,000 files (8-bit 256x256) with xargs -P $jobs, median of 10"
mkdir src conv copies
for i in $(seq -w 1 1000); do cp t1_256x256.tim "src/p$i.tim"; done
ls src | sed 's|^|../src/|' > sources.txt
(cd conv && xargs -P "$jobs" -n 1 "$prog" < ../sources.txt > /dev/null)
ls conv > tiffs.txt
# Both through the same shell and xargs, one process per file.
hyperfine --warmup 1 --runs 10 --export-json batch.json \
  "cd conv && xargs -P $jobs -n 1 $prog < ../sources.txt > /dev/null" \
  "cd conv && xargs -P $jobs -I{} cp {} ../copies/{} < ../tiffs.txt" > /dev/null 2> batch.log
printf '  convert %s ms, copy %s ms: %s x the copy\n' \
  "$(median_ms batch.json 0)" "$(median_ms batch.json 1)" "$(ratio batch.json 0 1)"

echo
echo "== peak resident memory of one conversion (KiB)"
for s in "${sizes[@]}"; do
  read -r mode w h label <<< "$s"
  kib=$(/usr/bin/time -v "$prog" "t${mode}_${w}x${h}" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  printf '  %-22s %6s\n' "$label" "$kib"
done

echo
echo "== 64 MiB of pixels: median time of timtotiff / cp of its output (15 runs)"
width=(4096 2048 1024 682)  # rows of 2048 bytes (mode 3: 2046, whole pixels)
for mode in 0 1 2 3; do
  name=m${mode}r32768
  "$make_tim" "$mode" "${width[$mode]}" 32768 "$name.tim"
  "$prog" "$name" > /dev/null
  hyperfine -N --warmup 2 --runs 15 --export-json "$name.json" \
    "$prog $name" "cp ${name^^}.TIF copy.TIF" > /dev/null 2> "$name.log"
  kib=$(/usr/bin/time -v "$prog" "$name" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  printf '  mode %s  %s   peak %s KiB\n' "$mode" "$(ratio "$name.json" 0 1)" "$kib"
  rm -f "$name.tim" "${name^^}.TIF" copy.TIF
done

echo
echo "== callgrind instructions per input pixel byte, 4 MiB of pixel data"
for mode in 0 1 2 3; do
  name=m${mode}r2048
  "$make_tim" "$mode" "${width[$mode]}" 2048 "$name.tim"
  bytes=$(( $(stat -c %s "$name.tim") - (mode < 2 ? 8 + 12 + (mode == 0 ? 32 : 512) + 12 : 20) ))
  ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$prog" "$name" 2>&1 >/dev/null |
       awk '/Collected/ {print $NF}')
  python3 -c 'import sys; print("  mode %s  %.2f" % (sys.argv[1], int(sys.argv[2]) / int(sys.argv[3])))' "$mode" "$ir" "$bytes"
done

