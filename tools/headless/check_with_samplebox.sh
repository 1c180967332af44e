#!/usr/bin/env bash
# Runs the headless link tool against the sample box in a few ways and checks
# what each side saw: a login with and without a password, a wrong password,
# a wrong key, a fatal error and a broken frame each ending with its reason
# as the last line, key chords reaching the box as the exact key sequence, a
# shot stored as the very bytes the box sent, and steps against a box that
# shows no picture ending after a time-out instead of waiting for ever.
#
#   tools/headless/check_with_samplebox.sh [COMMAND...]
#
# COMMAND runs the tool (default: build/host/tests/kav_yd_headless); for the
# Windows build under wine:
#   tools/headless/check_with_samplebox.sh tools/wine-run --prefix build/windows/wineprefix \
#       build/windows/tests/kav_yd_headless.exe
# Exit 0 when every check passes, 1 otherwise, 77 when python3 or openssl is
# missing or the shared test data is absent.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [ $# -eq 0 ]; then set -- "$root/build/host/tests/kav_yd_headless"; fi
command -v python3 >/dev/null && command -v openssl >/dev/null || { echo "skipped: python3 or openssl missing"; exit 77; }
# The box streams a file of the shared test data: like the other tests that
# need it, this check is skipped where that folder is absent.
shared="${KAV_TEST_SHARED_DIR:-$root/../shared/testdata}"
[ -f "$shared/h264/x264_lowdelay_desktop.264" ] || { echo "skipped: shared test data absent"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
box_pid=""

# Starts a box serving one connection; sets PIN and PORT.
start_box() {
    rm -f "$work/box.out" "$work/rec.jsonl" "$work"/shot-*.png
    timeout 120 python3 "$root/tools/samplebox/samplebox.py" --port 0 --once --record "$work/rec.jsonl" \
        --shot-dir "$work" "$@" >"$work/box.out" 2>&1 &
    box_pid=$!
    for _ in $(seq 300); do grep -q '^ready ' "$work/box.out" 2>/dev/null && break; sleep 0.1; done
    PIN="$(awk '/^pin /{print $2}' "$work/box.out")"
    PORT="$(sed -n 's/^ready 127.0.0.1:\([0-9]*\)$/\1/p' "$work/box.out")"
}

end_box() { wait "$box_pid" 2>/dev/null; }

check() {  # name, condition result
    if [ "$2" -eq 0 ]; then echo "ok   $1"; return; fi
    echo "FAIL $1"
    failed=1
    # What the tool and the box said last, for a failure seen only in a log.
    tail -n 4 "$work/tool.out" 2>/dev/null | sed 's/^/     tool: /'
    tail -n 3 "$work/box.out" 2>/dev/null | sed 's/^/     box:  /'
}

# The tool's output without carriage returns (wine writes CRLF).
run_tool() { "$@" 2>&1 | tr -d '\r' >"$work/tool.out"; return "${PIPESTATUS[0]}"; }

# 1. No password; key chords and a shot.
start_box
run_tool "$@" --host 127.0.0.1 --port "$PORT" --pin "$PIN" --steps "key:CTRL+ALT+DELETE key:SHIFT+A shot:$work/got.png"
rc=$?
end_box
check "login without password: steps finish (exit $rc)" "$rc"
grep -q '^WELCOME box="samplebox"' "$work/tool.out"; check "login without password: welcome" $?
keys="$(grep '"type":"key"' "$work/rec.jsonl" | tr -d '\n')"
want='{"type":"key","code":29,"pressed":true}{"type":"key","code":56,"pressed":true}{"type":"key","code":111,"pressed":true}{"type":"key","code":111,"pressed":false}{"type":"key","code":56,"pressed":false}{"type":"key","code":29,"pressed":false}{"type":"key","code":42,"pressed":true}{"type":"key","code":30,"pressed":true}{"type":"key","code":30,"pressed":false}{"type":"key","code":42,"pressed":false}'
[ "$keys" = "$want" ]; check "key chords reach the box as the exact sequence" $?
cmp -s "$work/got.png" "$work/shot-1.png"; check "the stored shot is byte-equal to what the box sent" $?

# 2. The right password.
printf 'open sesame\n' >"$work/pw"
start_box --password-file "$work/pw"
run_tool "$@" --host 127.0.0.1 --port "$PORT" --pin "$PIN" --password-file "$work/pw" --seconds 2
rc=$?
end_box
check "login with the right password (exit $rc)" "$rc"
grep -q '^WELCOME ' "$work/tool.out" && grep -q '^PICTURE ' "$work/tool.out"; check "login with password: welcome and pictures" $?
grep -q '"password":"(redacted)"' "$work/rec.jsonl"; check "the hello carried a password" $?

# 3..6. Ways the link ends, each with its reason.
printf 'not it\n' >"$work/badpw"
ends=(
    "--password-file $work/pw|--password-file $work/badpw|the remote password is wrong"
    "--misbehave wrong-key||the box is not the one pinned (the TLS handshake failed: check --pin)"
    "--misbehave fatal-close||the desktop went away"
    "--misbehave bad-header||the box broke the protocol"
)
for row in "${ends[@]}"; do
    IFS='|' read -r boxargs toolargs reason <<<"$row"
    # shellcheck disable=SC2086
    start_box $boxargs
    # shellcheck disable=SC2086
    run_tool "$@" --host 127.0.0.1 --port "$PORT" --pin "$PIN" $toolargs --seconds 15
    rc=$?
    end_box
    grep -qxF "CLOSED \"$reason\"" "$work/tool.out"; check "${boxargs:-plain box}: \"$reason\"" $?
    # Nothing after it: no note about a "bye" the closed channel refused.
    [ "$(tail -n 1 "$work/tool.out")" = "CLOSED \"$reason\"" ]; check "${boxargs:-plain box}: the reason is the last line" $?
    [ "$rc" -eq 2 ]; check "${boxargs:-plain box}: exit 2" $?
done

# 7. The same with steps: the steps' own report of the end is the last line.
start_box --misbehave fatal-close
run_tool "$@" --host 127.0.0.1 --port "$PORT" --pin "$PIN" --steps "wait:100 key:a"
rc=$?
end_box
[ "$(tail -n 1 "$work/tool.out")" = "dizureruz: --test: the link: the desktop went away" ]
check "steps, fatal-close: the reason is the last line" $?
[ "$rc" -eq 2 ]; check "steps, fatal-close: exit 2" $?

# 8. Steps against a box that welcomes and never streams: one line, exit 2.
start_box --misbehave no-pictures
run_tool "$@" --host 127.0.0.1 --port "$PORT" --pin "$PIN" --steps "key:a"
rc=$?
end_box
[ "$(grep -c . "$work/tool.out")" -eq 2 ] && [ "$(tail -n 1 "$work/tool.out")" = "kav_yd_headless: no picture came 8 s after the welcome" ]
check "steps, no-pictures: ends after the time-out with one line" $?
[ "$rc" -eq 2 ]; check "steps, no-pictures: exit 2" $?
exit "$failed"
