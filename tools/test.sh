#!/usr/bin/env bash
# Sets up the dependencies, builds the three presets and runs every test:
# the fuzz targets of linux-fuzz run a short while each, side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
# A full disk fails tests in ways that look like faults of their own.
echo "[test] free disk: $(df -h --output=avail . | tail -1 | tr -d ' ')"
bash tools/setup-deps.sh

# Each clone runs its Windows tests in a Wine prefix, wineserver and virtual
# display of its own: Wine has one foreground window per wineserver, so a
# second run beside this one (another clone's CI) would take the keys its
# program tests send, and cover their captures.
export QELVANE_WINEPREFIX="${QELVANE_WINEPREFIX:-$PWD/build/wine-prefix}"
# A wineserver left from an earlier run may hold a state this run must not
# inherit; the first Windows test starts a fresh one.
WINEPREFIX="$QELVANE_WINEPREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true

# Compiles are cached outside the work tree (ccache's own folder), so a
# fresh clone of a commit that changed little rebuilds little. Paths are
# taken relative to the clone, so any clone's compiles match.
if command -v ccache >/dev/null && [[ -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

for preset in linux-asan linux-fuzz windows; do
  echo "[test] configuring and building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "[test] $(tools/wine-run.sh --print-vulkan-driver)"
status=0
for preset in linux-asan linux-fuzz windows; do
  echo "[test] running the $preset tests"
  # The memory budget of the Direct3D 12 tests: what is free now.
  if [[ $preset == windows ]]; then
    cmake -DOUTPUT=build/windows/ctest-resources.json -P cmake/write_ctest_resources.cmake
  fi
  ctest --preset "$preset" || status=1
done

echo "[test] finished in $(($(date +%s) - start)) s"
exit "$status"
