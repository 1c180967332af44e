#!/bin/bash
# Makes the key, certificate, chain and CRL files of the certificate tests
# with the stock openssl command and python3's `cryptography`, and records
# what those tools say about them (pins, exports, `openssl verify` verdicts,
# decoded fields). The output is committed under tests/data/x509 so builds
# without the tools (Windows under wine) read the same files and answers.
#
#   tools/x509-fixtures/make-x509-fixtures.sh [output-dir]
#
# Keys already committed under keys/ and certs/ are kept (requests in the
# fuzz corpus and the TLS tests were made with them); every other key is
# random, so each run gives new certificates and lists, and the tests read
# whatever the last run committed. Verdicts are taken at the fixed moment
# VERIFY_AT. The chain and CRL that the benchmark and the CRL fuzz target
# embed are written as a header beside the files (KavX509ChainFixture.h).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:-$top/tests/data/x509}
VERIFY_AT=1906502400   # 2030-06-01 00:00:00 UTC

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/keys" "$out/certs" "$work/kept"
for k in "$out"/keys/*.key.pem "$out"/certs/*.key.pem; do
    if [ -f "$k" ]; then cp "$k" "$work/kept/$(basename "$k" .key.pem).key"; fi
done
find "$out/keys" "$out/certs" -type f ! -name '*.key.pem' -delete

cd "$work"

# ---- keys ----
genkey() {  # name algorithm-options...
    local name=$1
    shift
    if [ -f "kept/$name.key" ]; then
        cp "kept/$name.key" "$name.key"
    else
        openssl genpkey "$@" -out "$name.key" 2>/dev/null
    fi
}
genkey rsa2048 -algorithm RSA -pkeyopt rsa_keygen_bits:2048
genkey rsa3072 -algorithm RSA -pkeyopt rsa_keygen_bits:3072
genkey rsa1024 -algorithm RSA -pkeyopt rsa_keygen_bits:1024
genkey p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
genkey p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
genkey ed25519 -algorithm ED25519
genkey root -algorithm RSA -pkeyopt rsa_keygen_bits:2048
genkey int -algorithm EC -pkeyopt ec_paramgen_curve:P-256
genkey rogue -algorithm EC -pkeyopt ec_paramgen_curve:P-256
genkey int2 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
genkey notca -algorithm EC -pkeyopt ec_paramgen_curve:P-256
genkey other -algorithm EC -pkeyopt ec_paramgen_curve:P-256
genkey leafrev -algorithm EC -pkeyopt ec_paramgen_curve:P-256
genkey leafmisc -algorithm EC -pkeyopt ec_paramgen_curve:P-256
# CAs of the chains that must not validate (one fault each)
for k in boxroot rootlen0 intlen0 intnoks intnocrl intexp intnew rootexp rootv1; do
    genkey "$k" -algorithm EC -pkeyopt ec_paramgen_curve:P-256
done

printf 'The box is authenticated by the SHA-256 of its key.\n' > message.txt
cp message.txt "$out/keys/message.txt"
for k in rsa2048 rsa3072 p256 p384 ed25519; do
    cp "$k.key" "$out/keys/$k.key.pem"
    openssl pkcs8 -topk8 -nocrypt -in "$k.key" -outform DER -out "$out/keys/$k.pkcs8.der"
    openssl pkey -in "$k.key" -pubout -out "$out/keys/$k.pub.pem"
    openssl pkey -in "$k.key" -pubout -outform DER -out "$out/keys/$k.pub.der"
    openssl pkey -pubin -in "$out/keys/$k.pub.pem" -outform DER | sha256sum | cut -d' ' -f1 > "$out/keys/$k.pin"
    if [ "$k" = ed25519 ]; then
        openssl pkeyutl -sign -rawin -inkey "$k.key" -in message.txt -out "$out/keys/$k.sig"
    else
        openssl dgst -sha256 -sign "$k.key" -out "$out/keys/$k.sig" message.txt
    fi
done

# ---- certificate authorities ----
cat > ext.cnf <<'EOF'
[root_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca_len0]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ca_open]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[root_len0]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca_no_cert_sign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ca_no_crl_sign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[box_self]
basicConstraints = critical,CA:FALSE
subjectAltName = DNS:box.example
subjectKeyIdentifier = hash
[leaf_v1_issuer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectAltName = DNS:v1root.box.example
[leaf_victim]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:victim.example
authorityKeyIdentifier = keyid
[not_ca]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = @san
certificatePolicies = 1.3.6.1.4.1.55555.1.1
crlDistributionPoints = URI:http://crl.example/int.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/int.crt
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_client]
basicConstraints = CA:FALSE
keyUsage = critical,keyEncipherment
extendedKeyUsage = clientAuth
subjectAltName = DNS:box.example
authorityKeyIdentifier = keyid
[leaf_crit]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectAltName = DNS:box.example
authorityKeyIdentifier = keyid
1.3.6.1.4.1.55555.9 = critical,DER:05:00
[san]
DNS.1 = box.example
DNS.2 = *.wild.example
IP.1 = 192.0.2.7
IP.2 = ::1
email.1 = ops@box.example
URI.1 = https://box.example/console
[crl_ext]
authorityKeyIdentifier = keyid:always
EOF

# One database per issuing CA, so `openssl ca` can issue, revoke and list.
mkca() {  # name
    mkdir -p "db-$1"
    : > "db-$1/index.txt"
    echo 1000 > "db-$1/serial"
    echo 01 > "db-$1/crlnumber"
    cat > "ca-$1.cnf" <<EOF
[ca]
default_ca = this_ca
[this_ca]
dir = $work/db-$1
database = \$dir/index.txt
serial = \$dir/serial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir
certificate = $work/$1.crt
private_key = $work/$1.key
default_md = sha256
policy = any_policy
unique_subject = no
copy_extensions = none
crl_extensions = crl_ext
default_crl_days = 36500
[any_policy]
commonName = supplied
organizationName = optional
organizationalUnitName = optional
countryName = optional
stateOrProvinceName = optional
localityName = optional
emailAddress = optional
EOF
    cat ext.cnf >> "ca-$1.cnf"
}

csr() {  # key subject
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
}

# ca_cert issuer key subject section start end: a CA certificate key.crt
# issued by `openssl ca`, with its own database to issue from in turn.
ca_cert() {
    csr "$2" "$3"
    openssl ca -batch -config "ca-$1.cnf" -in "$2.csr" -out "$2.crt" -extensions "$4" \
        -startdate "$5" -enddate "$6" -notext 2>/dev/null
    mkca "$2"
}

# ca_sign issuer key out section start end [md]
ca_sign() {
    local md=${7:-sha256}
    csr "$2" "$8"
    openssl ca -batch -config "ca-$1.cnf" -in "$2.csr" -out "$3.crt" -extensions "$4" \
        -startdate "$5" -enddate "$6" -md "$md" -notext 2>/dev/null
}

# self_signed key subject section out: `openssl req -x509`, valid a hundred
# years from today, with the extensions of one section of ext.cnf.
self_signed() {
    openssl req -x509 -new -key "$1" -sha256 -days 36500 -subj "$2" -extensions "$3" \
        -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat ext.cnf) -out "$4" 2>/dev/null
}

self_signed root.key "/C=DE/O=Kav Test/CN=Kav Test Root" root_ext root.crt
mkca root

ca_cert root int "/C=DE/O=Kav Test/OU=Issuing/CN=Kav Test Issuing CA" ca_len0 250101000000Z 20450101000000Z

# A rogue CA that copies the issuing CA's name but has its own key.
self_signed rogue.key "/C=DE/O=Kav Test/OU=Issuing/CN=Kav Test Issuing CA" ca_open rogue.crt
mkca rogue

# Below the path-length-0 CA: another CA, which may issue nothing that validates.
ca_cert int int2 "/C=DE/O=Kav Test/CN=Kav Test Second Level CA" ca_open 250101000000Z 20450101000000Z

ca_cert root notca "/C=DE/O=Kav Test/CN=Kav Test Not A CA" not_ca 250101000000Z 20450101000000Z

# A separate root that issued nothing here.
self_signed other.key "/CN=Kav Unrelated Root" root_ext other.crt

# ---- chains with one fault each: the roots and CAs that may not issue ----
# A self-signed certificate for box.example that is no CA: trusted as a
# root, it must not vouch for a leaf of another name made with its key.
self_signed boxroot.key "/CN=box.example" box_self boxroot.crt
mkca boxroot

# A root with path length 0 above a CA (which may then issue nothing).
self_signed rootlen0.key "/C=DE/O=Kav Test/CN=Kav Test Len0 Root" root_len0 rootlen0.crt
mkca rootlen0
ca_cert rootlen0 intlen0 "/C=DE/O=Kav Test/CN=Kav Test Below Len0 CA" ca_open 250101000000Z 20450101000000Z

# Below the root: CAs without keyCertSign or cRLSign, and CAs outside their
# validity at VERIFY_AT.
ca_cert root intnoks "/C=DE/O=Kav Test/CN=Kav Test No CertSign CA" ca_no_cert_sign 250101000000Z 20450101000000Z
ca_cert root intnocrl "/C=DE/O=Kav Test/CN=Kav Test No CRLSign CA" ca_no_crl_sign 250101000000Z 20450101000000Z
ca_cert root intexp "/C=DE/O=Kav Test/CN=Kav Test Expired CA" ca_open 250101000000Z 290101000000Z
ca_cert root intnew "/C=DE/O=Kav Test/CN=Kav Test Future CA" ca_open 310101000000Z 20450101000000Z

# A root that expired before VERIFY_AT.
csr rootexp "/C=DE/O=Kav Test/CN=Kav Test Expired Root"
mkca rootexp
openssl ca -batch -selfsign -config ca-rootexp.cnf -keyfile rootexp.key -in rootexp.csr -out rootexp.crt \
    -extensions root_ext -startdate 250101000000Z -enddate 290101000000Z -notext 2>/dev/null

# A version 1 root (no extensions at all), trusted only where a caller asks.
csr rootv1 "/C=DE/O=Kav Test/CN=Kav Test V1 Root"
openssl x509 -req -in rootv1.csr -signkey rootv1.key -days 36500 -sha256 -out rootv1.crt 2>/dev/null

# The issuing CA's key under another CA's name, to sign a list that names
# the wrong issuer.
self_signed int.key "/CN=Kav Unrelated Root" ca_open intalias.pem
mkca intalias
sed -i "s#^certificate = .*#certificate = $work/intalias.pem#; s#^private_key = .*#private_key = $work/int.key#" \
    ca-intalias.cnf

# ---- leaves ----
LEAF_SUBJ="/C=DE/ST=Berlin/L=Berlin/O=Kav Test/OU=Boxes/CN=box.example/emailAddress=ops@box.example"
ca_sign int rsa2048 leaf-rsa2048 leaf 250101000000Z 20450101000000Z sha256 "$LEAF_SUBJ"
ca_sign int p256 leaf-p256 leaf 250101000000Z 20450101000000Z sha256 "/CN=p256.box.example"
ca_sign int p384 leaf-p384 leaf 250101000000Z 20450101000000Z sha384 "/CN=p384.box.example"
ca_sign int ed25519 leaf-ed25519 leaf 250101000000Z 20450101000000Z sha256 "/CN=ed25519.box.example"
ca_sign int leafmisc leaf-expired leaf 250101000000Z 300101000000Z sha256 "/CN=expired.box.example"
ca_sign int leafmisc leaf-notyet leaf 310101000000Z 20450101000000Z sha256 "/CN=notyet.box.example"
ca_sign int leafmisc leaf-endsnow leaf 250101000000Z 300601000000Z sha256 "/CN=endsnow.box.example"
ca_sign rogue leafmisc leaf-rogue leaf 250101000000Z 20450101000000Z sha256 "/CN=rogue.box.example"
ca_sign int2 leafmisc leaf-deep leaf 250101000000Z 20450101000000Z sha256 "/CN=deep.box.example"
ca_sign notca leafmisc leaf-notca leaf 250101000000Z 20450101000000Z sha256 "/CN=notca.box.example"
ca_sign int leafmisc leaf-client leaf_client 250101000000Z 20450101000000Z sha256 "/CN=client.box.example"
ca_sign int leafmisc leaf-critical leaf_crit 250101000000Z 20450101000000Z sha256 "/CN=critical.box.example"
ca_sign int rsa1024 leaf-rsa1024 leaf 250101000000Z 20450101000000Z sha256 "/CN=weak.box.example"
ca_sign int leafmisc leaf-sha1 leaf 250101000000Z 20450101000000Z sha1 "/CN=sha1.box.example"
ca_sign int leafrev leaf-revoked leaf 250101000000Z 20450101000000Z sha256 "/CN=revoked.box.example"
ca_sign boxroot p256 leaf-victim leaf_victim 250101000000Z 20450101000000Z sha256 "/CN=victim.example"
ca_sign intlen0 p256 leaf-len0 leaf 250101000000Z 20450101000000Z sha256 "/CN=box.example"
ca_sign intnoks leafmisc leaf-noks leaf 250101000000Z 20450101000000Z sha256 "/CN=noks.box.example"
ca_sign intnocrl leafmisc leaf-nocrl leaf 250101000000Z 20450101000000Z sha256 "/CN=nocrl.box.example"
ca_sign intexp leafmisc leaf-intexp leaf 250101000000Z 20450101000000Z sha256 "/CN=intexp.box.example"
ca_sign intnew leafmisc leaf-intnew leaf 250101000000Z 20450101000000Z sha256 "/CN=intnew.box.example"
ca_sign rootexp leafmisc leaf-rootexp leaf 250101000000Z 20450101000000Z sha256 "/CN=rootexp.box.example"
csr leafmisc "/CN=v1root.box.example"
openssl x509 -req -in leafmisc.csr -CA rootv1.crt -CAkey rootv1.key -set_serial 0x7004 -days 36500 -sha256 \
    -extfile ext.cnf -extensions leaf_v1_issuer -out leaf-v1root.crt 2>/dev/null

# `openssl x509 -req`: an RSASSA-PSS leaf signed by the root, and an MD5 one.
csr p256 "/CN=pss.box.example"
openssl x509 -req -in p256.csr -CA root.crt -CAkey root.key -set_serial 0x7001 -days 36500 -sha256 \
    -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1 -extfile ext.cnf -extensions leaf \
    -out leaf-pss.crt 2>/dev/null
openssl x509 -req -in p256.csr -CA root.crt -CAkey root.key -set_serial 0x7002 -days 36500 -md5 \
    -extfile ext.cnf -extensions leaf -out leaf-md5.crt 2>/dev/null || true

# Self-signed leaves (req -x509) that are their own trust anchor.
for k in p384 ed25519; do
    openssl req -x509 -new -key "$k.key" -days 36500 -subj "/CN=self-$k.example" \
        -addext "subjectAltName=DNS:self-$k.example" -out "self-$k.crt" 2>/dev/null
done

# Unique identifiers: no tool writes them, so the certificate is put
# together here and signed by the issuing CA's key.
python3 - "$work" <<'EOF'
import sys, datetime
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
work = sys.argv[1]
def der(tag, body):
    n = len(body)
    if n < 128: l = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, 'big'); l = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + l + body
seq = lambda *xs: der(0x30, b''.join(xs))
ca = x509.load_pem_x509_certificate(open(f'{work}/int.crt', 'rb').read())
cakey = serialization.load_pem_private_key(open(f'{work}/int.key', 'rb').read(), None)
leafkey = serialization.load_pem_private_key(open(f'{work}/leafmisc.key', 'rb').read(), None)
spki = leafkey.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
ski = ca.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
alg = seq(der(0x06, bytes.fromhex('2a8648ce3d040302')))
name = seq(der(0x31, seq(der(0x06, bytes.fromhex('550403')), der(0x0c, b'uid.box.example'))))
issuer = ca.subject.public_bytes()
validity = seq(der(0x17, b'250101000000Z'), der(0x18, b'20450101000000Z'))
san = seq(der(0x06, bytes.fromhex('551d11')), der(0x04, seq(der(0x82, b'uid.box.example'))))
aki = seq(der(0x06, bytes.fromhex('551d23')), der(0x04, seq(der(0x80, ski))))
exts = der(0xa3, seq(san, aki))
tbs = seq(der(0xa0, der(0x02, b'\x02')), der(0x02, bytes.fromhex('7003')), alg, issuer, validity, name, spki,
          der(0x81, b'\x00\x01\x02\x03'), der(0x82, b'\x00\x0a\x0b'), exts)
sig = cakey.sign(tbs, ec.ECDSA(hashes.SHA256()))
open(f'{work}/leaf-uid.crt', 'wb').write(seq(tbs, alg, der(0x03, b'\x00' + sig)))
EOF

# ---- revocation ----
openssl ca -batch -config ca-int.cnf -revoke leaf-revoked.crt -crl_reason keyCompromise 2>/dev/null
openssl ca -batch -config ca-int.cnf -gencrl -crldays 36500 -out int.crl 2>/dev/null
openssl crl -in int.crl -outform DER -out "$out/certs/int.crl.der"
# An empty CRL of the root, so a chain can be checked against both levels.
openssl ca -batch -config ca-root.cnf -gencrl -crldays 36500 -out root.crl 2>/dev/null
openssl crl -in root.crl -outform DER -out "$out/certs/root.crl.der"
# Lists that must not be trusted: one naming another CA as its issuer (made
# with the issuing CA's key), one from a CA without cRLSign, one whose
# thisUpdate lies a year after VERIFY_AT.
openssl ca -batch -config ca-intalias.cnf -gencrl -crldays 36500 -out int-othername.crl 2>/dev/null
openssl ca -batch -config ca-intnocrl.cnf -gencrl -crldays 36500 -out intnocrl.crl 2>/dev/null
openssl ca -batch -config ca-int.cnf -gencrl -crl_lastupdate 310601000000Z -crl_nextupdate 20450101000000Z \
    -out int-future.crl 2>/dev/null
for c in int-othername intnocrl int-future; do
    openssl crl -in "$c.crl" -outform DER -out "$out/certs/$c.crl.der"
done

for c in *.crt; do
    if head -c 10 "$c" | grep -q -- '-----'; then
        openssl x509 -in "$c" -outform DER -out "$out/certs/${c%.crt}.der"
    else
        cp "$c" "$out/certs/${c%.crt}.der"
    fi
done
for k in int root; do cp "$k.key" "$out/certs/$k.key.pem"; done

# ---- what openssl verify says ----
# name|leaf|untrusted|trusted|crls|purpose|hostname; the CRLs, when given, are
# required for every certificate of the chain (-crl_check_all). The table
# adds openssl's error numbers (0 for OK).
cat > cases.txt <<'EOF'
rsa2048 leaf|leaf-rsa2048|int|root||sslserver|box.example
p256 leaf|leaf-p256|int|root||sslserver|
p384 leaf|leaf-p384|int|root||sslserver|
ed25519 leaf|leaf-ed25519|int|root||sslserver|
intermediates missing|leaf-p256||root|||
wrong root|leaf-p256|int|other|||
expired leaf|leaf-expired|int|root|||
not yet valid leaf|leaf-notyet|int|root|||
wrong issuer key|leaf-rogue|int|root|||
path length exceeded|leaf-deep|int2,int|root|||
issuer not a CA|leaf-notca|notca|root|||
hostname mismatch|leaf-rsa2048|int|root|||other.example
wildcard hostname|leaf-rsa2048|int|root|||a.wild.example
wildcard too deep|leaf-rsa2048|int|root|||a.b.wild.example
ip address hostname|leaf-rsa2048|int|root|||192.0.2.7
client-only leaf as server|leaf-client|int|root||sslserver|
revoked leaf|leaf-revoked|int|root|int.crl,root.crl||
good leaf with a CRL|leaf-p256|int|root|int.crl,root.crl||
CRL names another CA|leaf-p256|int|root|int-othername.crl,root.crl||
CRL issuer without cRLSign|leaf-nocrl|intnocrl|root|intnocrl.crl,root.crl||
CRL not yet current|leaf-p256|int|root|int-future.crl,root.crl||
root not a CA|leaf-victim||boxroot||sslserver|victim.example
self-signed non-CA as its own anchor|boxroot||boxroot|||box.example
root path length exceeded|leaf-len0|intlen0|rootlen0||sslserver|box.example
intermediate without keyCertSign|leaf-noks|intnoks|root|||
expired intermediate|leaf-intexp|intexp|root|||
not yet valid intermediate|leaf-intnew|intnew|root|||
expired root|leaf-rootexp||rootexp|||
critical unknown extension|leaf-critical|int|root|||
unique identifiers|leaf-uid|int|root|||uid.box.example
RSA-1024 leaf|leaf-rsa1024|int|root|||
SHA-1 signature|leaf-sha1|int|root|||
MD5 signature|leaf-md5||root|||
RSASSA-PSS signature|leaf-pss||root||sslserver|box.example
self-signed P-384 anchor|self-p384||self-p384|||self-p384.example
self-signed Ed25519 anchor|self-ed25519||self-ed25519|||
EOF
: > "$out/verdicts.txt"
while IFS='|' read -r name leaf untrusted trusted crl purpose host; do
    [ -f "$leaf.crt" ] || continue
    args=(-attime "$VERIFY_AT" -auth_level 2)
    cat /dev/null > trust.pem
    for t in ${trusted//,/ }; do cat "$t.crt" >> trust.pem; done
    args+=(-CAfile trust.pem)
    if [ -n "$untrusted" ]; then
        cat /dev/null > chain.pem
        for u in ${untrusted//,/ }; do cat "$u.crt" >> chain.pem; done
        args+=(-untrusted chain.pem)
    fi
    if [ -n "$crl" ]; then
        cat /dev/null > crls.pem
        for c in ${crl//,/ }; do cat "$c" >> crls.pem; done
        args+=(-crl_check_all -CRLfile crls.pem)
    fi
    [ -n "$purpose" ] && args+=(-purpose "$purpose")
    if [[ "$host" =~ ^[0-9.]+$ || "$host" == *:* ]]; then
        args+=(-verify_ip "$host")
    elif [ -n "$host" ]; then
        args+=(-verify_hostname "$host")
    fi
    if text=$(openssl verify "${args[@]}" "$leaf.crt" 2>&1); then
        code=0
    else
        # every fault openssl names, in its order (it goes on after the first)
        code=$(printf '%s\n' "$text" | sed -n 's/^error \([0-9]*\) .*/\1/p' | paste -sd, -)
        [ -n "$code" ] || code=-1
    fi
    printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$name" "$leaf" "$untrusted" "$trusted" "$crl" "$purpose" "$host" "$code" \
        >> "$out/verdicts.txt"
