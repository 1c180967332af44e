#!/usr/bin/env python3
"""What `openssl verify` says today about each chain of the certificate
verdict table (tests/data/x509/verdicts.txt), on the committed files: one
line per row, the row's name as hexadecimal and the error numbers openssl
names, in its order, joined by commas ("0" for OK). The chain validator's
test compares its verdicts with these, on the host and under wine."""
import base64
import os
import re
import subprocess
import sys
import tempfile

VERIFY_AT = 1906502400  # 2030-06-01 00:00:00 UTC, the generator's moment

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
data = os.path.join(top, "tests", "data", "x509")


def pem(names, path):
    out = []
    for n in names:
        der = open(os.path.join(data, "certs", n + ".der"), "rb").read()
        label = "X509 CRL" if n.endswith(".crl") else "CERTIFICATE"
        body = base64.b64encode(der).decode()
        out.append(f"-----BEGIN {label}-----\n" + "\n".join(body[i:i + 64] for i in range(0, len(body), 64)) +
                   f"\n-----END {label}-----\n")
    with open(path, "w") as f:
        f.write("".join(out))
    return path


def split(field):
    return [x for x in field.split(",") if x]


def verdict(row, folder):
    name, leaf, untrusted, trusted, crls, purpose, host = row[:7]
    args = ["openssl", "verify", "-attime", str(VERIFY_AT), "-auth_level", "2",
            "-CAfile", pem(split(trusted), os.path.join(folder, "trust.pem"))]
    if untrusted:
        args += ["-untrusted", pem(split(untrusted), os.path.join(folder, "chain.pem"))]
    if crls:
        args += ["-crl_check_all", "-CRLfile", pem(split(crls), os.path.join(folder, "crls.pem"))]
    if purpose:
        args += ["-purpose", purpose]
    if host:
        ip = re.fullmatch(r"[0-9.]+", host) is not None or ":" in host
        args += ["-verify_ip" if ip else "-verify_hostname", host]
    args.append(pem([leaf], os.path.join(folder, "leaf.pem")))
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    codes = re.findall(r"^error (\d+) ", run.stdout, re.MULTILINE)
    if run.returncode == 0 and not codes:
        return "0"
    return ",".join(codes) or "-1"


def main():
    with open(os.path.join(data, "verdicts.txt")) as f:
        rows = [line.rstrip("\n").split("|") for line in f if line.strip()]
    for row in rows:
        if len(row) != 8:
            sys.exit("verdicts.txt: a row without 8 fields: %r" % row)
        with tempfile.TemporaryDirectory() as folder:
            print(row[0].encode().hex(), verdict(row, folder))


main()
