#!/bin/sh
# Runs the public-key benchmarks and `openssl speed` for the same operations
# and prints our operations per second as a fraction of OpenSSL's. Build
# first: make bench.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bench=${BENCH:-$here/../../../build/host-release/bench/bench_public_key}
secs=${SECONDS_PER_TEST:-3}

ours=$("$bench" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null | tail -n +2)
# Operations per second from the CSV's real time per iteration (ns, column 3).
ours_ops() { echo "$ours" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", 1e9 / $3 }'; }

# The last columns of `openssl speed` are operations per second:
# ecdsa and rsa "sign/s verify/s", ecdh "op/s". col counts from the end.
ssl_ops() {
    openssl speed -seconds "$secs" "$1" 2>/dev/null |
        awk -v pat="$2" -v col="$3" '$0 ~ pat && $NF ~ /^[0-9.]+$/ { v = $(NF - col) } END { printf "%.0f", v }'
}

ratio() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { if (b > 0) printf "%-26s ours %10.0f/s  openssl %10.0f/s  ratio %.2f\n", n, a, b, a / b }'; }

ratio "ECDSA P-256 sign" "$(ours_ops BM_EcdsaP256_Sign)" "$(ssl_ops ecdsap256 nistp256 1)"
ratio "ECDSA P-256 verify" "$(ours_ops BM_EcdsaP256_Verify)" "$(ssl_ops ecdsap256 nistp256 0)"
ratio "ECDH P-256" "$(ours_ops BM_EcdhP256_Shared)" "$(ssl_ops ecdhp256 nistp256 0)"
ratio "RSA-2048 sign (v1.5)" "$(ours_ops BM_Rsa2048_Sign)" "$(ssl_ops rsa2048 'rsa 2048' 1)"
ratio "RSA-2048 verify (v1.5)" "$(ours_ops BM_Rsa2048_Verify)" "$(ssl_ops rsa2048 'rsa 2048' 0)"
