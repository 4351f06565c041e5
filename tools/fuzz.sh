#!/usr/bin/env bash
# Runs one fuzz target of the linux-asan build:
#   tools/fuzz.sh [--no-build] TARGET [SECONDS] [libFuzzer options...]
# SECONDS defaults to 60; 0 runs until stopped (or until -runs=N is done).
# The preset is configured and the targets built first unless --no-build is
# given.
# New inputs collect in build/linux-asan/fuzz/TARGET/corpus; an input that
# crashes, leaks, runs over 10 s or takes over 2 GiB is left beside the run's
# log, build/linux-asan/fuzz/TARGET/fuzz.log, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [[ ${1:-} == --no-build ]]; then
  build=0
  shift
fi
target=${1:?usage: tools/fuzz.sh [--no-build] TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-60}
shift $(($# >= 2 ? 2 : $#))

readonly dir=$PWD/build/linux-asan
if ((build)); then
  cmake --preset linux-asan >/dev/null
  cmake --build --preset linux-fuzz
fi
env_file=$dir/fuzz/$target.env
if [[ ! -f $env_file ]]; then
  known=$(cd "$dir/fuzz" 2>/dev/null && ls -- *.env 2>/dev/null | sed 's/\.env$//' | tr '\n' ' ')
  echo "fuzz: no target '$target' in $dir (known: ${known:-none; build the linux-asan preset})" >&2
  exit 2
fi
binary='' corpus='' dict='' max_len=''
while IFS='=' read -r key value; do
  case $key in
    binary) binary=$value ;;
    corpus) corpus=$value ;;
    dict) dict=$value ;;
    max_len) max_len=$value ;;
  esac
done <"$env_file"

out=$dir/fuzz/$target
mkdir -p "$out/corpus"
log=$out/fuzz.log
options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$out/")
((seconds > 0)) && options+=("-max_total_time=$seconds")
[[ -n $dict ]] && options+=("-dict=$dict")
[[ -n $max_len ]] && options+=("-max_len=$max_len")

# Reports name functions and lines.
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
[[ -x $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer

# The targets write their scratch files (a config, a cache file, an
# extracted image of up to 64 MiB) into memory where there is room: a
# container's 64 MiB /dev/shm would fill and fail the writes.
shm_free_kib=$(df --output=avail -k /dev/shm 2>/dev/null | tail -n 1 || echo 0)
if [[ -d /dev/shm && -w /dev/shm ]] && ((${shm_free_kib:-0} > 1048576)); then
  TMPDIR=$(mktemp -d /dev/shm/qelvane-fuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

if ((seconds > 0)); then span="for ${seconds}s"; else span="until stopped"; fi
echo "fuzz: $target $span, log $log"
status=0
# The first folder takes the new inputs; the seeds stay as they are.
"$binary" "${options[@]}" "$@" "$out/corpus" "$corpus" >"$log" 2>&1 || status=$?
if ((status != 0)); then
  tail -n 80 "$log"
  echo "fuzz: $target FAILED (exit $status); the input is in $out:" >&2
  grep -E 'Test unit written to|artifact_prefix' "$log" >&2 || true
  exit 1
fi
grep -E '^#[0-9]+[[:space:]]+DONE|^stat::' "$log" || tail -n 5 "$log"
