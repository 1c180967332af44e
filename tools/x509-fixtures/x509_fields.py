#!/usr/bin/env python3
# Prints the fields of certificates as python3's `cryptography` decodes them,
# in the line form the certificate tests read:
#   cert <file name>
#   <field> <value>          (lists: one line per item; absent: no line)
# followed by a blank line. Arguments: folders holding *.der or *.pem files.
import base64
import hashlib
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.x509.oid import NameOID, AuthorityInformationAccessOID

NAME_FIELDS = [
    ("cn", NameOID.COMMON_NAME),
    ("o", NameOID.ORGANIZATION_NAME),
    ("ou", NameOID.ORGANIZATIONAL_UNIT_NAME),
    ("c", NameOID.COUNTRY_NAME),
    ("st", NameOID.STATE_OR_PROVINCE_NAME),
    ("l", NameOID.LOCALITY_NAME),
    ("email", NameOID.EMAIL_ADDRESS),
]
KU_BITS = ["digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
           "key_agreement", "key_cert_sign", "crl_sign"]


def ext(cert, cls):
    try:
        return cert.extensions.get_extension_for_class(cls)
    except x509.ExtensionNotFound:
        return None


def outer_length(der):
    """Bytes of the first DER element (identifier, length, content)."""
    first = der[1]
    if first < 0x80:
        return 2 + first
    n = first & 0x7F
    return 2 + n + int.from_bytes(der[2:2 + n], "big")


def describe(path, name):
    data = open(path, "rb").read()
    if data.startswith(b"-----"):
        body = data.split(b"-----")[2]
        data = base64.b64decode(b"".join(body.split()))
    if len(data) > outer_length(data):
        # Trailing bytes: the file is refused as it is; its certificate is
        # described under the name with ":trimmed".
        data = data[:outer_length(data)]
        name += ":trimmed"
    cert = x509.load_der_x509_certificate(data)
    lines = [f"cert {name}"]
    serial = cert.serial_number
    lines.append("serial " + serial.to_bytes(max(1, (serial.bit_length() + 7) // 8), "big").hex())
    for prefix, nm in (("subject", cert.subject), ("issuer", cert.issuer)):
        for key, oid in NAME_FIELDS:
            attrs = nm.get_attributes_for_oid(oid)
            if attrs:
                lines.append(f"{prefix}.{key} {attrs[0].value}")
    lines.append(f"not_before {int(cert.not_valid_before_utc.timestamp())}")
    lines.append(f"not_after {int(cert.not_valid_after_utc.timestamp())}")
    lines.append(f"signature_oid {cert.signature_algorithm_oid.dotted_string}")
    spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    lines.append("spki_sha256 " + hashlib.sha256(spki).hexdigest())
    lines.append("tbs_sha256 " + hashlib.sha256(cert.tbs_certificate_bytes).hexdigest())
    lines.append("signature_sha256 " + hashlib.sha256(cert.signature).hexdigest())
    bc = ext(cert, x509.BasicConstraints)
    lines.append(f"is_ca {1 if bc is not None and bc.value.ca else 0}")
    lines.append(f"path_len {bc.value.path_length if bc is not None and bc.value.path_length is not None else -1}")
    ku = ext(cert, x509.KeyUsage)
    if ku is not None:
        bits = 0
        for i, attr in enumerate(KU_BITS):
            if getattr(ku.value, attr):
                bits |= 1 << i
        if ku.value.key_agreement:
            if ku.value.encipher_only:
                bits |= 1 << 7
            if ku.value.decipher_only:
                bits |= 1 << 8
        lines.append(f"key_usage {bits}")
    eku = ext(cert, x509.ExtendedKeyUsage)
    if eku is not None:
        lines += [f"eku {o.dotted_string}" for o in eku.value]
        lines.append(f"eku_critical {1 if eku.critical else 0}")
    pol = ext(cert, x509.CertificatePolicies)
    if pol is not None:
        lines += [f"policy {p.policy_identifier.dotted_string}" for p in pol.value]
    san = ext(cert, x509.SubjectAlternativeName)
    if san is not None:
        lines += [f"san_email {v}" for v in san.value.get_values_for_type(x509.RFC822Name)]
        lines += [f"san_uri {v}" for v in san.value.get_values_for_type(x509.UniformResourceIdentifier)]
    dp = ext(cert, x509.CRLDistributionPoints)
    if dp is not None:
        for point in dp.value:
            for n in point.full_name or []:
                if isinstance(n, x509.UniformResourceIdentifier):
                    lines.append(f"crl_dp {n.value}")
    aia = ext(cert, x509.AuthorityInformationAccess)
    if aia is not None:
        for d in aia.value:
            if isinstance(d.access_location, x509.UniformResourceIdentifier):
                if d.access_method == AuthorityInformationAccessOID.OCSP:
                    lines.append(f"ocsp {d.access_location.value}")
                elif d.access_method == AuthorityInformationAccessOID.CA_ISSUERS:
                    lines.append(f"ca_issuer {d.access_location.value}")
    return "\n".join(lines) + "\n"


def main():
    for folder in sys.argv[1:]:
        for name in sorted(os.listdir(folder)):
            if not (name.endswith(".der") or name.endswith("certificate.pem") or
                    name.endswith("certificate_client_auth.pem")) or name.endswith(".crl.der"):
                continue
            try:
                text = describe(os.path.join(folder, name), name)
            except Exception as exc:  # a file cryptography refuses is left out
                print(f"# {name}: {exc}", file=sys.stderr)
                continue
            print(text)


main()
