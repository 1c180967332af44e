// tests/kavCCoreLib/crypto/rsa/KavCRsaTestKeys.h
#pragma once
// RSA keys between this library and openssl: PKCS#8 private keys as openssl
// genpkey writes them and SubjectPublicKeyInfo public keys, built and parsed
// with the DER codec.
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"

#include "../ec/KavCEcTestKeys.h"
#include "KavTestSupport.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kavrsa {

typedef std::vector<uint8_t> Bytes;
constexpr const char *kRsaEncryptionOid = "1.2.840.113549.1.1.1";

// A secure destroy serves public and private numbers alike, because the same handle type carries
// d, p and q as well as n and e.
struct BigDel {
    void operator()(KavCMath_BigUnsigned_t *x) const { KavCMath_BigUnsigned_destroySecure(x); }
};
typedef std::unique_ptr<KavCMath_BigUnsigned_t, BigDel> BigPtr;

struct KeyDel {
    void operator()(KavCRsaKeyPair_t *k) const { KavCRsaKeyPair_destroy(k); }
};
typedef std::unique_ptr<KavCRsaKeyPair_t, KeyDel> KeyPtr;

// Null is the failure result here and in bigHex, so a caller has to test the handle before it
// passes get() on.
inline BigPtr big(const Bytes &b) {
    KavCMath_BigUnsigned_t *x = nullptr;
    if (KavCMath_BigUnsigned_createFromBytes(b.data(), b.size(), &x) != KAV_OK) return nullptr;
    return BigPtr(x);
}

inline BigPtr bigHex(const std::string &hex) {
    KavCMath_BigUnsigned_t *x = nullptr;
    if (KavCMath_BigUnsigned_createFromHex(hex.c_str(), &x) != KAV_OK) return nullptr;
    return BigPtr(x);
}

inline Bytes bytesOf(const KavCMath_BigUnsigned_t *x) {
    // The call with no buffer yields the byte count, which sizes the vector for the second call
    // that fills it. A number that reports zero bytes gives an empty vector, which rsaPkcs8 has to
    // handle.
    Bytes b(KavCMath_BigUnsigned_toBytes(x, nullptr, 0));
    KavCMath_BigUnsigned_toBytes(x, b.data(), b.size());
    return b;
}

// One generated 2048-bit key for the whole test program: generation is slow.
inline const KavCRsaKeyPair_t *generatedKey() {
    // The lambda runs once, on first use. A failed generation is kept too, so later calls return
    // the same null and do not try again. The static owns the pair and callers merely borrow it;
    // wrapping it in a KeyPtr would destroy it under the other tests.
    static KavCRsaKeyPair_t *kp = [] {
        KavCRsaKeyPair_t *k = nullptr;
        return KavCRsaKeyPair_generate(2048, &k) == KAV_OK ? k : nullptr;
    }();
    return kp;
}

// The components of RSAPrivateKey (n, e, d, p, q, dP, dQ, qInv).
struct RsaComponents {
    // The order is that of RSAPrivateKey, and the field lists in parseRsaPkcs8, rsaPkcs8 and
    // assembledKey repeat it. A change in one list alone would put values in the wrong fields.
    BigPtr n, e, d, p, q, dP, dQ, qInv;
};

