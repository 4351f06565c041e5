#!/usr/bin/env bash
# Installs the Debian packages and builds the cross-compiled libraries into a
# versioned cache folder outside the work tree. Safe to run again: finished
# steps are skipped.
set -euo pipefail

readonly SDL3_SRC_VERSION="3.2.10+ds-1"
readonly IMGUI_SRC_VERSION="1.90.1+ds-1"
readonly BENCHMARK_SRC_VERSION="1.7.1-1"
readonly GTEST_VERSION="1.12.1"
# Lavapipe from bookworm-backports: Wine's Direct3D 12 binds descriptor
# tables on it, where Debian 12's own Mesa 22.3 reads zeros.
readonly MESA_BPO_VERSION="25.0.7-2~bpo12+1"
readonly CACHE_ROOT="${QELVANE_DEPS_ROOT:-/opt/qelvane-deps}"
readonly JOBS="$(nproc)"

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libwine
  xvfb xauth mesa-vulkan-drivers libvulkan1 libgl1-mesa-dri
  cmake ninja-build g++ dpkg-dev ccache
  clang-16 libclang-rt-16-dev llvm-16
  libspdlog-dev libfmt-dev libxxhash-dev libtomlplusplus-dev
  googletest libgtest-dev libbenchmark-dev
  fonts-inter fonts-font-awesome x11-apps imagemagick xdotool
)

log() { printf '[setup] %s\n' "$*"; }

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]} == 0)); then
    log "Debian packages present"
    return
  fi
  log "installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The machine's own Debian entry for bookworm, as "URIs|Signed-By", so that
# our entries go through the same mirror or proxy and name no archive host.
debian_entry() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk -v RS= -F'\n' '
      {
        types = uris = suites = keys = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^[ \t]*#/) continue
          split($i, kv, ":[ \t]*")
          key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2); sub(/^[ \t]+/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "signed-by") keys = value
        }
        if ((" " types " ") ~ / deb / && (" " suites " ") ~ / bookworm / && uris != "") {
          print uris "|" keys; exit
        }
      }' "$f"
  done | head -n 1 | grep . && return
  # One-line format: deb [signed-by=K] URI bookworm main
  [[ -f /etc/apt/sources.list ]] || return 1
  awk '$1 == "deb" {
      keys = ""; i = 2
      if ($2 ~ /^\[/) { for (; i <= NF; i++) { if ($i ~ /signed-by=/) { keys = $i; sub(/.*signed-by=/, "", keys); sub(/\]$/, "", keys) } if ($i ~ /\]$/) { i++; break } } }
      if ($(i + 1) == "bookworm") { print $i "|" keys; exit }
    }' /etc/apt/sources.list | grep .
}

# Writes an apt entry file if its contents changed; answers 0 when it did.
write_entry() {
  local path=$1 body=$2
  [[ -f $path && "$(cat "$path")" == "$body" ]] && return 1
  printf '%s\n' "$body" | as_root tee "$path" >/dev/null
}

