#!/usr/bin/env bash
# Sets up the dependencies, builds the two presets and runs every test: the
# native tests and fuzz targets of linux-asan (the fuzz targets a short
# while each, side by side), then the Windows tests under Wine. Prints the
# time of each phase and the ten slowest tests.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
phase_times=()
# Runs a phase and notes how long it took, whatever its outcome.
phase() {
  local name=$1 begin status=0
  shift
  begin=$(date +%s)
  echo "[test] $name"
  "$@" || status=$?
  phase_times+=("$(printf '%6d s  %s' $(($(date +%s) - begin)) "$name")")
  return "$status"
}

# A full disk fails tests in ways that look like faults of their own.
echo "[test] free disk: $(df -h --output=avail . | tail -1 | tr -d ' '), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
phase "set-up of the dependencies" bash tools/setup-deps.sh
source tools/build-env.sh

# Each clone runs its Windows tests in Wine prefixes, wineservers and virtual
# displays of its own (tools/wine-run.sh), so a second run beside this one
# (another clone's CI) cannot take the keys its program tests send or cover
# their captures. Servers left from an earlier run may hold a state this run
# must not inherit; the first Windows test starts fresh ones.
export QELVANE_WINEPREFIX="${QELVANE_WINEPREFIX:-$PWD/build/wine-prefix}"
tools/wine-run.sh --stop
trap 'tools/wine-run.sh --stop' EXIT

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }
for preset in linux-asan windows; do
  phase "build of $preset" build "$preset"
done

echo "[test] $(tools/wine-run.sh --print-vulkan-driver)"
# Each preset's output is kept beside its build for the slowest tests below.
run_tests() {
  local preset=$1 folder=$2
  # The memory budget of the Direct3D 12 tests: what is free now.
  if [[ $preset == windows ]]; then
    cmake -DOUTPUT=build/windows/ctest-resources.json -P cmake/write_ctest_resources.cmake
  fi
  ctest --preset "$preset" 2>&1 | tee "$folder/ctest-$preset.log"
}
status=0
phase "linux-asan tests" run_tests linux-asan build/linux-asan || status=1
phase "linux-fuzz tests" run_tests linux-fuzz build/linux-asan || status=1
phase "windows tests" run_tests windows build/windows || status=1

echo "[test] phases:"
printf '%s\n' "${phase_times[@]}"
echo "[test] the ten slowest tests:"
# awk reads the whole list: a reader that stops early (head) would end sort
# with SIGPIPE, which pipefail makes the run's failure.
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.*[^0-9]+([0-9.]+) sec$/\2 \1/p' \
  build/linux-asan/ctest-linux-asan.log build/linux-asan/ctest-linux-fuzz.log build/windows/ctest-windows.log |
  sort -rn | awk 'NR <= 10 { printf "%8.1f s  %s\n", $1, $2 }'
echo "[test] finished in $(($(date +%s) - start)) s"
exit "$status"
