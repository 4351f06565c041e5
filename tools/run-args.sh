# Sourced by tools/run.sh and by the program test of its run: the program's
# arguments as tools/run.sh gives them, the user's first and then a default
# for each choice the user left open, in the array run_args.
#   qelvane_run_args GAME_FOLDER_WINDOWS [USER_ARGUMENTS...]

# Whether the arguments or the environment give the option (--name=value,
# --name value or --name alone; QELVANE_ and the name in capitals).
qelvane_option_given() {
  local name=$1 argument variable
  shift
  variable=QELVANE_${name^^}
  [[ -n ${!variable:-} ]] && return 0
  for argument in "$@"; do
    [[ $argument == "--$name" || $argument == "--$name="* ]] && return 0
  done
  return 1
}

qelvane_run_args() {
  local game=$1
  shift
  run_args=("$@")
  qelvane_option_given qel_game_path "$@" || run_args+=("--qel_game_path=$game")
  # Wine's Direct3D 12 on a software Vulkan device shares nothing between
  # devices, so its window would stay black; the Direct3D 11 road draws
  # there. --qel_native_scene_backend=d3d12 chooses otherwise.
  qelvane_option_given qel_native_scene_backend "$@" && return 0
  run_args+=("--qel_native_scene_backend=d3d11")
  # The preset "native" needs the Direct3D 12 scene back end and falls back
  # to the guest renderer elsewhere; on Direct3D 11 the most is the preset
  # "full" with the full frame's own switch, which keeps it on under any
  # preset. A renderer the user chose is left as chosen.
  if ! qelvane_option_given qel_native_renderer "$@" && ! qelvane_option_given qel_native_full_frame "$@"; then
    run_args+=("--qel_native_renderer=full" "--qel_native_full_frame=true")
  fi
}
