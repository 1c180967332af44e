#!/bin/sh
# Runs the font generator again and compares its output with the committed
# tables byte for byte (the toolkit's fonts and the vision image's). Exits 77 (skipped) where the generator's packages
# (python3-freetype, python3-pil, fonts-dejavu-core, fonts-font-awesome)
# are not installed: builds do not need them.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
/usr/bin/python3 -c 'import freetype, PIL' 2>/dev/null || { echo "generator packages missing: skipped"; exit 77; }
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] && [ -f /usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf ] ||
    { echo "fonts missing: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tools/fonts/make_builtin_fonts.py" "$out"
status=0
for f in "$out"/*.cpp; do
    if cmp "$f" "$root/kavCGui/font/$(basename "$f")"; then echo "same: $(basename "$f")"; else status=1; fi
done
# The vision image's caption fonts, from their own generator.
mkdir "$out/vision"
/usr/bin/python3 "$root/tools/fonts/make_vision_fonts.py" "$out/vision"
for f in "$out"/vision/*.cpp; do
    if cmp "$f" "$root/kavCMedia/image/vision/font/$(basename "$f")"; then echo "same: $(basename "$f")"; else status=1; fi
done
exit $status