done < cases.txt

# ---- the chain and CRL the benchmark and the CRL fuzz target embed ----
python3 - "$out/certs" > "$out/KavX509ChainFixture.h" <<'EOF'
import sys
folder = sys.argv[1]
print("// tests/data/x509/KavX509ChainFixture.h, written by tools/x509-fixtures/make-x509-fixtures.sh")
print("#pragma once")
print("// The fixtures' three-level chain (RSA-2048 root, P-256 issuing CA, RSA-2048")
print("// leaf for box.example) and the issuing CA's CRL, for programs that do not")
print("// read the files at run time. All are valid at kVerifyAt.")
print("#include <cstdint>\n\nnamespace kav_x509_fixture {\n")
print("inline constexpr int64_t kVerifyAt = 1906502400;  // 2030-06-01 00:00:00 UTC")
for var, name in (("kRoot", "root.der"), ("kIssuingCa", "int.der"), ("kLeafRsa2048", "leaf-rsa2048.der"),
                  ("kIssuingCaCrl", "int.crl.der")):
    data = open(f"{folder}/{name}", "rb").read()
    print(f"\n// certs/{name}\ninline constexpr uint8_t {var}[] = {{")
    for i in range(0, len(data), 16):
        print("    " + " ".join(f"0x{b:02x}," for b in data[i:i + 16]))
    print("};")
print("\n}  // namespace kav_x509_fixture")
EOF
# The CRL fuzz target's seeds are lists of the CA it embeds.
if [ "$out" = "$top/tests/data/x509" ]; then
    cp "$out/certs/int.crl.der" "$out/certs/root.crl.der" "$top/fuzz/kavCCoreLib/sec/corpus/crl_parser/"
fi

# ---- decoded fields, as python3's cryptography reads them ----
python3 "$here/x509_fields.py" "$out/certs" "$top/../shared/testdata/tls" > "$out/fields.txt"
echo "fixtures written to $out"
