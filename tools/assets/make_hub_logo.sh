#!/usr/bin/env bash
# Draws the Hub's sign-in logo (hub-logo.png: a gradient badge with a "Q"
# over the word mark, centred on a transparent square so the page can place
# it by its middle) and writes it as a byte array into
# src/app/HubLogoData.cpp. Needs ImageMagick and fonts-open-sans. Run once;
# both files are kept in the repository.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
font=/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf
png="$here/hub-logo.png"

convert -size 512x512 xc:none \
  \( -size 150x150 -define gradient:direction=east 'gradient:#e93d9b-#2f8dff' -alpha set \
     \( -size 150x150 xc:none -fill white -draw "roundrectangle 0,0,149,149,36,36" \) \
     -compose DstIn -composite \) \
  -geometry +181+136 -compose Over -composite \
  -font "$font" -fill white -gravity north \
  -pointsize 112 -annotate +0+133 "Q" \
  -pointsize 54 -kerning 5 -annotate +0+300 "QUORVELLE" \
  -strip -define png:compression-level=9 "PNG32:$png"

python3 - "$png" "$root/src/app/HubLogoData.cpp" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
rows = [", ".join("0x%02x" % b for b in data[i:i + 16]) for i in range(0, len(data), 16)]
with open(sys.argv[2], "w") as out:
    out.write("// Written by tools/assets/make_hub_logo.sh from tools/assets/hub-logo.png.\n")
    out.write('#include "app/HubLogoData.h"\n\n')
    out.write("namespace HubLogoData\n{\n")
    out.write("const unsigned char png[] = {\n    " + ",\n    ".join(rows) + "\n};\n")
    out.write("const size_t pngSize = sizeof (png);\n")
    out.write("} // namespace HubLogoData\n")
PY
