#!/bin/sh
# Runs the crypto benchmarks and `openssl speed` on the same record size and
# prints our throughput as a fraction of OpenSSL's. Build first: make bench.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bench=${BENCH:-$here/../../../build/host-release/bench/bench_crypto}
secs=${SECONDS_PER_TEST:-2}

ours=$("$bench" --benchmark_format=csv 2>/dev/null | tail -n +2)

# bytes_per_second for a benchmark name (CSV column 6), items per second (7)
# for the operations counted per call.
ours_bps() { echo "$ours" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", $6 }'; }
ours_ops() { echo "$ours" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", 1e9 / $4 }'; }

# openssl speed reports 1000s of bytes per second for the 16384-byte column.
ssl_bps() {
    openssl speed -seconds "$secs" -bytes 16384 -evp "$1" 2>/dev/null |
        awk -v a="$2" '$1 == a { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 }'
}
# Signatures and key agreement: operations per second.
# $1 the algorithm, $2 the text of its result line, $3 the column from the end.
ssl_ops() {
    openssl speed -seconds "$secs" "$1" 2>/dev/null |
        awk -v col="$3" -v a="$2" 'index($0, a) && $NF ~ /^[0-9.]+$/ { v = $(NF - col) } END { printf "%.0f", v }'
}

ratio() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { if (b > 0) printf "%-28s ours %14.0f  openssl %14.0f  ratio %.2f\n", n, a, b, a / b }'; }

ratio "SHA-256 16 KiB (B/s)" "$(ours_bps BM_Sha256_16KiB)" "$(ssl_bps sha256 sha256)"
ratio "SHA-512 16 KiB (B/s)" "$(ours_bps BM_Sha512_16KiB)" "$(ssl_bps sha512 sha512)"
ratio "SHA-1 16 KiB (B/s)" "$(ours_bps BM_Sha1_16KiB)" "$(ssl_bps sha1 sha1)"
hmac=$(openssl speed -seconds "$secs" -bytes 16384 -hmac sha256 2>/dev/null |
    awk '$1 ~ /^hmac/ { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 }')
ratio "HMAC-SHA-256 16 KiB (B/s)" "$(ours_bps BM_HmacSha256_16KiB)" "$hmac"
if echo "$ours" | grep -q BM_AesGcm128_Seal_16KiB; then
    ratio "AES-128-GCM 16 KiB (B/s)" "$(ours_bps BM_AesGcm128_Seal_16KiB)" "$(ssl_bps aes-128-gcm AES-128-GCM)"
fi
if echo "$ours" | grep -q BM_ChaCha20Poly1305_Seal_16KiB; then
    ratio "ChaCha20-Poly1305 16 KiB (B/s)" "$(ours_bps BM_ChaCha20Poly1305_Seal_16KiB)" \
        "$(ssl_bps chacha20-poly1305 ChaCha20-Poly1305)"
fi
if echo "$ours" | grep -q BM_X25519_Shared; then
    ratio "X25519 (op/s)" "$(ours_ops BM_X25519_Shared)" "$(ssl_ops ecdhx25519 '(X25519)' 0)"
    ed=$(openssl speed -seconds "$secs" ed25519 2>/dev/null | grep '(Ed25519)' || true)
    ratio "Ed25519 sign (op/s)" "$(ours_ops BM_Ed25519_Sign)" "$(echo "$ed" | awk '{ printf "%.0f", $(NF - 1) }')"
    ratio "Ed25519 verify (op/s)" "$(ours_ops BM_Ed25519_Verify)" "$(echo "$ed" | awk '{ printf "%.0f", $NF }')"
fi
