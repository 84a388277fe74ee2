#!/bin/sh
# Makes the small JPEG files under tests/data/jpeg/. The files are committed,
# so the tests do not need these tools; run this only to remake them.
# Needs: python3, cjpeg and jpegtran (libjpeg-turbo-progs), ImageMagick's convert.
set -eu
cd "$(dirname "$0")/jpeg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A colour picture: red across, green down, blue in a checkerboard of 8 x 8
# blocks, so every block differs from its neighbours.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]

def ppm(name, width, height, pixel):
    with open(f"{work}/{name}", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                f.write(bytes(pixel(x, y, width, height)))

def pgm(name, width, height, level):
    with open(f"{work}/{name}", "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        for y in range(height):
            f.write(bytes(level(x, y, width, height) for x in range(width)))

def colour(x, y, w, h):
    return (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), 200 if (x // 8 + y // 8) % 2 else 40)

ppm("colour-64x48.ppm", 64, 48, colour)
ppm("one-row-40x1.ppm", 40, 1, colour)
ppm("colour-16x16.ppm", 16, 16, colour)
# Two solid halves, red and blue, for the four-component file.
ppm("halves-16x8.ppm", 16, 8, lambda x, y, w, h: (220, 30, 30) if x < 8 else (30, 30, 220))
pgm("grey-32x16.pgm", 32, 16, lambda x, y, w, h: (x * 8 + y * 3) % 256)
# Any picture of this size: only the headers of its encoding are kept.
pgm("flat-700x525.pgm", 700, 525, lambda x, y, w, h: 128)
PY

cjpeg -quality 90 -sample 2x2 -outfile colour-64x48.jpg "$work/colour-64x48.ppm"
jpegtran -progressive -copy none -outfile colour-64x48-progressive.jpg colour-64x48.jpg
cjpeg -quality 90 -outfile one-row-40x1.jpg "$work/one-row-40x1.ppm"
cjpeg -quality 90 -grayscale -outfile grey-32x16.jpg "$work/grey-32x16.pgm"
cjpeg -quality 90 -arithmetic -outfile arithmetic-16x16.jpg "$work/colour-16x16.ppm"
# Adobe CMYK, stored inverted as Adobe's programs write it.
convert "$work/halves-16x8.ppm" -colorspace CMYK -quality 95 cmyk-adobe-16x8.jpg

# The headers a 700 x 525 colour picture gets at quality 70: SOI up to the
# end of SOS. Written from the RGB form of the flat picture.
convert "$work/flat-700x525.pgm" -type TrueColor "$work/flat-700x525.ppm"
cjpeg -quality 70 -dct float -baseline -sample 2x2 -outfile "$work/q70.jpg" "$work/flat-700x525.ppm"
head -c 623 "$work/q70.jpg" > q70-700x525-header.bin

# libjpeg's own decoding of the fixtures with the parameters the picture
# library uses (floating-point inverse DCT, fancy upsampling, Floyd-Steinberg
# dithering, two-pass reduction for colour), as references for the pixels.
djpeg -dct float -ppm -outfile colour-64x48.decoded.ppm colour-64x48.jpg
djpeg -dct float -colors 236 -ppm -outfile colour-64x48.236-colours.ppm colour-64x48.jpg
djpeg -dct float -colors 236 -pnm -outfile grey-32x16.decoded.pgm grey-32x16.jpg

# libjpeg's encoding of the decoded colour picture at quality 70 with the
# parameters the picture library uses: baseline, floating-point DCT, 2 x 2
# luminance sampling; also grey and progressive.
cjpeg -quality 70 -dct float -baseline -sample 2x2 -outfile colour-64x48.q70.jpg colour-64x48.decoded.ppm
cjpeg -quality 70 -dct float -baseline -grayscale -outfile colour-64x48.q70-grey.jpg colour-64x48.decoded.ppm
cjpeg -quality 70 -dct float -baseline -sample 2x2 -progressive -outfile colour-64x48.q70-progressive.jpg colour-64x48.decoded.ppm
