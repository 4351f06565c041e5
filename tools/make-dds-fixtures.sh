#!/usr/bin/env bash
# Writes the DDS test images of tests/data/dds with Debian 12's image tools,
# so the decoder is held to files it did not make itself. Run once; the
# outputs are committed. Needs imagemagick and libnvtt-bin (nvassemble and
# nvcompress: ImageMagick 6 writes neither DXT3 nor cube maps).
set -euo pipefail
out="${1:-$(dirname "$0")/../tests/data/dds}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
im=convert-im6.q16

# 8x4 gradient with falling alpha; its raw RGBA is kept to check the pixels.
"$im" -size 4x8 gradient:'rgba(255,0,0,1)-rgba(0,0,255,0.25)' -rotate 90 -depth 8 "PNG32:$work/gradient.png"
"$im" "$work/gradient.png" -depth 8 "rgba:$out/gradient.rgba"
"$im" "$work/gradient.png" -define dds:compression=none "dds:$out/im_rgba_mips.dds"
"$im" "$work/gradient.png" -alpha off -define dds:compression=none -define dds:mipmaps=0 "dds:$out/im_rgb.dds"
"$im" -size 8x8 'xc:rgb(255,0,0)' -define dds:compression=dxt1 "dds:$out/im_dxt1.dds"
"$im" -size 8x8 'xc:rgba(0,255,0,0.5)' -define dds:compression=dxt5 "dds:$out/im_dxt5.dds"

"$im" -size 8x8 'xc:rgba(0,0,255,0.5)' "PNG32:$work/blue.png"
nvcompress -bc2 -alpha -nocuda "$work/blue.png" "$out/nv_dxt3.dds" >/dev/null

# Cube faces in DDS order (+x, -x, +y, -y, +z, -z), one solid colour each.
faces=()
i=0
for colour in 'rgb(255,0,0)' 'rgb(0,255,0)' 'rgb(0,0,255)' 'rgb(255,255,0)' 'rgb(0,255,255)' 'rgb(255,0,255)'; do
  "$im" -size 8x8 "xc:$colour" "PNG32:$work/face$i.png"
  faces+=("$work/face$i.png")
  i=$((i + 1))
done
nvassemble -cube "${faces[@]}" -o "$out/nv_cube_rgba.dds" >/dev/null
nvcompress -bc1 -nocuda "$out/nv_cube_rgba.dds" "$out/nv_cube_dxt1.dds" >/dev/null
