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

# Checks the scene of the demo title in the picture whose frame is x0, y0,
# width by height: the mesh's colour ("RRGGBB", as the renderer read its
# own output back) in the centre within 2/255 a channel, the boxes'
# checkered texels (orange-red and blue squares, lit) along the band above
# the mesh, and at least 20 distinct colours. Says what it found.
check_scene_picture() {
  local image=$1 x0=$2 y0=$3 width=$4 height=$5 mesh=$6 what=$7
  local r g b want channel got
  read -r r g b <<<"$(image_pixel "$image" $(( x0 + width / 2 )) $(( y0 + height / 2 )))"
  for channel in 0 1 2; do
    want=$(( 16#${mesh:$(( channel * 2 )):2} ))
    got=$(( channel == 0 ? r : channel == 1 ? g : b ))
    (( got - want <= 2 && want - got <= 2 )) ||
      fail "$what: the centre is ($r,$g,$b), not the mesh's colour #$mesh"
  done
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
  local colours
  colours=$(image_colours "$image")
  (( colours >= 20 )) || fail "$what: only $colours distinct colours, not a drawn scene"
  echo "$what: the mesh #$mesh in the centre, the boxes' texels above it ($orange orange-red, $blue blue), $colours colours"
}
