#!/usr/bin/env bash
# The installed program against the least a conversion can cost, whole
# processes side by side:
#   timtotiff  the release build installed (cmake --install), replacing the
#              output of an earlier run, as a re-run does;
#   floor      bench/floor.c: no C library, reads the input once, truncates
#              the output and writes as many bytes as the TIFF in one writev;
#   floor+mv   the same written to a new file renamed over the output, as
#              the program replaces an earlier output: what that costs;
#   cp         cp of the TIFF over an earlier copy;
#   magick     ImageMagick converting the same TIM file to TIFF.
# at 8 KiB, 64 KiB, 225 KiB and 1 MiB of TIFF, and a run that fails at once
# (no argument: the usage text, status 1, against the floor given none).
# Children are started with posix_spawn in interleaved rounds
# (bench/rounds.c); beside the median times come each one's system calls
# (strace -c, one run) and minor page faults (the child's ru_minflt from
# wait4, median).
#
#   bench/compare.sh [RELEASE_BUILD [BUILD [FOLDER...]]]
#
# RELEASE_BUILD (default build-musl) is installed; BUILD (default build)
# gives make_tim. Each FOLDER (default /var/tmp and /dev/shm: a disk and
# RAM) gets a scratch folder to run in, and its file system type is shown.
# Needs a C compiler, strace and, for its column, ImageMagick. x86-64 Linux.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release=$(cd "${1:-build-musl}" && pwd)
make_tim=$(cd "${2:-build}" && pwd)/make_tim
shift $(( $# < 2 ? $# : 2 ))
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(/var/tmp /dev/shm)
rounds=${ROUNDS:-10}
runs=${RUNS:-30}

tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
cmake --install "$release" --prefix "$tools/prefix" > /dev/null
prog=$tools/prefix/bin/timtotiff
cc -O2 -static -nostdlib -fno-stack-protector -fno-asynchronous-unwind-tables -o "$tools/floor" "$here/floor.c"
cc -O2 -o "$tools/rounds" "$here/rounds.c"
magick=$(command -v magick || { [ -x /usr/bin/convert ] && echo /usr/bin/convert; } || true)
cp_prog=$(command -v cp)

# System calls of one run, as strace -c counts them.
calls() {
  strace -f -c -o "$tools/strace" "$@" > /dev/null 2>&1 || true
  awk '$NF == "total" {print $4}' "$tools/strace"
}

linked=dynamically
! file -b "$prog" | grep -q 'statically linked' || linked=statically
echo "timtotiff: installed from $release, linked $linked"
echo "$(nproc) processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "$rounds rounds of $runs runs of each command; times are medians in ms"
for folder in "${folders[@]}"; do
  work=$(mktemp -d "$folder/timtotiff-compare.XXXXXX")
  echo
  echo "== in $work ($(df --output=fstype "$work" | tail -1))"
  printf '%-16s %9s %8s %8s %8s %8s %7s %8s %7s %9s %16s %16s\n' output timtotiff floor floor+mv cp magick \
    /floor /floor+mv /cp magick/t "calls t/f/cp" "faults t/f/cp"
  sizes=("0 64 64 8K" "1 256 128 64K" "3 320 240 225K" "2 1024 512 1M" "- - - fails_at_once")
  for s in "${sizes[@]}"; do
    read -r mode w h label <<< "$s"
    list=$work/commands
    if [ "$mode" = - ]; then
      printf 'timtotiff\t%s\nfloor\t%s\n' "$prog" "$tools/floor" > "$list"
      t_calls=$(cd "$work" && calls "$prog")
      f_calls=$(cd "$work" && calls "$tools/floor")
      c_calls=-
    else
      name=p$mode
      "$make_tim" "$mode" "$w" "$h" "$work/$name.tim" > /dev/null
      tif=${name^^}.TIF
      (cd "$work" && "$prog" "$name" > /dev/null && cp "$tif" copy.TIF)
      bytes=$(stat -c %s "$work/$tif")
      label="$label ($bytes)"
      {
        printf 'timtotiff\t%s\t%s\n' "$prog" "$name"
        printf 'floor\t%s\t%s\t%s\t%s\n' "$tools/floor" "$name.tim" floor.TIF "$bytes"
        printf 'floor+mv\t%s\t%s\t%s\t%s\t%s\n' "$tools/floor" "$name.tim" floor_mv.TIF "$bytes" floor_mv.part
        printf 'cp\t%s\t%s\t%s\n' "$cp_prog" "$tif" copy.TIF
        [ -z "$magick" ] || printf 'magick\t%s\ttim:%s\t%s\n' "$magick" "$name.tim" magick.tif
      } > "$list"
      t_calls=$(cd "$work" && calls "$prog" "$name")
      f_calls=$(cd "$work" && calls "$tools/floor" "$name.tim" floor.TIF "$bytes")
      c_calls=$(cd "$work" && calls "$cp_prog" "$tif" copy.TIF)
    fi
    (cd "$work" && "$tools/rounds" "$rounds" "$runs" "$list") > "$work/result"
    awk -v label="$label" -v calls="$t_calls/$f_calls/$c_calls" '
      { ms[$1] = $2; faults[$1] = $5; status[$1] = $6 }
      function show(k) { return k in ms ? sprintf("%.3f", ms[k]) : "-" }
      function ratio(a, b) { return (a in ms) && (b in ms) ? sprintf("%.2f", ms[a] / ms[b]) : "-" }
      END {
        printf "%-16s %9s %8s %8s %8s %8s %7s %8s %7s %9s %16s %16s\n", label, show("timtotiff"), show("floor"),
               show("floor+mv"), show("cp"), show("magick"), ratio("timtotiff", "floor"),
               ratio("timtotiff", "floor+mv"), ratio("timtotiff", "cp"), ratio("magick", "timtotiff"), calls,
               faults["timtotiff"] "/" faults["floor"] "/" (("cp" in faults) ? faults["cp"] : "-")
        for (k in status)
          if (status[k] != (label == "fails_at_once" ? 1 : 0) && k != "magick")
            printf "  %s: exit status %s\n", k, status[k]
      }' "$work/result"
  done
  rm -rf "$work"
done
