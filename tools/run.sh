#!/usr/bin/env bash
# Sets up the dependencies, builds the Windows program and runs it under
# Wine. Arguments are passed on to the program; without --qel_game_path the
# program runs the demo title that the build writes into build/windows/game.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target qelvane qelvane_demo_game

args=("$@")
if [[ " ${args[*]-} " != *" --qel_game_path"* ]]; then
  args+=("--qel_game_path=Z:$PWD/build/windows/game")
fi
# Wine's Direct3D 12 on a software Vulkan device binds no descriptor tables
# and shares nothing between devices, so its window would stay black; the
# Direct3D 11 road draws there. --qel_native_scene_backend=d3d12 (or the
# variable QELVANE_QEL_NATIVE_SCENE_BACKEND) chooses otherwise.
if [[ " ${args[*]-} " != *" --qel_native_scene_backend"* && -z ${QELVANE_QEL_NATIVE_SCENE_BACKEND:-} ]]; then
  args+=("--qel_native_scene_backend=d3d11")
  # The preset "native" needs the Direct3D 12 scene back end and falls back
  # to the guest renderer elsewhere; "world" is the one that draws on
  # Direct3D 11 (its scene, static world and queued groups).
  if [[ " ${args[*]-} " != *" --qel_native_renderer"* && -z ${QELVANE_QEL_NATIVE_RENDERER:-} ]]; then
    args+=("--qel_native_renderer=world")
  fi
fi
exec tools/wine-run.sh build/windows/src/qelvane.exe "${args[@]}"
