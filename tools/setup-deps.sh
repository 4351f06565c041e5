#!/usr/bin/env bash
# Installs the Debian packages and builds the cross-compiled libraries into a
# versioned cache folder outside the work tree. Safe to run again: finished
# steps are skipped.
set -euo pipefail

readonly SDL3_SRC_VERSION="3.2.10+ds-1"
readonly IMGUI_SRC_VERSION="1.90.1+ds-1"
readonly BENCHMARK_SRC_VERSION="1.7.1-1"
readonly GTEST_VERSION="1.12.1"
readonly CACHE_ROOT="${QELVANE_DEPS_ROOT:-/opt/qelvane-deps}"
readonly JOBS="$(nproc)"

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libwine
  xvfb xauth mesa-vulkan-drivers libvulkan1 libgl1-mesa-dri
  cmake ninja-build g++ dpkg-dev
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

add_source_entries() {
  local list=/etc/apt/sources.list.d/qelvane-src.sources
  [[ -f $list ]] && return
  log "adding deb-src entries for bookworm and trixie"
  as_root tee "$list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  as_root apt-get update -q
}

# apt-get source into a folder of its own; prints that folder.
fetch_source() {
  local name=$1 version=$2 dest=$3
  if [[ ! -d $dest ]]; then
    add_source_entries
    local tmp
    tmp=$(mktemp -d)
    (cd "$tmp" && apt-get source -q --download-only "$name=$version" >/dev/null &&
      dpkg-source -x --skip-patches ./*.dsc src >/dev/null 2>&1 || dpkg-source -x ./*.dsc src >/dev/null)
    mkdir -p "$(dirname "$dest")"
    mv "$tmp/src" "$dest"
    rm -rf "$tmp"
  fi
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

main() {
  install_packages
  link_headers
  build_sdl3
  fetch_imgui
  build_gtest
  build_benchmark
  log "dependencies ready in $CACHE_ROOT"
}

main "$@"
