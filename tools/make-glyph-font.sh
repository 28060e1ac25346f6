#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
# Makes the font the program carries for the send button's two Chinese characters: Noto Sans
# CJK SC cut down by fontTools' subsetter (pyftsubset) to those characters and the space, and
# renamed, so that it never passes for the whole family. The same bytes on every run.
#   tools/make-glyph-font.sh [OUT.otf (assets/KestruneGlyphs.otf)] [NotoSansCJK-Regular.ttc]
# Needs python3-fonttools and fonts-noto-cjk.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/assets/KestruneGlyphs.otf}
source=${2:-/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc}
family="Kestrune Glyphs"

# Every character of the window that Latin fonts lack; keep it in step with the captions.
text='发 送'

# Face 2 of the collection is the Simplified Chinese one, whose forms these characters take.
# The copyright, version and licence names stay in the font.
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m fontTools.subset "$source" --font-number=2 --text="$text" \
  --name-IDs=0,1,2,3,4,5,6,13,14 --name-languages=0x409 --desubroutinize \
  --output-file="$work/subset.otf"

/usr/bin/python3 - "$work/subset.otf" "$out" "$family" <<'PY'
import sys
from fontTools.ttLib import TTFont
subset, out, family = sys.argv[1:]
font = TTFont(subset, recalcTimestamp=False)
postscript = family.replace(" ", "") + "-Regular"
renamed = {1: family, 3: "Kestrune subset of Noto Sans CJK SC;" + postscript, 4: family, 6: postscript}
for record in font["name"].names:
    if record.nameID in renamed:
        record.string = renamed[record.nameID]
cff = font["CFF "].cff
cff.fontNames = [postscript]
cff.topDictIndex[0].FullName = family
cff.topDictIndex[0].FamilyName = family
font.save(out)
PY
echo "made $out ($(stat -c %s "$out") bytes)"
