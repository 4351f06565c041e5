#!/usr/bin/env bash
# Sets up the dependencies, builds both presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
bash tools/setup-deps.sh

for preset in linux-asan windows; do
  echo "[test] configuring and building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for preset in linux-asan windows; do
  echo "[test] running the $preset tests"
  ctest --preset "$preset" || status=1
done

echo "[test] finished in $(($(date +%s) - start)) s"
exit "$status"
