# Sourced by tools/run.sh and tools/test.sh, from the clone's root and after
# tools/setup-deps.sh: both build through the same compiler cache, so what
# the run command builds the test command finds. Paths are taken relative to
# the clone (no compile command holds one), so a clone at any path hits what
# another clone built. A launcher of the caller's own is left as it is.
if [[ -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]] && command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
# The two presets' compiles of one commit take about 2.6 GB of cache; room
# for a few commits of them, where ccache's limit (5 GB unless configured)
# is smaller. A larger limit of the user's stays.
if [[ ${CMAKE_CXX_COMPILER_LAUNCHER:-} == ccache ]]; then
  qel_cache_size=12G
  qel_cache_limit=$(ccache -k max_size 2>/dev/null | numfmt --from=auto 2>/dev/null || echo 1)
  if ((qel_cache_limit != 0 && qel_cache_limit < $(numfmt --from=auto "$qel_cache_size"))); then
    export CCACHE_MAXSIZE="$qel_cache_size"
  fi
  unset qel_cache_size qel_cache_limit
fi
