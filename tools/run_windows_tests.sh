#!/usr/bin/env bash
# The Windows builds, made on Linux with mingw-w64:
#  - the 64-bit build with the tests (preset win64-tests), whose whole suite
#    runs under wine64 around one wineserver that lives as long as the run;
#  - the 32-bit build of the libraries and programs (preset win32), which
#    cannot run on a 64-bit-only kernel: it is built and checked;
#  - both builds' DLLs and programs checked by tools/check_win_exports.sh.
# Usage: tools/run_windows_tests.sh [jobs]
# Needs g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix, mingw-w64-tools
# and wine64. Exits non-zero when a build, a test or a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
wine_dir=${KVX_WINE_DIR:-/usr/lib/wine}
status=0

cmake --preset win64-tests >/dev/null
cmake --build build-win64-tests -j "$jobs"

# A prefix of the build's own: the tests' registry, named objects and C:
# drive start empty on every run and touch nothing of the user's.
export WINEPREFIX="$PWD/build-wineprefix"
export WINEDEBUG=-all
# No installer of Wine's .NET or HTML engines is offered: nothing here uses them.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
# The server runs in the prefix folder, which Wine fills on its first start.
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -p
# Tests that need a prefix of their own keep it in the build tree; their
# servers go with the run too.
stop_wineservers() {
  "$wine_dir/wineserver" -k 2>/dev/null || true
  local prefix
  for prefix in build-win64-tests/tests/*/wineprefix-*; do
    if [ -d "$prefix" ]; then
      WINEPREFIX="$PWD/$prefix" "$wine_dir/wineserver" -k 2>/dev/null || true
    fi
  done
}
trap stop_wineservers EXIT
# Creates the prefix once, before the tests start in parallel.
"$wine_dir/wine64" cmd /c exit 0

# The whole suite runs. Under Wine a test process that has finished
# sometimes takes seconds to end while many run side by side, which can push
# a test past its waits: a failed test is run again, up to three times in all.
ctest --test-dir build-win64-tests -j "$jobs" --output-on-failure --no-tests=error --timeout 300 \
  --repeat until-pass:3 || status=1

cmake --preset win32 >/dev/null
cmake --build build-win32 -j "$jobs" || status=1
bash tools/check_win_exports.sh build-win64-tests build-win32 || status=1
exit $status