// Fills the fields of out one by one, so after false some of them may be set and others not. The
// version integers are stepped over and their values are not compared.
inline bool parseRsaPkcs8(const Bytes &der, RsaComponents *out) {
    kavec::Reader r(der);
    KavCAsn1Tlv_t tlv;
    if (!r.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !r.next(&tlv, KAV_ASN1_TAG_INTEGER)) return false;
    if (!r.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !r.oid(kRsaEncryptionOid)) return false;
    // The NULL after the OID is left unread. Leaving the algorithm SEQUENCE here is what lets the
    // next read find the OCTET STRING beside it.
    KavCAsn1Decoder_exitConstructed(r.dec);
    if (!r.next(&tlv, KAV_ASN1_TAG_OCTET_STRING)) return false;
    // The private key is a complete DER document inside the OCTET STRING, so it gets its own bytes
    // and a second reader.
    const Bytes inner(tlv.content, tlv.content + tlv.content_len);
    kavec::Reader k(inner);
    if (!k.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !k.next(&tlv, KAV_ASN1_TAG_INTEGER)) return false;
    BigPtr *fields[8] = {&out->n, &out->e, &out->d, &out->p, &out->q, &out->dP, &out->dQ, &out->qInv};
    for (BigPtr *f : fields) {
        KavCMath_BigUnsigned_t *v = nullptr;
        if (!k.next(&tlv, KAV_ASN1_TAG_INTEGER) || KavCAsn1Decoder_readIntegerBigUnsigned(&tlv, &v) != KAV_OK) {
            return false;
        }
        // The handle takes ownership of v and releases what it held before, so one RsaComponents
        // can be filled again.
        f->reset(v);
    }
    return true;
}

// SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING RSAPublicKey { n, e } }
inline Bytes rsaSpki(const KavCMath_BigUnsigned_t *n, const KavCMath_BigUnsigned_t *e) {
    const Bytes nb = bytesOf(n), eb = bytesOf(e);
    KavCAsn1Encoder_t *inner = KavCAsn1Encoder_create();
    KavCAsn1Encoder_beginSequence(inner);
    // The bytes are a bare magnitude. A DER INTEGER is signed, and a modulus whose top bit is set
    // would read as negative without a leading zero byte, hence the unsigned writer.
    KavCAsn1Encoder_writeUnsignedIntegerBytes(inner, nb.data(), nb.size());
    KavCAsn1Encoder_writeUnsignedIntegerBytes(inner, eb.data(), eb.size());
    KavCAsn1Encoder_endSequence(inner);
    // The inner sequence has to be finished first, since the BIT STRING needs its whole encoding
    // and length.
    const Bytes rsaPublicKey = kavec::finish(inner);
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    KavCAsn1Encoder_beginSequence(enc);
    KavCAsn1Encoder_beginSequence(enc);
    KavCAsn1Encoder_writeObjectIdentifier(enc, kRsaEncryptionOid);
    KavCAsn1Encoder_writeNull(enc);
    KavCAsn1Encoder_endSequence(enc);
    KavCAsn1Encoder_writeBitString(enc, rsaPublicKey.data(), rsaPublicKey.size());
    KavCAsn1Encoder_endSequence(enc);
    return kavec::finish(enc);
}

// PrivateKeyInfo { 0, { rsaEncryption, NULL }, OCTET STRING RSAPrivateKey }.
inline Bytes rsaPkcs8(const RsaComponents &c) {
    KavCAsn1Encoder_t *inner = KavCAsn1Encoder_create();
    KavCAsn1Encoder_beginSequence(inner);
    // Version 0 marks a two-prime RSAPrivateKey; the 0 written to the outer encoder below is the
    // separate PrivateKeyInfo version.
    KavCAsn1Encoder_writeIntegerI64(inner, 0);
    for (const BigPtr *f : {&c.n, &c.e, &c.d, &c.p, &c.q, &c.dP, &c.dQ, &c.qInv}) {
        const Bytes b = bytesOf(f->get());
        const uint8_t zero = 0;
        // A DER INTEGER needs at least one content byte, so a value that came out as no bytes is
        // written as a single zero.
        KavCAsn1Encoder_writeUnsignedIntegerBytes(inner, b.empty() ? &zero : b.data(), b.empty() ? 1 : b.size());
    }
    KavCAsn1Encoder_endSequence(inner);
    const Bytes key = kavec::finish(inner);
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    KavCAsn1Encoder_beginSequence(enc);
    KavCAsn1Encoder_writeIntegerI64(enc, 0);
    KavCAsn1Encoder_beginSequence(enc);
    KavCAsn1Encoder_writeObjectIdentifier(enc, kRsaEncryptionOid);
    KavCAsn1Encoder_writeNull(enc);
    KavCAsn1Encoder_endSequence(enc);
    KavCAsn1Encoder_writeOctetString(enc, key.data(), key.size());
    KavCAsn1Encoder_endSequence(enc);
    return kavec::finish(enc);
}

