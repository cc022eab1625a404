#!/usr/bin/env bash
# Runs a command (the emulator, the test program and its arguments) and runs
# it again, up to twice, only when it dies the way a Wine process now and
# then does at its start: a status other than 0 within a second, with not a
# byte written to standard output or standard error (seen about once in 700
# runs, in 0.01 s). A test program always writes before its first test, so a
# test that fails for itself is never run again. Its standard output and
# error stay apart, as pipes, as they would be without this.
#   wine_retry.sh COMMAND [ARG...]
set -u
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkfifo "$scratch/out" "$scratch/err" || exit 1
tries=3
for ((run = 1; ; run++)); do
  rm -f "$scratch/out.log" "$scratch/err.log"
  tee "$scratch/out.log" < "$scratch/out" &
  out_copy=$!
  tee "$scratch/err.log" < "$scratch/err" >&2 &
  err_copy=$!
  began=${EPOCHREALTIME/[.,]/}
  "$@" > "$scratch/out" 2> "$scratch/err"
  status=$?
  ended=${EPOCHREALTIME/[.,]/}
  wait "$out_copy" "$err_copy"
  took=$(( (ended - began) / 1000 ))
  if [ "$status" = 0 ] || [ "$run" -ge "$tries" ] || [ "$took" -ge 1000 ] ||
     [ -s "$scratch/out.log" ] || [ -s "$scratch/err.log" ]; then
    exit "$status"
  fi
  echo "wine_retry.sh: $* ended at its start with status $status in $took ms and no output: run $((run + 1)) of $tries" >&2
done
