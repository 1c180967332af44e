#!/bin/bash
# Builds the Windows program and runs it under wine against the sample box,
# which streams the small desktop kept with the project's H.264 fixtures.
# Without a display the window opens on a private X server (Xvfb). Closing
# the window ends the run and the box with it.
#   tools/viewer/run-with-samplebox.sh [VIEWER OPTIONS...]   (from the source root; `make run` does it)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build --preset windows -j "${JOBS:-$(nproc)}" --target dizureruz
prefix="$root/build/windows/wineprefix"
tools/wine-run --prefix "$prefix" --init

work="$(mktemp -d)"
box_pid=""
finish() {
  [ -z "$box_pid" ] || kill "$box_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
python3 tools/samplebox/samplebox.py --port 0 --stream tests/data/h264/samplebox_desktop.264 >"$work/box.out" 2>&1 &
box_pid=$!
for _ in $(seq 300); do grep -q '^ready ' "$work/box.out" 2>/dev/null && break; sleep 0.1; done
pin="$(awk '/^pin /{print $2}' "$work/box.out")"
port="$(sed -n 's/^ready 127.0.0.1:\([0-9]*\)$/\1/p' "$work/box.out")"
[ -n "$pin" ] && [ -n "$port" ] || { cat "$work/box.out" >&2; echo "the sample box did not start" >&2; exit 1; }
echo "sample box on 127.0.0.1:$port, pin $pin"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
viewer=("$wine" "$root/build/windows/dizureruz.exe" --host 127.0.0.1 --port "$port" --pin "$pin" "$@")
status=0
if [ -n "${DISPLAY:-}" ]; then
  "${viewer[@]}" || status=$?
else
  echo "no display: the window opens on a private X server"
  xvfb-run -a -s "-screen 0 1920x1080x24" "${viewer[@]}" || status=$?
fi
exit "$status"
