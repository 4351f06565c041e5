#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix (a program
# test's own, see below), a persistent wineserver and a virtual display.
# CMake uses it as the cross-compiling emulator, so ctest runs the Windows
# tests like native ones.
set -euo pipefail

readonly WINE=/usr/lib/wine/wine64
readonly WINESERVER=/usr/lib/wine/wineserver
readonly base_prefix="${QELVANE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/qelvane/wine-prefix}"
readonly base_state_dir="$(dirname "$base_prefix")"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export SDL_AUDIO_DRIVER="${SDL_AUDIO_DRIVER:-dummy}"

# Ends the clone's wineservers and virtual displays, its own prefix's and
# its seats' (tools/test.sh does before and after its run).
if [[ ${1-} == --stop ]]; then
  for dir in "$base_state_dir" "$base_state_dir"/wine-seats/*; do
    prefix="$dir/$(basename "$base_prefix")"
    [[ -d $prefix ]] && { WINEPREFIX="$prefix" "$WINESERVER" -k >/dev/null 2>&1 || true; }
    if [[ -f $dir/xvfb-display ]]; then
      xvfb=$(cut -d' ' -f2 "$dir/xvfb-display")
      [[ $(ps -o comm= -p "$xvfb" 2>/dev/null) == Xvfb ]] && { kill "$xvfb" || true; }
      rm -f "$dir/xvfb-display"
    fi
  done
  exit 0
fi

# The seat ctest gave the test, if any (a "wine_seats" slot of the resource
# file cmake/write_ctest_resources.cmake writes): its id.
ctest_seat() {
  local group variable
  for ((group = 0; group < ${CTEST_RESOURCE_GROUP_COUNT:-0}; group++)); do
    variable="CTEST_RESOURCE_GROUP_${group}_WINE_SEATS"
    if [[ ${!variable-} =~ ^id:([A-Za-z0-9_]+),slots: ]]; then
      echo "${BASH_REMATCH[1]}"
      return
    fi
  done
}

# A program test runs in a seat of its own: a Wine prefix, wineserver and
# virtual display that no other process uses while it runs. Wine has one
# foreground window per wineserver, so program tests side by side (or beside
# the unit tests' windows) would otherwise take each other's keys and cover
# each other's captures. Everything else shares the clone's prefix.
seat=$(ctest_seat)
if [[ -n $seat ]]; then
  state_dir="$base_state_dir/wine-seats/$seat"
  export WINEPREFIX="$state_dir/$(basename "$base_prefix")"
else
  state_dir="$base_state_dir"
  export WINEPREFIX="$base_prefix"
fi
mkdir -p "$state_dir"

# The private lavapipe that tools/setup-deps.sh unpacks (Wine's Direct3D 12
# samples on it), unless the caller chose a Vulkan driver. A missing or
# unloadable one falls back to the system's driver, said once per state.
note_once() {
  local mark="$base_state_dir/vulkan-icd.note"
  [[ "$(cat "$mark" 2>/dev/null)" == "$1" ]] && return
  echo "[wine-run] $1" >&2
  echo "$1" >"$mark"
}
select_vulkan_driver() {
  [[ -n ${VK_ICD_FILENAMES:-} ]] && return
  local icd="${QELVANE_DEPS_ROOT:-/opt/qelvane-deps}/vulkan-icd.json"
  if [[ ! -e $icd ]]; then
    note_once "no private lavapipe at $icd: using the system's Vulkan driver"
    return
  fi
  local lib
  lib=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$icd")
  local signature
  signature="$lib $(stat -L -c '%s %Y' "$lib" 2>/dev/null || echo missing)"
  if [[ "$(cat "$base_state_dir/vulkan-icd.ok" 2>/dev/null)" != "$signature" ]]; then
    local linked
    if [[ ! -f $lib ]] || ! linked=$(ldd "$lib" 2>&1) || grep -q 'not found' <<<"$linked"; then
      note_once "the private lavapipe $lib does not load: using the system's Vulkan driver"
      return
    fi
    echo "$signature" >"$base_state_dir/vulkan-icd.ok"
  fi
  export VK_ICD_FILENAMES="$icd"
}
select_vulkan_driver

# Wine's Direct3D 12 gives every CBV/SRV/UAV descriptor heap Vulkan
# descriptor sets at the driver's largest counts; on lavapipe each heap,
# however small, then costs some 1.4 GB of touched memory and 2 s, and a
# few program tests at once exhaust the machine. Host-side heaps cost
# nothing there. The caller's own VKD3D_CONFIG wins.
export VKD3D_CONFIG="${VKD3D_CONFIG-virtual_heaps}"

if [[ ${1-} == --print-vulkan-driver ]]; then
  if [[ -n ${VK_ICD_FILENAMES:-} ]]; then
    echo "Vulkan driver: $(readlink -f "$VK_ICD_FILENAMES")"
  else
    echo "Vulkan driver: the system's ($(dpkg-query -W -f='mesa-vulkan-drivers ${Version}' mesa-vulkan-drivers 2>/dev/null || echo unknown))"
  fi
  exit 0
fi

# A seat's prefix is made from the clone's, which is made first, on the
# clone's own display.
if [[ -n $seat && ! -f $WINEPREFIX/.wine-run-ready ]]; then
  env -u CTEST_RESOURCE_GROUP_COUNT "${BASH_SOURCE[0]}" --print-display >/dev/null
fi

# One process at a time creates the prefix and starts the servers.
exec 9>"$state_dir/wine-run.lock"
flock 9

# Whether display :n is in use. A server that died without cleaning up
# leaves its lock file and socket behind; those are removed and the display
# is free again.
display_taken() {
  local n=$1 lock=/tmp/.X$1-lock pid
  if [[ -e $lock ]]; then
    pid=$(tr -d ' \n' <"$lock" 2>/dev/null || true)
    [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && return 0
    rm -f "$lock" "/tmp/.X11-unix/X$n" 2>/dev/null || return 0
    [[ -e $lock ]] && return 0
    return 1
  fi
  [[ -e /tmp/.X11-unix/X$n ]]
}

# A display of the state's own. The number is chosen and the server started
# under one lock that every clone's runs take, held until the server has
# made its lock file and socket: Xvfb's own choice (-displayfd) made no lock
# file here, and two seats started at once were given the same display.
if [[ -z ${DISPLAY:-} ]]; then
  display_file="$state_dir/xvfb-display"
  if [[ -f $display_file ]] && read -r number xvfb <"$display_file" &&
     [[ $(ps -o comm= -p "$xvfb" 2>/dev/null) == Xvfb && -e /tmp/.X11-unix/X${number#:} ]]; then
    DISPLAY=$number
  else
    exec 8>/tmp/.qelvane-xvfb.lock
    flock 8
    DISPLAY=''
    for n in $(seq 90 400); do
      display_taken "$n" && continue
      setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 8>&- &
      xvfb=$!
      for _ in $(seq 300); do
        [[ -e /tmp/.X11-unix/X$n && -e /tmp/.X$n-lock ]] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
      done
      # Another server (not under this lock) may have taken the number.
      if kill -0 "$xvfb" 2>/dev/null && [[ $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$xvfb" ]]; then
        DISPLAY=":$n"
        break
      fi
      kill "$xvfb" 2>/dev/null || true
    done
    flock -u 8
    exec 8>&-
    if [[ -z $DISPLAY ]]; then
      echo "[wine-run] Xvfb did not start a display" >&2
      exit 1
    fi
    echo "$DISPLAY $xvfb" >"$display_file"
  fi
  export DISPLAY
fi

# The display comes first: a prefix booted without one leaves its wineserver
# unable to open windows.
# The wineserver writes system.reg only some seconds after the boot, so a
# mark of our own tells the processes started meanwhile that it is done.
# A seat's prefix is the clone's, its files linked rather than copied (Wine
# replaces the registry files it writes, and those are copied anyway); the
# file naming the clone's server folder stays behind.
if [[ ! -f $WINEPREFIX/.wine-run-ready ]]; then
  if [[ -n $seat ]]; then
    rm -rf "$WINEPREFIX"
    cp -al "$base_prefix" "$WINEPREFIX"
    rm -f "$WINEPREFIX/wineserver"
    for registry in "$WINEPREFIX"/*.reg; do cp --remove-destination "$base_prefix/$(basename "$registry")" "$registry"; done
    touch "$WINEPREFIX/.wine-run-ready"
  elif [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "[wine-run] creating Wine prefix $WINEPREFIX" >&2
    "$WINE" wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.wine-run-ready"
  else
    touch "$WINEPREFIX/.wine-run-ready"
  fi
fi
# Stays up for five minutes after the last client, so that each test
# process starts in a tenth of a second rather than in seconds.
"$WINESERVER" -p300 >/dev/null 2>&1 || true

flock -u 9
exec 9>&-

# For scripts that drive the program's windows (xdotool): the display the
# programs run on.
if [[ ${1-} == --print-display ]]; then
  echo "$DISPLAY"
  exit 0
fi

if [[ -t 1 ]]; then
  exec "$WINE" "$@"
fi
# Wine's own background processes (services, the desktop) inherit the
# first client's output handles and live on after it; through a pipe that
# would keep the caller (ctest's test discovery) waiting for an end of file.
# Files do not.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
# A test listing is what ctest builds the whole Windows suite from, so one
# that ends at start-up without any output (which a Wine process under heavy
# load now and then does) is tried again rather than failing every test.
listing=false
single_test=false
for arg in "$@"; do
  [[ $arg == --gtest_list_tests ]] && listing=true
  [[ $arg == --gtest_filter=* ]] && single_test=true
done
# A test program leaves this mark on entering its main (the test programs'
# own main does): a test that failed without it never started, which under
# load Wine now and then does within a few hundredths of a second, and is
# tried again. A failure after the mark is the test's and stands.
mark=""
if [[ $single_test == true ]]; then
  mark="$(mktemp -u "${TMPDIR:-/tmp}/wine-run-started.XXXXXXXX")"
  export QELVANE_TEST_STARTED_MARK="Z:${mark}"
  trap 'rm -f "$out" "$err" "$mark"' EXIT
fi
# A program run in a seat names its log (--log_file=Z:...), which the
# program opens within its first seconds. One still running without it
# after startup_limit seconds hung in Wine's own start-up, which under heavy
# load Wine now and then does: the seat's processes (no one else's) are
# ended and it is tried again. A log there before the start proves nothing,
# so such a run is not watched.
startup_log=""
if [[ -n $seat ]]; then
  for arg in "$@"; do
    if [[ $arg =~ ^--log_file=[Zz]:(.+)$ ]]; then
      startup_log="${BASH_REMATCH[1]//\\//}"
    fi
  done
  [[ -n $startup_log && -e $startup_log ]] && startup_log=""
fi
readonly startup_limit="${QELVANE_WINE_STARTUP_LIMIT:-120}"
readonly startup_hung=222
run_wine() {
  if [[ -z $startup_log ]]; then
    "$WINE" "$@" >"$out" 2>"$err"
    return
  fi
  "$WINE" "$@" >"$out" 2>"$err" &
  local pid=$! waited=0
  while [[ ! -e $startup_log ]] && kill -0 "$pid" 2>/dev/null; do
    if ((waited >= startup_limit)); then
      echo "[wine-run] the program had not opened its log $startup_log after $startup_limit s;" \
        "ending the seat's processes and trying again" >&2
      kill -9 "$pid" 2>/dev/null
      "$WINESERVER" -k >/dev/null 2>&1
      wait "$pid"
      "$WINESERVER" -p300 >/dev/null 2>&1
      return "$startup_hung"
    fi
    sleep 1
    waited=$((waited + 1))
  done
  wait "$pid"
}
set +e
for attempt in 1 2 3; do
  [[ -n $mark ]] && rm -f "$mark"
  run_wine "$@"
  code=$?
  [[ $code -ne 0 && $attempt -lt 3 ]] || break
  if [[ $code -eq $startup_hung ]]; then
    continue
  elif [[ $listing == true && ! -s $out ]]; then
    echo "[wine-run] the test listing ended with $code and no output; trying again" >&2
  elif [[ -n $mark && ! -e $mark ]]; then
    echo "[wine-run] the test program ended with $code before reaching its main; trying again:" \
      "$(head -c 300 "$err" | tr '\n' ' ')" >&2
  else
    break
  fi
done
set -e
cat "$out"
cat "$err" >&2
exit "$code"
