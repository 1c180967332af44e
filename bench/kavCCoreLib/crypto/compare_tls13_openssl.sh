#!/bin/sh
# Runs the TLS 1.3 record benchmarks and `openssl speed -evp` on 16 KiB
# records and prints our record layer's throughput as a fraction of the bare
# AEAD in OpenSSL. Build first: cmake --preset host-release && cmake --build
# --preset host-release --target bench_tls13.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bench=${BENCH:-$here/../../../build/host-release/bench/bench_tls13}
secs=${SECONDS_PER_TEST:-2}
ours=$("$bench" --benchmark_format=csv 2>/dev/null | tail -n +2)
ours_bps() { echo "$ours" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", $6 }'; }
ssl_bps() {
    openssl speed -seconds "$secs" -bytes 16384 -evp "$1" 2>/dev/null |
        awk -v a="$1" 'tolower($1) == tolower(a) { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 }'
}
ratio() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { if (b > 0) printf "%-34s ours %12.0f  openssl %12.0f  ratio %.2f\n", n, a, b, a / b }'; }
aes128=$(ssl_bps aes-128-gcm)
aes256=$(ssl_bps aes-256-gcm)
chacha=$(ssl_bps chacha20-poly1305)
ratio "protect AES-128-GCM 16 KiB" "$(ours_bps BM_Tls13Protect_Aes128Gcm_16KiB)" "$aes128"
ratio "unprotect AES-128-GCM 16 KiB" "$(ours_bps BM_Tls13Unprotect_Aes128Gcm_16KiB)" "$aes128"
ratio "protect AES-256-GCM 16 KiB" "$(ours_bps BM_Tls13Protect_Aes256Gcm_16KiB)" "$aes256"
ratio "unprotect AES-256-GCM 16 KiB" "$(ours_bps BM_Tls13Unprotect_Aes256Gcm_16KiB)" "$aes256"
ratio "protect ChaCha20-Poly1305 16 KiB" "$(ours_bps BM_Tls13Protect_ChaCha20Poly1305_16KiB)" "$chacha"
ratio "unprotect ChaCha20-Poly1305 16 KiB" "$(ours_bps BM_Tls13Unprotect_ChaCha20Poly1305_16KiB)" "$chacha"
echo "$ours" | awk -F, '$1 ~ /Handshake/ { printf "%-34s %10.0f handshakes/s\n", $1, 1e6 / $4 }'