// A key whose modulus has exactly `bits` bits, from two primes that openssl
// finds (openssl genpkey does not make every odd size), with d and the CRT
// values from python3; written out as the PKCS#8 PEM that openssl reads.
inline KeyPtr assembledKey(size_t bits, std::string *pemOut, RsaComponents *parts) {
    // The product of an a-bit and a b-bit prime has a+b or a+b-1 bits: 7*7=49 has 6 bits, 5*5=25
    // has 5. A short modulus costs one of the 20 attempts, while a failed command ends the search
    // at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string p, q, out;
        // Rounding up for p and down for q makes the sizes add up to an odd total: 1025 bits gives
        // 513 and 512.
        if (!kavtest::runCommand("openssl prime -generate -hex -bits " + std::to_string((bits + 1) / 2), "", &p) ||
            !kavtest::runCommand("openssl prime -generate -hex -bits " + std::to_string(bits / 2), "", &q) ||
            !kavtest::runPython("import sys,math\np,q=[int(x,16) for x in sys.stdin.read().split()]\n"
                                "n,e=p*q,65537\nl=(p-1)*(q-1)//math.gcd(p-1,q-1)\nd=pow(e,-1,l)\n"
                                "print(n.bit_length(),*[format(v,'x') for v in "
                                "(n,e,d,p,q,d%(p-1),d%(q-1),pow(q,-1,p))])",
                                p + " " + q, &out)) {
            return nullptr;
        }
        std::istringstream in(out);
        // The script prints the bit length in decimal, then eight hex numbers in the order of the
        // fields array.
        size_t got = 0;
        std::string h[8];
        in >> got;
        for (std::string &x : h) in >> x;
        // Tested before parts is written, so a rejected attempt leaves no values behind.
        if (got != bits) continue;
        BigPtr *fields[8] = {&parts->n, &parts->e, &parts->d, &parts->p, &parts->q, &parts->dP, &parts->dQ,
                             &parts->qInv};
        for (int i = 0; i < 8; ++i) *fields[i] = bigHex(h[i]);
        KavCRsaKeyPair_t *kp = nullptr;
        // The import takes n, e, d and the primes. The CRT values from the script go just into
        // parts and the PEM.
        if (KavCRsaKeyPair_importComponentsWithPrimes(KAV_RSA_BACKEND_INHOUSE, parts->n.get(), parts->e.get(),
                                                      parts->d.get(), parts->p.get(), parts->q.get(), &kp) != KAV_OK) {
            return nullptr;
        }
        // pemOut may be null, but parts may not, as it is dereferenced above.
        if (pemOut != nullptr) *pemOut = kavec::pem("PRIVATE KEY", rsaPkcs8(*parts));
        return KeyPtr(kp);
    }
    return nullptr;
}

// A key from openssl genpkey, imported with its primes; the PEM text too.
inline KeyPtr opensslKey(int bits, std::string *pemOut, RsaComponents *parts) {
    std::string pem;
    // Key generation reports progress on stderr, which is dropped here.
    if (!kavtest::runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                                 " 2>/dev/null",
                             "", &pem)) {
        return nullptr;
    }
    if (!parseRsaPkcs8(kavec::unpem(pem), parts)) return nullptr;
    KavCRsaKeyPair_t *kp = nullptr;
    if (KavCRsaKeyPair_importComponentsWithPrimes(KAV_RSA_BACKEND_INHOUSE, parts->n.get(), parts->e.get(),
                                                  parts->d.get(), parts->p.get(), parts->q.get(), &kp) != KAV_OK) {
        return nullptr;
    }
    // The caller gets the text as openssl wrote it, not a re-encoding by rsaPkcs8.
    if (pemOut != nullptr) *pemOut = pem;
    return KeyPtr(kp);
}

}  // namespace kavrsa
