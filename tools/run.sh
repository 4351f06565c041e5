#!/usr/bin/env bash
# Sets up the dependencies, builds the Windows program and runs it under
# Wine. Arguments are passed on to the program (for example --qel_game_path=DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target qelvane
exec tools/wine-run.sh build/windows/src/qelvane.exe "$@"
