#!/usr/bin/env bash
# Sets up the dependencies, builds the Windows program and runs it under
# Wine. Arguments are passed on to the program; without --qel_game_path the
# program runs the demo title that the build writes into build/windows/game.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
# The test command's compiler cache: what this builds, it finds.
source tools/build-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target qelvane qelvane_demo_game

source tools/run-args.sh
qelvane_run_args "Z:$PWD/build/windows/game" "$@"
exec tools/wine-run.sh build/windows/src/qelvane.exe "${run_args[@]}"
