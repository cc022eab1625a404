#!/usr/bin/env bash
# The installed program against the least a conversion can cost, whole
# processes side by side, each replacing the output of an earlier run (as a
# re-run does) and writing a new one:
#   timtotiff  the release build installed (cmake --install);
#   floor      bench/floor.c, plain: no C library, reads a copy of the TIFF
#              in one read, creates or truncates the output and writes it in
#              one write, keeping none of the program's promises about the
#              output;
#   safe       bench/floor.c, safe: the same bytes written to a new file with
#              no name in the output's folder, linked at a randomly drawn
#              temporary name and renamed over the earlier output, or linked
#              at the output's name where there is none: the least a program
#              that never leaves a half-written or clobbered output can do;
#   cp         cp of the TIFF;
#   magick     ImageMagick converting the same TIM file to TIFF (replacing);
#   also       with ALSO=BUILD, the program that build installs, the same way.
# at 8 KiB, 64 KiB, 225 KiB and 1 MiB of TIFF, and a run that fails at once
# (no argument: the usage text, status 1, against the floor given none).
# Every output is checked to hold the same bytes as the copy. Children are
# started with posix_spawn in interleaved rounds (bench/rounds.c), all on one
# processor (CORE, default the last): the program and the floors in rounds
# of their own, and cp, ImageMagick and the other program each in rounds
# beside the program, whose ratio to it comes from those; beside the median times come each
# one's system calls (strace -c, one run) and minor page faults (the child's
# ru_minflt from wait4, median).
#
#   bench/compare.sh [RELEASE_BUILD [BUILD [FOLDER...]]]
#
# RELEASE_BUILD (default build-musl) is installed; BUILD (default build)
# gives make_tim. Each FOLDER gets a scratch folder to run in, and its file
# system type is shown; the default is /var/tmp (a disk) and a tmpfs (one
# mounted for the run as root, /dev/shm otherwise). ROUNDS and RUNS set the
# rounds (10) of runs (30) of each command.
# Needs a C compiler, strace, taskset and, for its column, ImageMagick.
# x86-64 Linux.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release=$(cd "${1:-build-musl}" && pwd)
make_tim=$(cd "${2:-build}" && pwd)/make_tim
shift $(( $# < 2 ? $# : 2 ))
folders=("$@")
rounds=${ROUNDS:-10}
runs=${RUNS:-30}
core=${CORE:-$(($(nproc) - 1))}

tools=$(mktemp -d)
mounted=""
work=""
cleanup() {
  [ -z "$work" ] || rm -rf "$work"
  [ -z "$mounted" ] || umount "$mounted"
  rm -rf "$tools"
}
trap cleanup EXIT
if [ ${#folders[@]} -eq 0 ]; then
  folders=(/var/tmp /dev/shm)
  if [ "$(id -u)" = 0 ] && mkdir "$tools/tmpfs" && mount -t tmpfs -o size=64m timtotiff-compare "$tools/tmpfs"; then
    mounted=$tools/tmpfs
    folders=(/var/tmp "$mounted")
  fi
fi
cmake --install "$release" --prefix "$tools/prefix" > /dev/null
prog=$tools/prefix/bin/timtotiff
also=""
if [ -n "${ALSO:-}" ]; then
  ALSO=$(cd "$ALSO" && pwd)
  cmake --install "$ALSO" --prefix "$tools/also" > /dev/null
  also=$tools/also/bin/timtotiff
fi
cc -O2 -static -nostdlib -fno-stack-protector -fno-asynchronous-unwind-tables -o "$tools/floor" "$here/floor.c"
cc -O2 -o "$tools/rounds" "$here/rounds.c"
magick=$(command -v magick || { [ -x /usr/bin/convert ] && echo /usr/bin/convert; } || true)
cp_prog=$(command -v cp)

# System calls of one run, as strace -c counts them.
calls() {
  strace -f -c -o "$tools/strace" "$@" > /dev/null 2>&1 || true
  awk '$NF == "total" {print $4}' "$tools/strace"
}

# The file each command wrote holds the copy's bytes.
same_as_copy() {
  local f
  for f in "$@"; do
    cmp "$work/source.TIF" "$work/$f" || { echo "compare.sh: $f is not a copy of the TIFF" >&2; exit 1; }
  done
}

linked=dynamically
! file -b "$prog" | grep -q 'statically linked' || linked=statically
echo "timtotiff: installed from $release, linked $linked"
[ -z "$also" ] || echo "also: installed from $ALSO, linked $(file -b "$also" | grep -q 'statically linked' && echo statically || echo dynamically)"
echo "$(nproc) processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); the runs on processor $core"
echo "$rounds rounds of $runs runs of each command; times are medians in ms"
for folder in "${folders[@]}"; do
  work=$(mktemp -d "$folder/timtotiff-compare.XXXXXX")
  echo
  echo "== in $work ($(df --output=fstype "$work" | tail -1))"
  printf '%-22s %-9s %9s %8s %8s %8s %8s %8s %7s %7s %7s %9s %7s %15s %15s\n' output case timtotiff floor safe cp \
    magick also /floor /safe /cp magick/t also/t "calls t/f/s" "faults t/f/s"
  sizes=("0 64 64 8K" "1 256 128 64K" "3 320 240 225K" "2 1024 512 1M" "- - - fails_at_once")
  for s in "${sizes[@]}"; do
    read -r mode w h label <<< "$s"
    list=$work/commands
    rm -f "$list" "$list".*
    if [ "$mode" = - ]; then
      printf 'timtotiff\t%s\nfloor\t%s\n' "$prog" "$tools/floor" > "$list"
      [ -z "$also" ] || printf 'timtotiff@also\t%s\nalso\t%s\n' "$prog" "$also" > "$list.also"
      calls_fails="$(cd "$work" && calls "$prog")/$(cd "$work" && calls "$tools/floor")/-"
    else
      # p: replaced by the program (and by the other program, the same bytes);
      # q and r: written new by each.
      "$make_tim" "$mode" "$w" "$h" "$work/p$mode.tim" > /dev/null
      cp "$work/p$mode.tim" "$work/q$mode.tim"
      cp "$work/p$mode.tim" "$work/r$mode.tim"
      (cd "$work" && "$prog" "p$mode" > /dev/null && cp "P$mode.TIF" source.TIF &&
        "$tools/floor" source.TIF plain.TIF && "$tools/floor" source.TIF safe.TIF && cp source.TIF copy.TIF)
      bytes=$(stat -c %s "$work/source.TIF")
      label="$label ($bytes)"
      # The program and the floors in rounds of their own; cp, ImageMagick
      # and the other program each in rounds beside the program, labelled
      # after it: a longer run slows whichever short one comes after it.
      t_replacing=$(printf '\t%s\tp%s' "$prog" "$mode")
      t_new=$(printf '\trm:Q%s.TIF\t%s\tq%s' "$mode" "$prog" "$mode")
      {
        printf 'timtotiff%s\n' "$t_replacing"
        printf 'floor\t%s\tsource.TIF\tplain.TIF\n' "$tools/floor"
        printf 'safe\t%s\tsource.TIF\tsafe.TIF\treplace\n' "$tools/floor"
        printf 'timtotiff_new%s\n' "$t_new"
        printf 'floor_new\trm:plain_new.TIF\t%s\tsource.TIF\tplain_new.TIF\n' "$tools/floor"
        printf 'safe_new\trm:safe_new.TIF\t%s\tsource.TIF\tsafe_new.TIF\tnew\n' "$tools/floor"
      } > "$list"
      {
        printf 'timtotiff@cp%s\ncp\t%s\tsource.TIF\tcopy.TIF\n' "$t_replacing" "$cp_prog"
        printf 'timtotiff@cp_new%s\ncp_new\trm:copy_new.TIF\t%s\tsource.TIF\tcopy_new.TIF\n' "$t_new" "$cp_prog"
      } > "$list.cp"
      : > "$list.magick"
      [ -z "$magick" ] || printf 'timtotiff@magick%s\nmagick\t%s\ttim:p%s.tim\tmagick.tif\n' \
        "$t_replacing" "$magick" "$mode" > "$list.magick"
      : > "$list.also"
      [ -z "$also" ] || {
        printf 'timtotiff@also%s\nalso\t%s\tp%s\n' "$t_replacing" "$also" "$mode"
        printf 'timtotiff@also_new%s\nalso_new\trm:R%s.TIF\t%s\tr%s\n' "$t_new" "$mode" "$also" "$mode"
      } > "$list.also"
      calls_replacing="$(cd "$work" && calls "$prog" "p$mode")/$(cd "$work" && calls "$tools/floor" source.TIF plain.TIF)"
      calls_replacing+="/$(cd "$work" && calls "$tools/floor" source.TIF safe.TIF replace)"
      calls_new="$(cd "$work" && calls "$prog" "q$mode")/$(cd "$work" && calls "$tools/floor" source.TIF plain_new.TIF)"
      calls_new+="/$(cd "$work" && calls "$tools/floor" source.TIF safe_new.TIF new)"
      same_as_copy "Q$mode.TIF" plain_new.TIF safe_new.TIF
      rm "$work/Q$mode.TIF" "$work/plain_new.TIF" "$work/safe_new.TIF"
    fi
    : > "$work/result"
    for l in "$list" "$list".*; do
      [ ! -s "$l" ] || (cd "$work" && taskset -c "$core" "$tools/rounds" "$rounds" "$runs" "$l") >> "$work/result"
    done
    if [ "$mode" != - ]; then
      # What the rounds left: every replaced output a copy, every new one
      # removed, no temporary name.
      same_as_copy "P$mode.TIF" plain.TIF safe.TIF copy.TIF
      if ls -A "$work" | grep -E '^(\.floor-|Q|R|.*_new)'; then
        echo "compare.sh: left after the rounds: a temporary name or a new output" >&2
        exit 1
      fi
      # The new ones once more, checked.
      (cd "$work" && "$prog" "q$mode" > /dev/null && "$tools/floor" source.TIF plain_new.TIF &&
        "$tools/floor" source.TIF safe_new.TIF new && cp source.TIF copy_new.TIF)
      [ -z "$also" ] || (cd "$work" && "$also" "r$mode" > /dev/null)
      same_as_copy "Q$mode.TIF" plain_new.TIF safe_new.TIF copy_new.TIF
      [ -z "$also" ] || same_as_copy "R$mode.TIF"
      rm -f "$work/Q$mode.TIF" "$work/R$mode.TIF" "$work"/*_new.TIF
    fi
    awk -v label="$label" -v fails="${calls_fails:-}" -v replacing="${calls_replacing:-}" -v new="${calls_new:-}" '
      { ms[$1] = $2; faults[$1] = $5; status[$1] = $6 }
      function show(k) { return k in ms ? sprintf("%.3f", ms[k]) : "-" }
      function ratio(a, b) { return (a in ms) && (b in ms) ? sprintf("%.2f", ms[a] / ms[b]) : "-" }
      function fault(k) { return k in faults ? faults[k] : "-" }
      function row(name, x, calls) {
        printf "%-22s %-9s %9s %8s %8s %8s %8s %8s %7s %7s %7s %9s %7s %15s %15s\n", label, name,
               show("timtotiff" x), show("floor" x), show("safe" x), show("cp" x), show("magick" x), show("also" x),
               ratio("timtotiff" x, "floor" x), ratio("timtotiff" x, "safe" x), ratio("timtotiff@cp" x, "cp" x),
               ratio("magick" x, "timtotiff@magick" x), ratio("also" x, "timtotiff@also" x), calls,
               fault("timtotiff" x) "/" fault("floor" x) "/" fault("safe" x)
      }
      END {
        if (label == "fails_at_once")
          row("-", "", fails)
        else {
          row("replacing", "", replacing)
          row("new", "_new", new)
        }
        for (k in status)
          if (status[k] != (label == "fails_at_once" ? 1 : 0) && k != "magick" && k !~ /@/)
            printf "  %s: exit status %s\n", k, status[k]
      }' "$work/result"
    unset calls_fails calls_replacing calls_new
  done
  rm -rf "$work"
  work=""
done