entry_body() {
  local types=$1 suites=$2 entry uris keys
  entry=$(debian_entry) || { log "no Debian entry for bookworm found in /etc/apt: cannot add $types entries"; return 1; }
  uris=${entry%%|*}
  keys=${entry#*|}
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main' "$types" "$uris" "$suites"
  [[ -n $keys ]] && printf '\nSigned-By: %s' "$keys"
  return 0
}

add_source_entries() {
  local body
  body=$(entry_body deb-src "bookworm trixie") || return 1
  if write_entry /etc/apt/sources.list.d/qelvane-src.sources "$body"; then
    log "added deb-src entries for bookworm and trixie"
    as_root apt-get update -q
  fi
}

# apt-get source into a folder of its own; prints that folder.
fetch_source() {
  local name=$1 version=$2 dest=$3
  if [[ ! -d $dest ]]; then
    add_source_entries
    local tmp
    tmp=$(mktemp -d)
    # apt's own download user must be able to write there.
    chmod 755 "$tmp"
    (cd "$tmp" && apt-get source -q --download-only "$name=$version" >/dev/null &&
      dpkg-source -x --skip-patches ./*.dsc src >/dev/null 2>&1 || dpkg-source -x ./*.dsc src >/dev/null)
    mkdir -p "$(dirname "$dest")"
    mv "$tmp/src" "$dest"
    rm -rf "$tmp"
  fi
}

# Unpacks the backports lavapipe into the cache, never system-wide: a system
# install would upgrade libdrm and the OpenGL that the Direct3D 11 road draws
# through. The package declares libdrm 2.4.121; its lavapipe runs on
# Debian 12's 2.4.114 in every run tried. Where it cannot be fetched, the
# tests use the system's lavapipe (tools/wine-run.sh says which).
fetch_private_lavapipe() {
  local dest="$CACHE_ROOT/mesa-vulkan-$MESA_BPO_VERSION"
  if [[ -f $dest/.done ]]; then
    ln -sfn "$dest/lvp_icd.json" "$CACHE_ROOT/vulkan-icd.json"
    log "lavapipe $MESA_BPO_VERSION cached"
    return
  fi
  log "fetching lavapipe $MESA_BPO_VERSION from bookworm-backports"
  local body
  if body=$(entry_body deb bookworm-backports); then
    if write_entry /etc/apt/sources.list.d/qelvane-backports.sources "$body"; then
      as_root apt-get update -q >/dev/null || true
    fi
  fi
  local tmp
  tmp=$(mktemp -d)
  chmod 755 "$tmp"
  if ! (cd "$tmp" && apt-get download -q "mesa-vulkan-drivers=$MESA_BPO_VERSION" >/dev/null 2>&1); then
    log "could not fetch mesa-vulkan-drivers $MESA_BPO_VERSION: the tests use the system's lavapipe"
    rm -rf "$tmp"
    return 0
  fi
  rm -rf "$dest"
  mkdir -p "$dest"
  dpkg-deb -x "$tmp"/mesa-vulkan-drivers_*.deb "$dest/root"
  rm -rf "$tmp"
  local lib="$dest/root/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so"
  sed -E "s#\"library_path\": *\"[^\"]*\"#\"library_path\": \"$lib\"#" \
    "$dest/root/usr/share/vulkan/icd.d/lvp_icd.json" >"$dest/lvp_icd.json"
  touch "$dest/.done"
  # tools/wine-run.sh selects the driver through this link.
  ln -sfn "$dest/lvp_icd.json" "$CACHE_ROOT/vulkan-icd.json"
}

toolchain_file() {
  echo "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/mingw-w64-toolchain.cmake"
}

build_sdl3() {
  local prefix="$CACHE_ROOT/sdl3-$SDL3_SRC_VERSION"
  [[ -f $prefix/.done ]] && { log "SDL3 $SDL3_SRC_VERSION cached"; return; }
  log "building SDL3 $SDL3_SRC_VERSION for MinGW (about a minute)"
  local src="$CACHE_ROOT/src/sdl3-$SDL3_SRC_VERSION"
  fetch_source libsdl3 "$SDL3_SRC_VERSION" "$src"
  rm -rf "$prefix" "$src/build-mingw"
  cmake -S "$src" -B "$src/build-mingw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file)" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF \
    -DSDL_RENDER_GPU=OFF -DSDL_GPU=OFF -DSDL_RENDER_VULKAN=OFF >/dev/null
  cmake --build "$src/build-mingw" -j "$JOBS" >/dev/null
  cmake --install "$src/build-mingw" >/dev/null
  rm -rf "$src/build-mingw"
  touch "$prefix/.done"
}

fetch_imgui() {
  local dest="$CACHE_ROOT/imgui-$IMGUI_SRC_VERSION"
  [[ -f $dest/.done ]] && { log "Dear ImGui $IMGUI_SRC_VERSION cached"; return; }
  log "fetching Dear ImGui $IMGUI_SRC_VERSION sources"
  rm -rf "$dest"
  fetch_source imgui "$IMGUI_SRC_VERSION" "$dest"
  touch "$dest/.done"
}

build_gtest() {
  local prefix="$CACHE_ROOT/googletest-$GTEST_VERSION-mingw"
  [[ -f $prefix/.done ]] && { log "GoogleTest $GTEST_VERSION (MinGW) cached"; return; }
  log "building GoogleTest $GTEST_VERSION for MinGW"
  local build
  build=$(mktemp -d)
  cmake -S /usr/src/googletest -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file)" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$build" -j "$JOBS" >/dev/null
  cmake --install "$build" >/dev/null
  rm -rf "$build"
  touch "$prefix/.done"
}

build_benchmark() {
  local prefix="$CACHE_ROOT/benchmark-$BENCHMARK_SRC_VERSION-mingw"
  [[ -f $prefix/.done ]] && { log "Google Benchmark $BENCHMARK_SRC_VERSION (MinGW) cached"; return; }
  log "building Google Benchmark $BENCHMARK_SRC_VERSION for MinGW"
  local src="$CACHE_ROOT/src/benchmark-$BENCHMARK_SRC_VERSION"
  fetch_source benchmark "$BENCHMARK_SRC_VERSION" "$src"
  local build
  build=$(mktemp -d)
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file)" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF >/dev/null
  cmake --build "$build" -j "$JOBS" >/dev/null
  cmake --install "$build" >/dev/null
  rm -rf "$build"
  touch "$prefix/.done"
}

# The MinGW build must not see /usr/include; it gets links to the
# header-only libraries it uses instead.
link_headers() {
  local dest="$CACHE_ROOT/headers-debian12/include"
  [[ -f $dest/.done ]] && return
  rm -rf "$dest"
  mkdir -p "$dest"
  for h in spdlog fmt toml++ xxhash.h xxh3.h; do
    ln -s "/usr/include/$h" "$dest/$h"
  done
  touch "$dest/.done"
}

# The sources of the installed fmt and spdlog packages (their headers are
# the ones the build uses), linked as fmt-src and spdlog-src.
fetch_logging_sources() {
  local package source version dest
  for package in libfmt-dev:fmt libspdlog-dev:spdlog; do
    source=$(dpkg-query -W -f='${source:Package}' "${package%%:*}")
    version=$(dpkg-query -W -f='${source:Version}' "${package%%:*}")
    dest="$CACHE_ROOT/src/$source-${version#*:}"
    if [[ ! -f $dest/.done ]]; then
      log "fetching $source $version sources"
      rm -rf "$dest"
      fetch_source "$source" "$version" "$dest"
      touch "$dest/.done"
    fi
    ln -sfn "$dest" "$CACHE_ROOT/${package#*:}-src"
  done
}

main() {
  install_packages
  link_headers
  fetch_logging_sources
  build_sdl3
  fetch_imgui
  build_gtest
  build_benchmark
  fetch_private_lavapipe
  log "dependencies ready in $CACHE_ROOT"
}

main "$@"
