#!/bin/sh
# Runs the Windows tests that need a small volume (SmallVolume.*) under Wine,
# on a tmpfs mounted for them; mounting one takes root. Status 77: skipped.
#   small_volume.sh WINE CLI_TESTS_EXE
set -eu
volume=$(mktemp -d)
if ! mount -t tmpfs -o size=4m tmpfs "$volume" 2>/dev/null; then
  rmdir "$volume"
  echo "Skipped: no tmpfs can be mounted here (it takes root)"
  exit 77
fi
trap 'umount "$volume"; rmdir "$volume"' EXIT
TIMTOTIFF_SMALL_VOLUME="Z:$volume" "$1" "$2" --gtest_filter='*SmallVolume*'
