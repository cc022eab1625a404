#!/usr/bin/env bash
# What finding the input by a spelling of another case costs in a crowded
# folder: `timtotiff Abcdefghijkl` where abcdefghijkl.tim stands beside
# 4,095 folders named as its other case variants (which sort before it),
# against the same run beside 4,095 other files, and against cp of the
# output. Whole processes, in interleaved rounds, in a folder on the disk.
#
#   bench/lookup.sh [BUILD_DIR] [ROUNDS]   (default: build 20)
#
# Prints the median of each and their ratios.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-20}
prog=$build/timtotiff
work=$(mktemp -d "$PWD/timtotiff-lookup.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_tim" 2 64 64 "$work/image.tim" > /dev/null
mkdir "$work/variants" "$work/others"
python3 - "$work" <<'EOF'
import os, sys, shutil
work = sys.argv[1]
stem = "abcdefghijkl"
for v in range(1, 1 << len(stem)):
    name = "".join(c.upper() if v >> i & 1 else c for i, c in enumerate(stem))
    os.mkdir(os.path.join(work, "variants", name + ".tim"))
    open(os.path.join(work, "others", "other%04d.tim" % v), "wb").close()
for folder in ("variants", "others"):
    shutil.copy(os.path.join(work, "image.tim"), os.path.join(work, folder, stem + ".tim"))
EOF
(cd "$work" && "$prog" image.tim > /dev/null && mv IMAGE.TIF image.tif)

# Microseconds one command takes, the whole process (bash's own clock: no
# process of its own to start).
time_us() {
  local start end
  start=${EPOCHREALTIME/[.,]/}
  "$@" > /dev/null
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

: > "$work/variants.times"
: > "$work/others.times"
: > "$work/cp.times"
for ((i = 0; i < rounds; i++)); do
  (cd "$work/variants" && time_us "$prog" Abcdefghijkl) >> "$work/variants.times"
  (cd "$work/others" && time_us "$prog" Abcdefghijkl) >> "$work/others.times"
  (cd "$work/others" && time_us cp "$work/image.tif" copy.tif) >> "$work/cp.times"
done
cmp "$work/variants/ABCDEFGHIJKL.TIF" "$work/image.tif"
cmp "$work/others/ABCDEFGHIJKL.TIF" "$work/image.tif"

median() {
  sort -n "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
v=$(median "$work/variants.times")
o=$(median "$work/others.times")
c=$(median "$work/cp.times")
echo "beside 4,095 case-variant folders: $v us"
echo "beside 4,095 other files:          $o us"
echo "cp of the output:                  $c us"
awk -v v="$v" -v o="$o" -v c="$c" 'BEGIN { printf "variants / others: %.2f   variants / cp: %.2f   others / cp: %.2f\n", v / o, v / c, o / c }'
