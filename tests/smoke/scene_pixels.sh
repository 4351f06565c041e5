# Sourced by the program tests that look at the demo title's scene in a
# picture of the window (a host capture or a screenshot, any format that
# ImageMagick reads). `fail` is the caller's.

# "r g b" (0..255) of the pixel at (x, y), from a raw copy of the picture
# made once (ImageMagick is slow on a loaded machine).
image_pixel() {
  local raw="$1.rgb"
  if [[ ! -f $raw || $raw -ot $1 ]]; then
    convert "$1" -depth 8 "rgb:$raw"
    identify -format '%w' "$1" >"$1.width"
  fi
  od -An -tu1 -j $(( ($3 * $(<"$1.width") + $2) * 3 )) -N 3 "$raw" | xargs
}

# Distinct colours in the picture.
image_colours() { identify -format '%k' "$1"; }

# Whether r g b is the colour "RRGGBB" within `tolerance` a channel.
near_colour() {
  local rgb=($1 $2 $3) want=$4 tolerance=$5 channel wanted
  for channel in 0 1 2; do
    wanted=$(( 16#${want:$(( channel * 2 )):2} ))
    (( rgb[channel] - wanted <= tolerance && wanted - rgb[channel] <= tolerance )) || return 1
  done
}

# Checks the scene of the demo title in the picture whose frame is x0, y0,
# width by height: the mesh's colour ("RRGGBB", as the renderer read its
# own output back) in the centre within 2/255 a channel, the boxes'
# checkered texels (orange-red and blue squares, lit) along the band above
# the mesh, the static world's box left of the mesh, and at least 20
# distinct colours. Says what it found.
check_scene_picture() {
  local image=$1 x0=$2 y0=$3 width=$4 height=$5 mesh=$6 what=$7
  local r g b
  read -r r g b <<<"$(image_pixel "$image" $(( x0 + width / 2 )) $(( y0 + height / 2 )))"
  near_colour "$r" "$g" "$b" "$mesh" 2 || fail "$what: the centre is ($r,$g,$b), not the mesh's colour #$mesh"

  local orange=0 blue=0 x y
  for y in $(( y0 + height * 18 / 100 )) $(( y0 + height * 24 / 100 )); do
    for x in $(seq $(( x0 + width * 20 / 100 )) $(( width / 50 )) $(( x0 + width * 80 / 100 ))); do
      read -r r g b <<<"$(image_pixel "$image" "$x" "$y")"
      (( r > g && g > b && r - b >= 40 )) && orange=$(( orange + 1 ))
      (( b > g && g > r && b - r >= 40 )) && blue=$(( blue + 1 ))
    done
  done
  (( orange >= 3 && blue >= 3 )) ||
    fail "$what: the boxes' texels are missing above the mesh ($orange orange-red, $blue blue samples)"
  # The static world's box, in its flat colour, left of the mesh and below
  # the boxes.
  local static_box=0
  for x in $(( x0 + width * 10 / 100 )) $(( x0 + width * 125 / 1000 )) $(( x0 + width * 15 / 100 )); do
    for y in $(( y0 + height * 52 / 100 )) $(( y0 + height * 56 / 100 )) $(( y0 + height * 60 / 100 )); do
      read -r r g b <<<"$(image_pixel "$image" "$x" "$y")"
      near_colour "$r" "$g" "$b" 30D050 2 && static_box=$(( static_box + 1 ))
    done
  done
  (( static_box == 9 )) ||
    fail "$what: the static world's box (#30D050) is missing left of the mesh ($static_box of 9 samples)"
  local colours
  colours=$(image_colours "$image")
  (( colours >= 20 )) || fail "$what: only $colours distinct colours, not a drawn scene"
  echo "$what: the mesh #$mesh in the centre, the boxes' texels above it ($orange orange-red, $blue blue)," \
    "the static box left of it, $colours colours"
}

# Checks the demo's render target where the scene shows it, in the picture
# whose frame is x0, y0, width by height: the quad in the upper right (clip
# x and y 0.55 to 0.8) samples the texture the target resolves into, whose
# content only the guest's clear, made natively, defined. Inside the quad
# that clear's colour #204080 within 1/255 a channel at nine samples; just
# outside it the scene, not that colour. Says what it found.
check_target_clear_picture() {
  local image=$1 x0=$2 y0=$3 width=$4 height=$5 what=$6
  local r g b x y inside=0
  for x in 7900 8375 8850; do
    for y in 1150 1625 2100; do
      read -r r g b <<<"$(image_pixel "$image" $(( x0 + width * x / 10000 )) $(( y0 + height * y / 10000 )))"
      near_colour "$r" "$g" "$b" 204080 1 && inside=$(( inside + 1 ))
    done
  done
  (( inside == 9 )) || fail "$what: the native clear's #204080 at $inside of 9 samples inside the render target's quad"
  local place
  for place in "7600 1625" "9150 1625" "8375 850" "8375 2400"; do
    read -r x y <<<"$place"
    read -r r g b <<<"$(image_pixel "$image" $(( x0 + width * x / 10000 )) $(( y0 + height * y / 10000 )))"
    ! near_colour "$r" "$g" "$b" 204080 8 ||
      fail "$what: the native clear's colour at ($x, $y)/10000, outside the render target's quad"
  done
  echo "$what: the native clear's #204080 inside the render target's quad, the scene around it"
}

# Checks the render helper's skinned strip, the only thing of its flat
# colour #D08030 in the demo's frame: the frame capture `capture` (a BMP)
# shows it at 2,000 pixels or more (written white into a mask beside it),
# and the picture of the window taken right after that frame at 1,000 or
# more (it moves on slowly). Within 1% a channel. Says what it found in
# $strip_message.
check_strip() {
  local capture=$1 window=$2 mask="${1%.bmp}-strip.png" pixels shown
  pixels=$(convert "$capture" -fuzz 1% -fill black +opaque '#D08030' -fill white -opaque '#D08030' -write "$mask" \
    -format '%[fx:round(mean*w*h)]' info:)
  [[ $pixels =~ ^[0-9]+$ ]] || fail "the strip's pixels could not be found ('$pixels')"
  (( pixels >= 2000 )) || fail "the strip shows at only $pixels pixels in $capture"
  shown=$(convert "$window" -fuzz 1% -fill black +opaque '#D08030' -fill white -opaque '#D08030' \
    -format '%[fx:round(mean*w*h)]' info:)
  [[ $shown =~ ^[0-9]+$ ]] || fail "the window could not be searched for the strip ('$shown')"
  (( shown >= 1000 )) || fail "the window shows the strip at only $shown pixels"
  strip_message="the strip at $pixels pixels of the capture and $shown of the window"
}
