#!/usr/bin/env bash
# Whole-process timings of what a user feels, in a RAM-backed folder:
#   1. real texture sizes: timtotiff against cp of the TIFF it writes and
#      against a static program that does nothing (the cost of any process);
#   2. a big folder: one file converted by its lower-case name alone in its
#      folder and among 10,000 other files;
#   3. a batch: 1,000 files converted with xargs -P, against copying their
#      1,000 TIFFs the same way;
#   4. peak resident memory of one conversion;
#   5. 64 MiB of pixels against cp, and callgrind instructions per byte;
#   6. the static musl program against this build, cp of the output and a
#      program with no C library at all, with the user and system time and
#      page faults of both programs.
#
#   bench/compare.sh [BUILD_DIR [MUSL_BUILD_DIR]]   (default: build build-musl)
#
# Needs hyperfine, valgrind, python3, a C compiler that links statically and
# GNU time. All ratios are of medians. Part 6 is left out when the musl build
# holds no program.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
prog=$build/timtotiff
make_tim=$build/make_tim
musl_prog=$(realpath -m "${2:-build-musl}/timtotiff")
work=$(mktemp -d /dev/shm/timtotiff-compare.XXXXXX)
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

echo
echo "== the static musl program: median whole-process time, 10 rounds of 30 runs each"
if [ ! -x "$musl_prog" ]; then
  echo "  skipped: no $musl_prog"
  exit 0
fi
if [ "$(uname -m)" != x86_64 ]; then
  echo "  skipped: the program without a C library is written for x86-64"
  exit 0
fi
# Exits at once with no C library and no start-up code: what any process
# costs before its first instruction.
cat > nolibc.c << 'END'
void _start(void)
{
    __asm__ volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
}
END
cc -O2 -static -nostdlib -o nolibc nolibc.c

# The rounds take turns, so a change in the machine's load falls on all the
# programs compared; each median is over every run of its program.
rounds() {
  local name=$1
  shift
  for r in $(seq 1 10); do
    hyperfine -N -i --warmup 5 --runs 30 --export-json "$name.$r.json" "$@" > /dev/null 2> "$name.$r.log"
  done
}
# One row: the musl program's median; its ratios to the default build, to
# cp and to the program without a C library; and the mean user and system
# time of the musl and the default program.
summary() {
  python3 -c '
import glob, json, statistics, sys
name, label, with_cp = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
rounds = [json.load(open(f))["results"] for f in glob.glob(name + ".*.json")]
def median(i): return statistics.median(t for res in rounds for t in res[i]["times"])
def mean_ms(i, key): return statistics.mean(res[i][key] for res in rounds) * 1000
musl, default = median(0), median(1)
cp = median(2) if with_cp else None
nolibc = median(3 if with_cp else 2)
print("  %-20s %8.3f %9.2f %7s %11s %9.2f %13s %13s" % (
    label, musl * 1000, musl / default,
    "%.2f" % (musl / cp) if cp else "-", "%.2f" % (default / cp) if cp else "-",
    musl / nolibc,
    "%.2f/%.2f" % (mean_ms(0, "user"), mean_ms(1, "user")),
    "%.2f/%.2f" % (mean_ms(0, "system"), mean_ms(1, "system"))), end="")
' "$@"
}
faults() {
  /usr/bin/time -f %R "$@" 2>&1 > /dev/null | tail -1
}
printf '  %-20s %8s %9s %7s %11s %9s %13s %13s %11s\n' output "musl ms" /default "/ cp" "default/cp" \
  /no-libc "user ms m/d" "sys ms m/d" "faults m/d"
sizes=("0 64 64 8K_4-bit_64x64" "1 256 128 64K_8-bit_256x128" "3 320 240 225K_24-bit_320x240"
       "2 1024 512 1M_16-bit_1024x512")
for s in "${sizes[@]}"; do
  read -r mode w h label <<< "$s"
  name=musl_t${mode}_${w}x${h}
  "$make_tim" "$mode" "$w" "$h" "$name.tim"
  tif=${name^^}.TIF
  "$prog" "$name" > /dev/null
  mv "$tif" default.TIF
  "$musl_prog" "$name" > /dev/null
  cmp "$tif" default.TIF
  rounds "$name" "$musl_prog $name" "$prog $name" "cp $tif copy.TIF" "./nolibc"
  summary "$name" "$label" 1
  printf ' %11s\n' "$(faults "$musl_prog" "$name")/$(faults "$prog" "$name")"
done
# No argument: the usage text and status 1.
rounds usage "$musl_prog" "$prog" "./nolibc"
summary usage fails_at_once 0
printf ' %11s\n' "$(faults "$musl_prog")/$(faults "$prog")"
python3 -c '
import glob, json, statistics, sys
res = [json.load(open(f))["results"][2] for f in glob.glob("usage.*.json")]
print("  the program without a C library: %.3f ms, user %.2f ms, system %.2f ms, " % (
    statistics.median(t for x in res for t in x["times"]) * 1000,
    statistics.mean(x["user"] for x in res) * 1000, statistics.mean(x["system"] for x in res) * 1000), end="")
'
echo "$(faults ./nolibc) page faults"
