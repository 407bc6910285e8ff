#!/bin/sh
# Makes packaging/org.example.vocix.png, the 128x128 icon of the desktop menu
# entry: a speech bubble holding the red menu's three lines, in front of the
# background's sky and hills, on a rounded tile. Needs ImageMagick.
set -eu
cd "$(dirname "$0")/../packaging"

convert -size 128x128 gradient:'#f4f8fc'-'#8db8dc' \
  -fill '#7fae8a' -draw 'ellipse 28,140 70,34 0,360' \
  -fill '#6a9c78' -draw 'ellipse 108,146 64,38 0,360' \
  \( -size 128x128 xc:black -fill white -draw 'roundrectangle 4,4 123,123 24,24' \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill white -stroke '#5b7f9e' -strokewidth 2 \
  -draw 'roundrectangle 20,22 108,82 16,16' \
  -draw 'polygon 40,80 34,102 62,80' \
  -stroke none -draw 'rectangle 38,76 64,82' \
  -fill '#d81e1e' \
  -draw 'roundrectangle 34,35 94,43 4,4' \
  -draw 'roundrectangle 34,49 86,57 4,4' \
  -draw 'roundrectangle 34,63 76,71 4,4' \
  -strip -define png:exclude-chunks=date,time PNG32:org.example.vocix.png

ls -l org.example.vocix.png
