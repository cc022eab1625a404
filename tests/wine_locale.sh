#!/bin/sh
# Runs rows of a Windows test program under Wine in a locale of their own,
# for the ANSI code page Wine gives it. Status 77 (skipped), with the
# reason, when a row skips there (the code page was not that of the rows:
# the locale is not installed), or fails when none ran.
#   wine_locale.sh LOCALE WINE TEST_EXE GTEST_FILTER
set -u
locale=$1
out=$(env -u LC_ALL -u LC_CTYPE LANG="$locale" "$2" "$3" --gtest_filter="$4" 2>&1)
status=$?
printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q '^\[  SKIPPED \]'; then
  echo "Skipped: Wine under $locale gives another ANSI code page than the rows need: is the locale installed (localedef -i ${locale%%.*} -f UTF-8, LOCPATH)?"
  exit 77
fi
if [ "$status" = 0 ] && ! printf '%s\n' "$out" | grep -q '^\[       OK \]'; then
  echo "no test matches $4"
  exit 1
fi
exit "$status"
