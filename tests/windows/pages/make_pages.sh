#!/usr/bin/env bash
# Writes the PCX and DCX pages of the Windows end-to-end test with other
# tools (netpbm's ppmtopcx, GraphicsMagick), at every layout a page can have.
# Run once; the files are kept beside this script.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 67 x 41 picture (odd sizes, so lines end inside a byte and need padding)
# with long runs, noise and bytes of 0xC0 and above, in `colours` colours.
picture() {
    python3 - "$1" <<'PY'
import random, sys
colours = int(sys.argv[1])
w, h = 67, 41
rng = random.Random(colours)
palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(colours)]
if colours == 2:
    palette = [(0, 0, 0), (255, 255, 255)]
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (w, h))
for y in range(h):
    for x in range(w):
        if y < 8:
            k = x * colours // w               # long runs of each colour
        elif y < 30:
            k = (x // 3 + y) % colours         # short runs
        else:
            k = rng.randrange(colours)         # noise
        if colours > 256:
            out.write(bytes(((x * 4 + y) % 256, (y * 6) % 256, rng.randrange(256) if y >= 30 else 200)))
        else:
            out.write(bytes(palette[k]))
PY
}

picture 2 > "$work/c2.ppm"
picture 4 > "$work/c4.ppm"
picture 8 > "$work/c8.ppm"
picture 16 > "$work/c16.ppm"
picture 256 > "$work/c256.ppm"
picture 100000 > "$work/rgb.ppm"

ppmtopcx "$work/c2.ppm" > bits1.pcx                       # 1 plane of 1 bit
ppmtopcx -packed "$work/c4.ppm" > packed2.pcx             # 1 plane of 2 bits
ppmtopcx -packed "$work/c16.ppm" > packed4.pcx            # 1 plane of 4 bits
ppmtopcx -planes 2 "$work/c4.ppm" > planes2.pcx           # 2 planes of 1 bit
ppmtopcx -planes 3 "$work/c8.ppm" > planes3.pcx           # 3 planes of 1 bit
ppmtopcx "$work/c16.ppm" > planes4.pcx                    # 4 planes of 1 bit
ppmtopcx -8bit "$work/c256.ppm" > palette8.pcx            # 8 bits, trailing palette
ppmtopcx -24bit "$work/rgb.ppm" > rgb24.pcx               # 3 planes of 8 bits
# A 1-bit, an 8-bit and a 24-bit page, from GraphicsMagick, which keeps a
# bilevel or palette picture's depth.
ppmtopgm "$work/c2.ppm" | pgmtopbm -threshold > "$work/c2.pbm"
ppmtogif "$work/c256.ppm" > "$work/c256.gif"
gm convert "$work/c2.pbm" "$work/c256.gif" "$work/rgb.ppm" DCX:book.dcx
