#!/bin/sh
# Makes the three data files in assets/: the background picture, the click and
# the recorded speech. Needs ImageMagick, sox, espeak-ng and lame.
set -eu
cd "$(dirname "$0")/../assets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bg1.jpg: a calm sky, pale at the top where the red menu sits, with soft hills
# below. 800x450 (16:9), so that the stretch to the 600x400 window is exercised.
convert -size 800x450 gradient:'#f4f8fc'-'#9fc3e0' \
  \( -size 800x450 xc:none -fill '#7fae8a' -draw 'ellipse 180,520 420,160 0,360' \
     -fill '#6a9c78' -draw 'ellipse 640,540 380,190 0,360' -blur 0x6 \) \
  -composite -quality 85 -strip bg1.jpg

# vocix.wav: a short click, 40 ms of a falling tone that fades out.
sox -n -r 44100 -c 1 -b 16 vocix.wav synth 0.04 sine 1800-600 fade q 0.002 0.04 0.03 vol 0.7

# vocix.mp3: a short spoken Chinese sentence, about two seconds.
espeak-ng -v cmn -s 190 -w "$work/speech.wav" "你好，我會說中文"
sox "$work/speech.wav" -r 22050 -c 1 "$work/speech22.wav" norm -3 silence 1 0.02 1% reverse silence 1 0.02 1% reverse pad 0.05 0.1
lame --quiet -b 48 "$work/speech22.wav" vocix.mp3

ls -l bg1.jpg vocix.wav vocix.mp3

