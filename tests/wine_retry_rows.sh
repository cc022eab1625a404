#!/usr/bin/env bash
# Rows for wine_retry.sh, against a stand-in whose runs behave as each row
# plans, one word a run (the last word for any run after):
#   dies:N    status N at once, nothing written (Wine's death at the start)
#   signal    killed by SIGSEGV at once, nothing written
#   slow:N    status N after more than a second, nothing written
#   says:N    a line on standard output, then status N
#   warns:N   a line on standard error, then status N
#   passes    "passes" on standard output (with "not a pipe" if it is not one)
#   quiet     status 0, nothing written
#   wine_retry_rows.sh WINE_RETRY_SH
set -u
wrapper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/stand-in" <<'STAND_IN'
#!/usr/bin/env bash
count=$(( $(cat "$1" 2>/dev/null || echo 0) + 1 ))
echo "$count" > "$1"
shift
plan=("$@")
step=${plan[count - 1]:-${plan[-1]}}
case $step in
  dies:*) exit "${step#*:}" ;;
  signal) kill -s SEGV $$ ;;
  slow:*) sleep 1.2; exit "${step#*:}" ;;
  says:*) echo "a line"; exit "${step#*:}" ;;
  warns:*) echo "a warning" >&2; exit "${step#*:}" ;;
  passes) echo passes; [ -p /dev/stdout ] || echo "not a pipe"; exit 0 ;;
  quiet) exit 0 ;;
esac
STAND_IN

failures=0
# name | plan | runs | status | standard output | a line standard error holds
while IFS='|' read -r name plan runs status out err; do
  [ -n "$name" ] || continue
  rm -f "$work/count"
  # shellcheck disable=SC2086
  bash "$wrapper" bash "$work/stand-in" "$work/count" $plan > "$work/stdout" 2> "$work/stderr"
  got_status=$?
  got_runs=$(cat "$work/count")
  got_out=$(tr '\n' ' ' < "$work/stdout")
  if [ "$got_runs" != "$runs" ] || [ "$got_status" != "$status" ] || [ "$got_out" != "$out" ] ||
     { [ -n "$err" ] && ! grep -qx "$err" "$work/stderr"; }; then
    echo "$name: $got_runs run(s), status $got_status, output '$got_out'; expected $runs, $status, '$out'${err:+, '$err' on standard error}"
    sed 's/^/  stderr: /' "$work/stderr"
    failures=$((failures + 1))
  else
    echo "$name: as expected ($runs run(s), status $status)"
  fi
done <<'ROWS'
death_at_the_start_then_a_pass|dies:3 passes|2|0|passes 
death_at_every_start|dies:3|3|3|
death_by_a_signal_then_a_pass|signal passes|2|0|passes 
failure_that_said_something|says:1 passes|1|1|a line 
failure_that_warned|warns:1 passes|1|1||a warning
failure_after_a_second|slow:3 passes|1|3|
pass_that_said_nothing|quiet dies:3|1|0|
pass_at_once|passes dies:3|1|0|passes 
ROWS
exit $((failures > 0))
