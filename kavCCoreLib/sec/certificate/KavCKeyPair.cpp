// kavCCoreLib/sec/certificate/KavCKeyPair.cpp
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstring>

using kav_cert::isUniversal;

namespace {

// Holds RSA, EC (P-256, P-384) and Ed25519 key pairs in one record and generates, imports,
// exports, signs and verifies with them. Imports go from PEM to DER to a record: the algorithm OID
// picks the branch, and EC and Ed25519 public halves of private keys are computed from the secret.
// Exports run the other way through DER encoders, and buffers that carried private bytes are
// wiped. Signing a message hashes it first and then takes the digest path, except for Ed25519,
// which signs the message itself. Failures come back as a status, or as false from the verify
// functions, and a new record reaches the caller just when the whole step succeeded.
constexpr const char *kOidRsa = "1.2.840.113549.1.1.1";
constexpr const char *kOidEcPublicKey = "1.2.840.10045.2.1";
constexpr const char *kOidP256 = "1.2.840.10045.3.1.7";
constexpr const char *kOidP384 = "1.3.132.0.34";
constexpr const char *kOidEd25519 = "1.3.101.112";

// Bytes of the largest RSA modulus taken (16384 bits), plus a sign octet.
constexpr size_t kMaxModulusContent = KAV_KEYPAIR_RSA_MAX_MODULUS_BITS / 8 + 1;
// An exponent of at most 64 bits, plus a sign octet.
constexpr size_t kMaxExponentContent = 9;

typedef KavCMath_BigUnsigned_t Big;

// Owns one big number that a callee creates through &x.v. The secret flag picks the wiping destroy
// function and has to be set at construction, as for d, p and q. Early returns run the destructor
// while v is still null, so both destroy functions get called with null. Copying is deleted
// because two owners would free the same number twice.
struct BigOwner {
    Big *v = nullptr;
    bool secret = false;
    BigOwner() = default;
    explicit BigOwner(bool s) : secret(s) {}
    BigOwner(const BigOwner &) = delete;
    BigOwner &operator=(const BigOwner &) = delete;
    ~BigOwner() {
        if (secret) {
            KavCMath_BigUnsigned_destroySecure(v);
        } else {
            KavCMath_BigUnsigned_destroy(v);
        }
    }
};

// Bytes of one scalar or coordinate: 48 for P-384, 32 for everything else. The curve is not
// checked here; curveFromOid and writeAlgorithm refuse curves other than the two supported ones.
size_t ecScalarSize(KavCEcCurve_t curve) { return curve == KAV_EC_CURVE_P384 ? 48 : 32; }

// The zeroed record has a null inhouse_rsa and empty key arrays, so destroyRecord can run on it at
// any point of a half-finished import or generation. The backend is fixed to the in-house one,
// which the public functions test later.
KavCKeyPair_t *allocRecord(KavCKeyAlgo_t algo, bool has_private) {
    KavCKeyPair_t *kp = static_cast<KavCKeyPair_t *>(kav_mem_alloc(sizeof(KavCKeyPair_t)));
    if (kp == nullptr) return nullptr;
    std::memset(kp, 0, sizeof *kp);
    kp->backend = KAV_KEYPAIR_BACKEND_INHOUSE;
    kp->algo = algo;
    kp->has_private = has_private;
    return kp;
}

// The RSA key goes first, since wiping the record would lose its pointer. The EC scalar and the
// Ed25519 seed lie inside the record itself, so the wipe before the free is what removes them from
// memory. For EC and Ed25519 records inhouse_rsa is null here.
void destroyRecord(KavCKeyPair_t *kp) {
    if (kp == nullptr) return;
    KavCRsaKeyPair_destroy(kp->inhouse_rsa);
    kav_mem_secure_zero(kp, sizeof *kp);
    kav_mem_free(kp);
}

// Digest length in bytes for a hash number, with 0 meaning an unknown one; callers must test for 0
// before comparing lengths, or an empty digest would match an unknown hash. It knows more numbers
// than hashMessage: 10, 20 and 22 work with a digest the caller brings, but not with a message to
// be hashed here.
size_t digestSize(int32_t hash_algo) {
    switch (hash_algo) {
    case 10: return 16;
    case 20: return 20;
    case 22: return 28;
    case 23: return 32;
    case 24: return 48;
    case 25: return 64;
    default: return 0;
    }
}

// The message hashes a key pair makes itself: SHA-256/384/512 only.
kav_c_status_t hashMessage(int32_t hash_algo, const uint8_t *msg, size_t len, uint8_t *out, size_t *out_len) {
    // out needs room for 64 bytes, the largest case. *out_len is written before the hash runs, so
    // it has no meaning unless the result is KAV_OK.
    switch (hash_algo) {
    case 23: *out_len = 32; return KavCSha256_hash(msg, len, out);
    case 24: *out_len = 48; return KavCSha384_hash(msg, len, out);
    case 25: *out_len = 64; return KavCSha512_hash(msg, len, out);
    default: return KAV_PARAM_ERR;
    }
}

// RSA moduli and exponents from outside: the size limits are checked on the
// encoding before any number is built.
kav_c_status_t readRsaNumber(const KavCAsn1Tlv_t &tlv, size_t max_content, const char *what, Big **out) {
    // The empty check has to come before the next line reads content[0]. An INTEGER's top bit is
    // its sign, so a positive number whose first byte is 0x80 or more arrives with a 00 octet in
    // front.
    if (!isUniversal(tlv, KAV_ASN1_TAG_INTEGER, false) || tlv.content_len == 0) return KAV_PARAM_ERR;
    if ((tlv.content[0] & 0x80) != 0) return KAV_PARAM_ERR;  // negative
    size_t len = tlv.content_len;
    const uint8_t *p = tlv.content;
    // Drops leading zero octets but keeps the last octet, so the number zero stays one 00 byte and
    // len never reaches 0.
    while (len > 1 && p[0] == 0) {
        ++p;
        --len;
    }
    // max_content counts the sign octet, which is gone by now, hence the minus one. For an
    // exponent the limit is 9 - 1 = 8 bytes: 65537 is 01 00 01 and passes with 3, while a 9-byte
    // magnitude is refused before a number is built from it.
    if (len > max_content - 1) {
        KavCLog(1, "KavCKeyPair: an RSA %s of more than %zu bytes is refused\n", what, max_content - 1);
        return KAV_UNSUPPORTED;
    }
    // The magnitude without its sign octet: a 16384-bit modulus takes 2049
    // content octets but fits the number type.
    return KavCMath_BigUnsigned_createFromBytes(p, len, out);
}

// Repeats in bits, on the finished numbers, the limits readRsaNumber applied in bytes. The two
// agree: 8 exponent bytes are 64 bits, and 2048 modulus bytes are 16384 bits. Whoever changes one
// limit has to keep the other in step.
kav_c_status_t checkRsaBounds(const Big *n, const Big *e) {
    if (KavCMath_BigUnsigned_bitLength(n) > KAV_KEYPAIR_RSA_MAX_MODULUS_BITS) {
        KavCLog(1, "KavCKeyPair: an RSA modulus of %zu bits is above the %d this library takes -- refused\n",
                KavCMath_BigUnsigned_bitLength(n), KAV_KEYPAIR_RSA_MAX_MODULUS_BITS);
        return KAV_UNSUPPORTED;
    }
    if (KavCMath_BigUnsigned_bitLength(e) > 64) {
        KavCLog(1, "KavCKeyPair: an RSA public exponent above 2^64-1 is refused\n");
        return KAV_UNSUPPORTED;
    }
    return KAV_OK;
}

// The AlgorithmIdentifier of a key: its OID and, when the next element is an
// OID, the named curve. One more element (a NULL) may follow; more may not.
kav_c_status_t readKeyAlgorithm(KavCAsn1Decoder_t *dec, const KavCAsn1Tlv_t &alg, char *oid, size_t oid_cap,
                                char *curve, size_t curve_cap) {
    // Emptied first, so that curve[0] tells the callers whether a curve was named. The RSA
    // branches refuse a key that names one, and curveFromOid turns an empty string into
    // KAV_UNSUPPORTED.
    curve[0] = '\0';
    if (!isUniversal(alg, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    kav_c_status_t st = KavCAsn1Decoder_enterConstructed(dec, &alg);
    if (st != KAV_OK) return st;
    KavCAsn1Tlv_t tlv;
    st = KavCAsn1Decoder_readNext(dec, &tlv);
    if (st != KAV_OK) return st;
    st = KavCAsn1Decoder_readObjectIdentifier(&tlv, oid, oid_cap);
    if (st != KAV_OK) return st;
    // Three shapes pass from here: a curve OID (EC), an empty NULL (usual for RSA) and nothing at
    // all (Ed25519), where the read returns KAV_LIST_END. The last two both leave curve empty and
    // look the same to the caller.
    st = KavCAsn1Decoder_readNext(dec, &tlv);
    if (st == KAV_OK) {
        if (isUniversal(tlv, KAV_ASN1_TAG_OBJECT_IDENTIFIER, false)) {
            st = KavCAsn1Decoder_readObjectIdentifier(&tlv, curve, curve_cap);
            if (st != KAV_OK) return st;
        } else if (!isUniversal(tlv, KAV_ASN1_TAG_NULL, false) || tlv.content_len != 0) {
            return KAV_PARAM_ERR;
        }
        // A second parameter after the first makes the whole identifier invalid.
        if (!kav_cert::levelDone(dec)) return KAV_PARAM_ERR;
    } else if (st != KAV_LIST_END) {
        return st;
    }
    // Steps back out to the enclosing sequence, so the caller's next readNext delivers the element
    // after the AlgorithmIdentifier, which is the key itself.
    return KavCAsn1Decoder_exitConstructed(dec);
}

// Compares the dotted text exactly. *out is left alone on failure, so the callers must return
// before they use the curve for any size.
kav_c_status_t curveFromOid(const char *curve, KavCEcCurve_t *out) {
    if (std::strcmp(curve, kOidP256) == 0) {
        *out = KAV_EC_CURVE_P256;
    } else if (std::strcmp(curve, kOidP384) == 0) {
        *out = KAV_EC_CURVE_P384;
    } else {
        return KAV_UNSUPPORTED;
    }
    return KAV_OK;
}

// Reverse of curveFromOid, but without its check: every curve other than P-384 gives the P-256
// OID. writeAlgorithm therefore tests the curve before it calls this.
const char *curveOid(KavCEcCurve_t curve) { return curve == KAV_EC_CURVE_P384 ? kOidP384 : kOidP256; }

// ---- RSA key material ----

kav_c_status_t rsaPublicFromDer(const uint8_t *der, size_t len, KavCRsaKeyPair_t **out) {
    // Reads the SEQUENCE of modulus and exponent that fills the BIT STRING of an RSA public key.
    // It must be the sole element of the buffer and hold exactly these two.
    KavCAsn1Decoder_t dec;
    KavCAsn1Tlv_t seq;
    kav_c_status_t st = kav_cert::readSole(der, len, &dec, &seq);
    if (st != KAV_OK) return st;
    if (!isUniversal(seq, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    st = KavCAsn1Decoder_enterConstructed(&dec, &seq);
    if (st != KAV_OK) return st;
    KavCAsn1Tlv_t tn, te;
    if ((st = KavCAsn1Decoder_readNext(&dec, &tn)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&dec, &te)) != KAV_OK) return st;
    if (!kav_cert::levelDone(&dec)) return KAV_PARAM_ERR;
    // Declared before the reads, so that whichever step fails, the numbers built so far are
    // released.
    BigOwner n, e;
    if ((st = readRsaNumber(tn, kMaxModulusContent, "modulus", &n.v)) != KAV_OK) return st;
    if ((st = readRsaNumber(te, kMaxExponentContent, "public exponent", &e.v)) != KAV_OK) return st;
    if ((st = checkRsaBounds(n.v, e.v)) != KAV_OK) return st;
    // The null stands where the private exponent would go. n and e are destroyed when this
    // function returns, so the imported key must not depend on them afterwards.
    return KavCRsaKeyPair_importComponents(KAV_RSA_BACKEND_INHOUSE, n.v, e.v, nullptr, out);
}

kav_c_status_t rsaPrivateFromDer(const uint8_t *der, size_t len, KavCRsaKeyPair_t **out) {
    KavCAsn1Decoder_t dec;
    KavCAsn1Tlv_t seq;
    kav_c_status_t st = kav_cert::readSole(der, len, &dec, &seq);
    if (st != KAV_OK) return st;
    if (!isUniversal(seq, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    st = KavCAsn1Decoder_enterConstructed(&dec, &seq);
    if (st != KAV_OK) return st;
    // The first six elements, in the order writePrivateInner puts them: the version, then n, e, d,
    // p and q at indexes 1 to 5. The CRT values that follow in such a key are not read; the import
    // below gets the primes instead.
    KavCAsn1Tlv_t t[6];
    for (KavCAsn1Tlv_t &x : t) {
        if ((st = KavCAsn1Decoder_readNext(&dec, &x)) != KAV_OK) return st;
    }
    // n and e are public and get a plain destroy, while d, p and q are marked secret and are wiped
    // on every way out, including a failed read of a later number.
    BigOwner n, e, d(true), p(true), q(true);
    if ((st = readRsaNumber(t[1], kMaxModulusContent, "modulus", &n.v)) != KAV_OK) return st;
    if ((st = readRsaNumber(t[2], kMaxExponentContent, "public exponent", &e.v)) != KAV_OK) return st;
    // Modulus and exponent are checked before any private number is built. d, p and q are then
    // held to the byte limit of the largest modulus, not to the size of this particular one.
    if ((st = checkRsaBounds(n.v, e.v)) != KAV_OK) return st;
    if ((st = readRsaNumber(t[3], kMaxModulusContent, "private exponent", &d.v)) != KAV_OK) return st;
    if ((st = readRsaNumber(t[4], kMaxModulusContent, "prime", &p.v)) != KAV_OK) return st;
    if ((st = readRsaNumber(t[5], kMaxModulusContent, "prime", &q.v)) != KAV_OK) return st;
    return KavCRsaKeyPair_importComponentsWithPrimes(KAV_RSA_BACKEND_INHOUSE, n.v, e.v, d.v, p.v, q.v, out);
}

// ---- encoders ----

kav_c_status_t writeBig(KavCAsn1Encoder_t *enc, const Big *x) {
    // The call without a buffer asks for the length. Zero has no bytes, yet an INTEGER needs at
    // least one content octet, so it is written from a single 00 byte.
    const size_t len = KavCMath_BigUnsigned_toBytes(x, nullptr, 0);
    if (len == 0) {
        const uint8_t zero = 0;
        return KavCAsn1Encoder_writeUnsignedIntegerBytes(enc, &zero, 1);
    }
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(len));
    if (buf == nullptr) return KAV_MEM_ERR;
    // The same helper writes d and the primes, so the scratch copy is wiped in every case, also
    // when the encoder fails.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, len);
        kav_mem_free(buf);
    });
    KavCMath_BigUnsigned_toBytes(x, buf, len);
    return KavCAsn1Encoder_writeUnsignedIntegerBytes(enc, buf, len);
}

kav_c_status_t writeAlgorithm(KavCAsn1Encoder_t *enc, const KavCKeyPair_t *kp) {
    // Writes the three shapes readKeyAlgorithm accepts: OID and NULL for RSA, OID and curve OID
    // for EC, the OID alone for Ed25519. In the st chains here and below, the first failure makes
    // the remaining steps skip. An unsupported key returns with the sequence still open, so the
    // caller must give the encoder up and not finish it.
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    switch (kp->algo) {
    case KAV_KEY_ALGO_RSA:
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, kOidRsa);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeNull(enc);
        break;
    case KAV_KEY_ALGO_EC:
        // Has to stand before curveOid and ecScalarSize are relied on, since both treat an unknown
        // curve as P-256.
        if (kp->inhouse_ec_curve != KAV_EC_CURVE_P256 && kp->inhouse_ec_curve != KAV_EC_CURVE_P384) {
            return KAV_UNSUPPORTED;
        }
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, kOidEcPublicKey);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, curveOid(kp->inhouse_ec_curve));
        break;
    case KAV_KEY_ALGO_ED25519:
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, kOidEd25519);
        break;
    default:
        return KAV_UNSUPPORTED;
    }
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

// 0x04 x y of an EC key.
void ecPoint(const KavCKeyPair_t *kp, uint8_t *out, size_t *out_len) {
    // inhouse_ec_pub holds x and y without the 0x04 prefix, which is added here. The result is 1 +
    // 2 * 32 = 65 bytes for P-256 and 1 + 2 * 48 = 97 for P-384, so out needs room for 97.
    const size_t coord = 2 * ecScalarSize(kp->inhouse_ec_curve);
    out[0] = 0x04;
    std::memcpy(out + 1, kp->inhouse_ec_pub, coord);
    *out_len = coord + 1;
}

kav_c_status_t writeSpki(KavCAsn1Encoder_t *enc, const KavCKeyPair_t *kp) {
    // A public key is a SEQUENCE of the algorithm and a BIT STRING. Since writeAlgorithm runs
    // first and refuses other algorithms and curves, the switch below meets known ones only.
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = writeAlgorithm(enc, kp);
    if (st != KAV_OK) return st;
    switch (kp->algo) {
    case KAV_KEY_ALGO_RSA: {
        // The BIT STRING of an RSA key contains a complete DER SEQUENCE of its own, so that is
        // built in a second encoder and then written as plain bytes.
        KavCAsn1Encoder_t *inner = KavCAsn1Encoder_create();
        if (inner == nullptr) return KAV_MEM_ERR;
        auto freeInner = kav::scope_exit([&] { KavCAsn1Encoder_destroy(inner); });
        BigOwner n, e;
        st = KavCRsaKeyPair_exportComponents(kp->inhouse_rsa, &n.v, &e.v, nullptr);
        if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(inner);
        if (st == KAV_OK) st = writeBig(inner, n.v);
        if (st == KAV_OK) st = writeBig(inner, e.v);
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(inner);
        uint8_t *der = nullptr;
        size_t der_len = 0;
        if (st == KAV_OK) st = KavCAsn1Encoder_finish(inner, &der, &der_len);
        if (st == KAV_OK) {
            // der belongs to this function once finish succeeded, and it is freed whether or not
            // the write worked.
            st = KavCAsn1Encoder_writeBitString(enc, der, der_len);
            kav_mem_free(der);
        }
        break;
    }
    case KAV_KEY_ALGO_EC: {
        uint8_t point[97];
        size_t point_len = 0;
        ecPoint(kp, point, &point_len);
        st = KavCAsn1Encoder_writeBitString(enc, point, point_len);
        break;
    }
    // Ed25519 is the one algorithm left here, as writeAlgorithm has already turned away anything
    // unknown. Its raw 32 bytes go in without a prefix.
    default:
        st = KavCAsn1Encoder_writeBitString(enc, kp->inhouse_ed_pub, 32);
        break;
    }
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

// Meant to be called with the writer as its second argument: arguments are evaluated before the
// body runs, so the encoding is complete when finish is reached. If the writer failed, finish is
// skipped and the outputs stay as they were.
kav_c_status_t finishEncoder(KavCAsn1Encoder_t *enc, kav_c_status_t st, uint8_t **out, size_t *out_len) {
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(enc, out, out_len);
    return st;
}

// The inner private key of PKCS#8; wiped by the encoder's owner.
kav_c_status_t writePrivateInner(KavCAsn1Encoder_t *enc, const KavCKeyPair_t *kp) {
    kav_c_status_t st = KAV_OK;
    switch (kp->algo) {
    case KAV_KEY_ALGO_RSA: {
        // The six private values, from d to qi, are wiped when this block ends; n and e need no
        // wiping.
        BigOwner n, e, d(true), p(true), q(true), dp(true), dq(true), qi(true);
        st = KavCRsaKeyPair_exportComponents(kp->inhouse_rsa, &n.v, &e.v, &d.v);
        if (st == KAV_OK) st = KavCRsaKeyPair_exportPrimes(kp->inhouse_rsa, &p.v, &q.v, &dp.v, &dq.v, &qi.v);
        // A key without a private exponent is refused here, before writeBig could meet the null
        // pointer.
        if (st == KAV_OK && d.v == nullptr) st = KAV_PARAM_ERR;
        if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerI64(enc, 0);
        // The array copies the pointers, so it must be built after both exports have filled them.
        // Its order is the one the RSA private key format prescribes and rsaPrivateFromDer reads
        // back. If an export failed, the pointers may be null, but st then keeps the loop from
        // touching them.
        const Big *parts[] = {n.v, e.v, d.v, p.v, q.v, dp.v, dq.v, qi.v};
        for (const Big *x : parts) {
            if (st == KAV_OK) st = writeBig(enc, x);
        }
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
        return st;
    }
    case KAV_KEY_ALGO_EC: {
        uint8_t point[97];
        size_t point_len = 0;
        ecPoint(kp, point, &point_len);
        // Version 1, the scalar, then the public point under context tag 1. The curve is not
        // repeated inside, because the algorithm identifier that buildPkcs8 writes around this
        // names it.
        st = KavCAsn1Encoder_beginSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerI64(enc, 1);
        if (st == KAV_OK) {
            // The scalar keeps its full width with any leading zeros, 32 or 48 bytes. The import
            // demands exactly that length, so a shortened scalar could not be read back.
            st = KavCAsn1Encoder_writeOctetString(enc, kp->inhouse_ec_priv, ecScalarSize(kp->inhouse_ec_curve));
        }
        if (st == KAV_OK) st = KavCAsn1Encoder_beginExplicitTag(enc, KAV_ASN1_CLASS_CONTEXT, 1);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeBitString(enc, point, point_len);
        if (st == KAV_OK) st = KavCAsn1Encoder_endExplicitTag(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
        return st;
    }
    case KAV_KEY_ALGO_ED25519:
        // The seed gets an OCTET STRING of its own, and buildPkcs8 wraps the result in another
        // one. The import unpacks both layers.
        return KavCAsn1Encoder_writeOctetString(enc, kp->inhouse_ed_seed, 32);
    default:
        return KAV_UNSUPPORTED;
    }
}

// Encoders hold copies of what was written in their frames; the private-key
// ones are wiped through their final buffer and destroyed at once.
kav_c_status_t buildPkcs8(const KavCKeyPair_t *kp, uint8_t **out_der, size_t *out_len) {
    // Works in two stages, because the private key sits in PKCS#8 as an OCTET STRING with its own
    // DER inside: the inner encoder makes those bytes, the outer one adds version 0 and the
    // algorithm. The finished DER goes to the caller unwiped, so the caller has to clear it after
    // use.
    KavCAsn1Encoder_t *inner = KavCAsn1Encoder_create();
    if (inner == nullptr) return KAV_MEM_ERR;
    uint8_t *inner_der = nullptr;
    size_t inner_len = 0;
    auto cleanInner = kav::scope_exit([&] {
        // The wipe must precede the destroy, which gives the buffers up. It covers the capacity
        // and not just the used length, since bytes may remain beyond the current end. The <=
        // makes the loop visit KAV_ASN1_MAX_DEPTH + 1 frames, so the bound must follow the size of
        // the frames array.
        for (size_t i = 0; i <= KAV_ASN1_MAX_DEPTH; ++i) {
            if (inner->frames[i].buf.data != nullptr) {
                kav_mem_secure_zero(inner->frames[i].buf.data, inner->frames[i].buf.capacity);
            }
        }
        KavCAsn1Encoder_destroy(inner);
        // Still null when the writer or finish failed, and then there is nothing to clear.
        if (inner_der != nullptr) {
            kav_mem_secure_zero(inner_der, inner_len);
            kav_mem_free(inner_der);
        }
    });
    kav_c_status_t st = finishEncoder(inner, writePrivateInner(inner, kp), &inner_der, &inner_len);
    if (st != KAV_OK) return st;
    KavCAsn1Encoder_t *outer = KavCAsn1Encoder_create();
    if (outer == nullptr) return KAV_MEM_ERR;
    // The outer encoder receives the same private bytes as the content of its OCTET STRING, so its
    // frames get the same treatment. Guards run in reverse order, so this one finishes before
    // inner_der is wiped.
    auto cleanOuter = kav::scope_exit([&] {
        for (size_t i = 0; i <= KAV_ASN1_MAX_DEPTH; ++i) {
            if (outer->frames[i].buf.data != nullptr) {
                kav_mem_secure_zero(outer->frames[i].buf.data, outer->frames[i].buf.capacity);
            }
        }
        KavCAsn1Encoder_destroy(outer);
    });
    st = KavCAsn1Encoder_beginSequence(outer);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerI64(outer, 0);
    if (st == KAV_OK) st = writeAlgorithm(outer, kp);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeOctetString(outer, inner_der, inner_len);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(outer);
    return finishEncoder(outer, st, out_der, out_len);
}

// Tells a known but unavailable backend (KAV_UNSUPPORTED, with a log line naming fn) from a value
// outside the enumeration (KAV_PARAM_ERR). The WithBackend functions call it before they pass on
// to the plain forms.
kav_c_status_t backendGate(KavCKeyPairBackend_t backend, const char *fn) {
    if (backend == KAV_KEYPAIR_BACKEND_INHOUSE) return KAV_OK;
    if (backend == KAV_KEYPAIR_BACKEND_OPENSSL) {
        KavCLog(0, "%s: KAV_KEYPAIR_BACKEND_OPENSSL requires _KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n", fn);
        return KAV_UNSUPPORTED;
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t allocSignature(size_t len, uint8_t **out) {
    *out = static_cast<uint8_t *>(kav_mem_alloc(len));
    return *out == nullptr ? KAV_MEM_ERR : KAV_OK;
}

// Length of an RSA signature: the modulus bits rounded up to whole bytes, so 2048 bits give 256
// and 1025 bits give 129. *out is written even when the query fails, so the status must be looked
// at first.
kav_c_status_t rsaModulusBytes(const KavCKeyPair_t *kp, size_t *out) {
    size_t bits = 0;
    const kav_c_status_t st = KavCRsaKeyPair_getModulusBits(kp->inhouse_rsa, &bits);
    *out = (bits + 7) / 8;
    return st;
}

// ECDSA works on any digest length, but a length that matches no digest we
// make means the caller mixed something up: refuse it.
bool ecDigestLengthOk(size_t len) { return len == 32 || len == 48 || len == 64; }

kav_c_status_t ecSign(const KavCKeyPair_t *kp, const uint8_t *digest, size_t digest_len, uint8_t **out_sig,
                      size_t *out_len) {
    // The digest goes in without a hash number, because ECDSA needs none; the callers have already
    // checked its length. A curve other than these two is an error here and false in ecVerify.
    if (kp->inhouse_ec_curve == KAV_EC_CURVE_P256) {
        return KavCEcdsaP256_signWithBackend(KAV_ECDSA_BACKEND_INHOUSE, kp->inhouse_ec_priv, digest, digest_len,
                                             out_sig, out_len);
    }
    if (kp->inhouse_ec_curve == KAV_EC_CURVE_P384) {
        return KavCEcdsaP384_signWithBackend(KAV_ECDSA_BACKEND_INHOUSE, kp->inhouse_ec_priv, digest, digest_len,
                                             out_sig, out_len);
    }
    return KAV_UNSUPPORTED;
}

bool ecVerify(const KavCKeyPair_t *kp, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
              size_t sig_len) {
    if (kp->inhouse_ec_curve == KAV_EC_CURVE_P256) {
        return KavCEcdsaP256_verifyWithBackend(KAV_ECDSA_BACKEND_INHOUSE, kp->inhouse_ec_pub, digest, digest_len, sig,
                                               sig_len);
    }
    if (kp->inhouse_ec_curve == KAV_EC_CURVE_P384) {
        return KavCEcdsaP384_verifyWithBackend(KAV_ECDSA_BACKEND_INHOUSE, kp->inhouse_ec_pub, digest, digest_len, sig,
                                               sig_len);
    }
    return false;
}

// The common shape of KavCRsaPkcs1Sign_sign and KavCRsaPss_sign, which lets rsaSign allocate, call
// and clean up for both paddings.
typedef kav_c_status_t (*RsaSignFn)(const KavCRsaKeyPair_t *, int32_t, const uint8_t *, size_t, uint8_t *, size_t *);

kav_c_status_t rsaSign(RsaSignFn fn, const KavCKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                       size_t digest_len, uint8_t **out_sig, size_t *out_len) {
    size_t k = 0;
    kav_c_status_t st = rsaModulusBytes(kp, &k);
    if (st != KAV_OK) return st;
    uint8_t *sig = nullptr;
    if (allocSignature(k, &sig) != KAV_OK) {
        KavCLog(0, "KavCKeyPair: unable to allocate a %zu-byte RSA signature\n", k);
        return KAV_MEM_ERR;
    }
    // Goes in as the room in sig and comes back as the length written.
    size_t sig_len = k;
    st = fn(kp->inhouse_rsa, hash_algo, digest, digest_len, sig, &sig_len);
    if (st != KAV_OK) {
        // The caller's pointers are set after success alone, so a failed signature leaves no
        // buffer for the caller to free.
        kav_mem_free(sig);
        return st;
    }
    *out_sig = sig;
    *out_len = sig_len;
    return KAV_OK;
}

kav_c_status_t decodePem(const uint8_t *pem, size_t pem_len, uint8_t **der, size_t *der_len) {
    // The label is taken because the decoder delivers it, and is dropped afterwards. What kind of
    // key the data holds is settled by parsing the DER.
    char label[64];
    return KavCPem_decode(pem, pem_len, label, sizeof label, der, der_len);
}

}  // namespace

// ---- creation and import ----

kav_c_status_t KavCKeyPair_generate(const KavCKeyGenParams_t *params, KavCKeyPair_t **out_keypair) {
    if (params == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    KavCKeyPair_t *kp = allocRecord(params->algo, true);
    if (kp == nullptr) return KAV_MEM_ERR;
    // From here each return before release() destroys the record, which covers the refused sizes
    // and curves inside the switch.
    auto fail = kav::scope_exit([&] { destroyRecord(kp); });
    kav_c_status_t st;
    switch (params->algo) {
    case KAV_KEY_ALGO_RSA: {
        const int bits = params->params.rsa_key_bits;
        // Generation takes just these three sizes, while the import accepts other moduli up to the
        // library's maximum.
        if (bits != 2048 && bits != 3072 && bits != 4096) return KAV_UNSUPPORTED;
        st = KavCRsaKeyPair_generateWithBackend(KAV_RSA_BACKEND_INHOUSE, bits, &kp->inhouse_rsa);
        break;
    }
    case KAV_KEY_ALGO_EC:
        // Stored before the key is made, as signing and export later take the scalar size and the
        // OID from it. P-256 pairs come from the ECDH functions and P-384 pairs from the ECDSA
        // ones, but both fill the same two arrays.
        kp->inhouse_ec_curve = params->params.ec_curve;
        if (params->params.ec_curve == KAV_EC_CURVE_P256) {
            st = KavCEcdhP256_generateKeyPairWithBackend(KAV_ECDH_BACKEND_INHOUSE, kp->inhouse_ec_priv,
                                                         kp->inhouse_ec_pub);
        } else if (params->params.ec_curve == KAV_EC_CURVE_P384) {
            st = KavCEcdsaP384_generateKeyPairWithBackend(KAV_ECDSA_BACKEND_INHOUSE, kp->inhouse_ec_priv,
                                                          kp->inhouse_ec_pub);
        } else {
            return KAV_PARAM_ERR;
        }
        break;
    case KAV_KEY_ALGO_ED25519:
        st = KavCEddsa25519_generateKeyPairWithBackend(KAV_EDDSA25519_BACKEND_INHOUSE, kp->inhouse_ed_seed,
                                                       kp->inhouse_ed_pub);
        break;
    default:
        return KAV_PARAM_ERR;
    }
    if (st != KAV_OK) return st;
    // The guard must let go before the function returns, or the caller would receive a record that
    // has just been freed.
    fail.release();
    *out_keypair = kp;
    return KAV_OK;
}

kav_c_status_t _kav_keypair_import_pkcs8_der(const uint8_t *der, size_t der_len, KavCKeyPair_t **out_keypair) {
    if (der == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    // Walks the outer SEQUENCE in fixed order: version, algorithm, key. The OCTET STRING holds a
    // second DER document whose form depends on the algorithm, so the EC and Ed25519 branches open
    // a new decoder on it.
    KavCAsn1Decoder_t dec;
    KavCAsn1Tlv_t outer;
    kav_c_status_t st = kav_cert::readSole(der, der_len, &dec, &outer);
    if (st != KAV_OK) return st;
    if (!isUniversal(outer, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    if ((st = KavCAsn1Decoder_enterConstructed(&dec, &outer)) != KAV_OK) return st;
    KavCAsn1Tlv_t version, alg, key;
    if ((st = KavCAsn1Decoder_readNext(&dec, &version)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&dec, &alg)) != KAV_OK) return st;
    char oid[64], curve[64];
    if ((st = readKeyAlgorithm(&dec, alg, oid, sizeof oid, curve, sizeof curve)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&dec, &key)) != KAV_OK) return st;
    if (!isUniversal(key, KAV_ASN1_TAG_OCTET_STRING, false)) return KAV_PARAM_ERR;

    // RSA is a provisional label; the other two branches overwrite it. The record is made after
    // the outer structure was read, so errors up to this point have nothing to undo.
    KavCKeyPair_t *kp = allocRecord(KAV_KEY_ALGO_RSA, true);
    if (kp == nullptr) return KAV_MEM_ERR;
    auto fail = kav::scope_exit([&] { destroyRecord(kp); });
    if (std::strcmp(oid, kOidRsa) == 0) {
        if (curve[0] != '\0') return KAV_PARAM_ERR;
        st = rsaPrivateFromDer(key.content, key.content_len, &kp->inhouse_rsa);
    } else if (std::strcmp(oid, kOidEcPublicKey) == 0) {
        kp->algo = KAV_KEY_ALGO_EC;
        // Fails with KAV_UNSUPPORTED both for an unknown curve and for an EC key that names none.
        // The size on the next line depends on this check.
        if ((st = curveFromOid(curve, &kp->inhouse_ec_curve)) != KAV_OK) return st;
        const size_t size = ecScalarSize(kp->inhouse_ec_curve);
        KavCAsn1Decoder_t inner;
        KavCAsn1Tlv_t seq, ver, scalar;
        if ((st = kav_cert::readSole(key.content, key.content_len, &inner, &seq)) != KAV_OK) return st;
        if (!isUniversal(seq, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        if ((st = KavCAsn1Decoder_enterConstructed(&inner, &seq)) != KAV_OK) return st;
        if ((st = KavCAsn1Decoder_readNext(&inner, &ver)) != KAV_OK) return st;
        if ((st = KavCAsn1Decoder_readNext(&inner, &scalar)) != KAV_OK) return st;
        // The exact length, 32 or 48 bytes, keeps the copy below inside the source and fills the
        // scalar completely; a shorter scalar is refused, not padded.
        if (!isUniversal(scalar, KAV_ASN1_TAG_OCTET_STRING, false) || scalar.content_len != size) {
            return KAV_PARAM_ERR;
        }
        std::memcpy(kp->inhouse_ec_priv, scalar.content, size);
        // The public key is derived, never taken from the file: a wrong one
        // there cannot pair a foreign point with this scalar.
        st = kp->inhouse_ec_curve == KAV_EC_CURVE_P256
                 ? KavCEcdhP256_derivePublicKeyWithBackend(KAV_ECDH_BACKEND_INHOUSE, kp->inhouse_ec_priv,
                                                           kp->inhouse_ec_pub)
                 : KavCEcdsaP384_derivePublicKeyWithBackend(KAV_ECDSA_BACKEND_INHOUSE, kp->inhouse_ec_priv,
                                                            kp->inhouse_ec_pub);
    } else if (std::strcmp(oid, kOidEd25519) == 0) {
        kp->algo = KAV_KEY_ALGO_ED25519;
        KavCAsn1Decoder_t inner;
        KavCAsn1Tlv_t seed;
        if ((st = kav_cert::readSole(key.content, key.content_len, &inner, &seed)) != KAV_OK) return st;
        // The seed is an OCTET STRING inside the OCTET STRING: 34 bytes of key content, made of
        // tag, length and the 32 seed bytes.
        if (!isUniversal(seed, KAV_ASN1_TAG_OCTET_STRING, false) || seed.content_len != 32) return KAV_PARAM_ERR;
        std::memcpy(kp->inhouse_ed_seed, seed.content, 32);
        // As with EC, the public half is computed from the secret, so the two halves of the record
        // belong together.
        st = KavCEddsa25519_derivePublicKeyWithBackend(KAV_EDDSA25519_BACKEND_INHOUSE, kp->inhouse_ed_seed,
                                                       kp->inhouse_ed_pub);
    } else {
        return KAV_UNSUPPORTED;
    }
    if (st != KAV_OK) return st;
    fail.release();
    *out_keypair = kp;
    return KAV_OK;
}

kav_c_status_t _kav_keypair_import_spki_der(const uint8_t *der, size_t der_len, KavCKeyPair_t **out_keypair) {
    if (der == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    KavCAsn1Decoder_t dec;
    KavCAsn1Tlv_t outer, alg, bits;
    kav_c_status_t st = kav_cert::readSole(der, der_len, &dec, &outer);
    if (st != KAV_OK) return st;
    if (!isUniversal(outer, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    if ((st = KavCAsn1Decoder_enterConstructed(&dec, &outer)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&dec, &alg)) != KAV_OK) return st;
    char oid[64], curve[64];
    if ((st = readKeyAlgorithm(&dec, alg, oid, sizeof oid, curve, sizeof curve)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&dec, &bits)) != KAV_OK) return st;
    const uint8_t *key = nullptr;
    size_t key_len = 0;
    if ((st = KavCAsn1Decoder_readBitString(&bits, &key, &key_len)) != KAV_OK) return st;
    // Nothing may follow the BIT STRING inside the outer SEQUENCE.
    if (!kav_cert::levelDone(&dec)) return KAV_PARAM_ERR;

    // has_private stays false for a record made here, and that is what makes the signing and
    // private export functions refuse it.
    KavCKeyPair_t *kp = allocRecord(KAV_KEY_ALGO_RSA, false);
    if (kp == nullptr) return KAV_MEM_ERR;
    auto fail = kav::scope_exit([&] { destroyRecord(kp); });
    if (std::strcmp(oid, kOidRsa) == 0) {
        if (curve[0] != '\0') return KAV_PARAM_ERR;
        st = rsaPublicFromDer(key, key_len, &kp->inhouse_rsa);
    } else if (std::strcmp(oid, kOidEcPublicKey) == 0) {
        kp->algo = KAV_KEY_ALGO_EC;
        if ((st = curveFromOid(curve, &kp->inhouse_ec_curve)) != KAV_OK) return st;
        const size_t coords = 2 * ecScalarSize(kp->inhouse_ec_curve);
        // Takes the uncompressed form alone: 65 bytes for P-256, 97 for P-384, starting with 0x04.
        // The length is compared first, so key[0] is not read from an empty string. The prefix is
        // then left out of the record, and ecPoint puts it back on export.
        if (key_len != coords + 1 || key[0] != 0x04) return KAV_PARAM_ERR;
        std::memcpy(kp->inhouse_ec_pub, key + 1, coords);
    } else if (std::strcmp(oid, kOidEd25519) == 0) {
        kp->algo = KAV_KEY_ALGO_ED25519;
        if (curve[0] != '\0' || key_len != 32) return KAV_PARAM_ERR;
        std::memcpy(kp->inhouse_ed_pub, key, 32);
    } else {
        return KAV_UNSUPPORTED;
    }
    if (st != KAV_OK) return st;
    fail.release();
    *out_keypair = kp;
    return KAV_OK;
}

kav_c_status_t KavCKeyPair_importPrivateKeyPem(const uint8_t *pem, size_t pem_len, const char *passphrase,
                                               KavCKeyPair_t **out_keypair) {
    // Encrypted keys are not handled, so any passphrase, even an empty string, is an error. A
    // caller must pass null.
    if (pem == nullptr || out_keypair == nullptr || passphrase != nullptr) return KAV_PARAM_ERR;
    uint8_t *der = nullptr;
    size_t der_len = 0;
    kav_c_status_t st = decodePem(pem, pem_len, &der, &der_len);
    if (st != KAV_OK) return st;
    // The decoded DER contains the private key in the clear. The guard wipes it after a successful
    // import as well as after a failed one; the record keeps its own copy of the secret.
    auto wipe = kav::scope_exit([&] {
        if (der != nullptr) kav_mem_secure_zero(der, der_len);
        kav_mem_free(der);
    });
    if (der == nullptr) return KAV_PARAM_ERR;
    return _kav_keypair_import_pkcs8_der(der, der_len, out_keypair);
}

kav_c_status_t KavCKeyPair_importPublicKeyPem(const uint8_t *pem, size_t pem_len, KavCKeyPair_t **out_keypair) {
    if (pem == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    uint8_t *der = nullptr;
    size_t der_len = 0;
    kav_c_status_t st = decodePem(pem, pem_len, &der, &der_len);
    if (st != KAV_OK) return st;
    // Public data, so a plain free is enough here, unlike in the private import.
    auto release = kav::scope_exit([&] { kav_mem_free(der); });
    if (der == nullptr) return KAV_PARAM_ERR;
    return _kav_keypair_import_spki_der(der, der_len, out_keypair);
}

kav_c_status_t KavCKeyPair_importPublicKeyRawP256(const uint8_t *public_key, KavCKeyPair_t **out_keypair) {
    // No length comes with the pointer: the caller must supply 64 readable bytes, x followed by y,
    // without the 0x04 prefix that the SPKI form carries.
    if (public_key == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    KavCKeyPair_t *kp = allocRecord(KAV_KEY_ALGO_EC, false);
    if (kp == nullptr) return KAV_MEM_ERR;
    kp->inhouse_ec_curve = KAV_EC_CURVE_P256;
    std::memcpy(kp->inhouse_ec_pub, public_key, 64);
    *out_keypair = kp;
    return KAV_OK;
}

kav_c_status_t KavCKeyPair_generateWithBackend(KavCKeyPairBackend_t backend, const KavCKeyGenParams_t *params,
                                               KavCKeyPair_t **out_keypair) {
    // Null arguments are judged before the backend, so they give KAV_PARAM_ERR whichever backend
    // was asked for. The other WithBackend functions keep the same order.
    if (params == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = backendGate(backend, "KavCKeyPair_generateWithBackend");
    return st != KAV_OK ? st : KavCKeyPair_generate(params, out_keypair);
}

kav_c_status_t KavCKeyPair_importPrivateKeyPemWithBackend(KavCKeyPairBackend_t backend, const uint8_t *pem,
                                                          size_t pem_len, const char *passphrase,
                                                          KavCKeyPair_t **out_keypair) {
    // The passphrase is left to the plain form, which runs after the gate. Asking for the OpenSSL
    // backend with a passphrase therefore gives KAV_UNSUPPORTED, while the in-house one gives
    // KAV_PARAM_ERR.
    if (pem == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = backendGate(backend, "KavCKeyPair_importPrivateKeyPemWithBackend");
    return st != KAV_OK ? st : KavCKeyPair_importPrivateKeyPem(pem, pem_len, passphrase, out_keypair);
}

kav_c_status_t KavCKeyPair_importPublicKeyPemWithBackend(KavCKeyPairBackend_t backend, const uint8_t *pem,
                                                         size_t pem_len, KavCKeyPair_t **out_keypair) {
    if (pem == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = backendGate(backend, "KavCKeyPair_importPublicKeyPemWithBackend");
    return st != KAV_OK ? st : KavCKeyPair_importPublicKeyPem(pem, pem_len, out_keypair);
}

kav_c_status_t KavCKeyPair_importPublicKeyRawP256WithBackend(KavCKeyPairBackend_t backend,
                                                             const uint8_t *public_key, KavCKeyPair_t **out_keypair) {
    if (public_key == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = backendGate(backend, "KavCKeyPair_importPublicKeyRawP256WithBackend");
    return st != KAV_OK ? st : KavCKeyPair_importPublicKeyRawP256(public_key, out_keypair);
}

// ---- export and queries ----

kav_c_status_t kav_keypair_get_spki_der(const KavCKeyPair_t *keypair, uint8_t **out_der, size_t *out_der_len) {
    if (keypair == nullptr || out_der == nullptr || out_der_len == nullptr) return KAV_PARAM_ERR;
    // An RSA record without its key object has nothing to export; EC and Ed25519 records have a
    // null inhouse_rsa as their normal state and pass.
    if (keypair->algo == KAV_KEY_ALGO_RSA && keypair->inhouse_rsa == nullptr) return KAV_PARAM_ERR;
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    if (enc == nullptr) return KAV_MEM_ERR;
    auto release = kav::scope_exit([&] { KavCAsn1Encoder_destroy(enc); });
    return finishEncoder(enc, writeSpki(enc, keypair), out_der, out_der_len);
}

kav_c_status_t _kav_keypair_get_pkcs8_der(const KavCKeyPair_t *keypair, uint8_t **out_der, size_t *out_der_len) {
    // A public-only record is refused here, since its scalar or seed is all zeros and would
    // otherwise be encoded as if it were a key.
    if (keypair == nullptr || out_der == nullptr || out_der_len == nullptr || !keypair->has_private) {
        return KAV_PARAM_ERR;
    }
    if (keypair->algo == KAV_KEY_ALGO_RSA && keypair->inhouse_rsa == nullptr) return KAV_PARAM_ERR;
    return buildPkcs8(keypair, out_der, out_der_len);
}

kav_c_status_t KavCKeyPair_exportPrivateKeyPem(const KavCKeyPair_t *keypair, const char *passphrase,
                                               uint8_t **out_pem, size_t *out_pem_len) {
    if (keypair == nullptr || out_pem == nullptr || out_pem_len == nullptr) return KAV_PARAM_ERR;
    // As on import, a passphrase is refused instead of ignored, so that nobody takes the plain PEM
    // for an encrypted one.
    if (!keypair->has_private || passphrase != nullptr) return KAV_PARAM_ERR;
    if (keypair->backend == KAV_KEYPAIR_BACKEND_OPENSSL) return KAV_UNSUPPORTED;
    if (keypair->backend != KAV_KEYPAIR_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    uint8_t *der = nullptr;
    size_t der_len = 0;
    kav_c_status_t st = _kav_keypair_get_pkcs8_der(keypair, &der, &der_len);
    if (st != KAV_OK) return st;
    st = KavCPem_encode("PRIVATE KEY", der, der_len, out_pem, out_pem_len);
    // Runs whether or not the PEM encoding worked. The PEM text holds the same private key and
    // passes to the caller, who has to clear it.
    kav_mem_secure_zero(der, der_len);
    kav_mem_free(der);
    return st;
}

kav_c_status_t KavCKeyPair_exportPublicKeyPem(const KavCKeyPair_t *keypair, uint8_t **out_pem, size_t *out_pem_len) {
    if (keypair == nullptr || out_pem == nullptr || out_pem_len == nullptr) return KAV_PARAM_ERR;
    if (keypair->backend == KAV_KEYPAIR_BACKEND_OPENSSL) return KAV_UNSUPPORTED;
    if (keypair->backend != KAV_KEYPAIR_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    uint8_t *der = nullptr;
    size_t der_len = 0;
    kav_c_status_t st = kav_keypair_get_spki_der(keypair, &der, &der_len);
    if (st != KAV_OK) return st;
    st = KavCPem_encode("PUBLIC KEY", der, der_len, out_pem, out_pem_len);
    kav_mem_free(der);
    return st;
}

kav_c_status_t KavCKeyPair_exportPublicKeyRaw(const KavCKeyPair_t *keypair, uint8_t *out_xy, size_t out_xy_cap,
                                              size_t *out_len) {
    if (keypair == nullptr || out_xy == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    if (keypair->backend != KAV_KEYPAIR_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    const uint8_t *src;
    size_t size;
    // Gives 32 bytes for Ed25519, 64 for P-256 and 96 for P-384, the EC ones as x and y without a
    // prefix. RSA has no such fixed raw form and is unsupported.
    if (keypair->algo == KAV_KEY_ALGO_ED25519) {
        src = keypair->inhouse_ed_pub;
        size = 32;
    } else if (keypair->algo == KAV_KEY_ALGO_EC) {
        src = keypair->inhouse_ec_pub;
        size = 2 * ecScalarSize(keypair->inhouse_ec_curve);
    } else {
        return KAV_UNSUPPORTED;
    }
    // Checked before the copy. *out_len is not set in this case, so a call with a small buffer
    // does not tell the size needed.
    if (out_xy_cap < size) return KAV_MEM_BUFFER_ERR;
    std::memcpy(out_xy, src, size);
    *out_len = size;
    return KAV_OK;
}

bool KavCKeyPair_hasPrivateKey(const KavCKeyPair_t *keypair) { return keypair != nullptr && keypair->has_private; }

kav_c_status_t KavCKeyPair_getAlgo(const KavCKeyPair_t *keypair, KavCKeyAlgo_t *out_algo) {
    if (keypair == nullptr || out_algo == nullptr) return KAV_PARAM_ERR;
    *out_algo = keypair->algo;
    return KAV_OK;
}

kav_c_status_t _kav_keypair_get_key_bits(const KavCKeyPair_t *keypair, size_t *out_bits) {
    if (keypair == nullptr || out_bits == nullptr) return KAV_PARAM_ERR;
    switch (keypair->algo) {
    // RSA reports the real modulus length, the others a size fixed by the curve: 8 * 32 = 256 for
    // P-256, 8 * 48 = 384 for P-384.
    case KAV_KEY_ALGO_RSA: return KavCRsaKeyPair_getModulusBits(keypair->inhouse_rsa, out_bits);
    case KAV_KEY_ALGO_EC: *out_bits = 8 * ecScalarSize(keypair->inhouse_ec_curve); return KAV_OK;
    case KAV_KEY_ALGO_ED25519: *out_bits = 256; return KAV_OK;
    default: return KAV_UNSUPPORTED;
    }
}

// Accepts null. The record's memory is wiped before it is released, so no pointer into it may be
// used afterwards.
void KavCKeyPair_destroy(KavCKeyPair_t *keypair) { destroyRecord(keypair); }

// ---- signatures ----

kav_c_status_t kav_keypair_sign_digest_with_hash_algo(const KavCKeyPair_t *keypair, int32_t hash_algo,
                                                      const uint8_t *digest, size_t digest_len,
                                                      uint8_t **out_signature, size_t *out_signature_len) {
    if (keypair == nullptr || digest == nullptr || out_signature == nullptr || out_signature_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    if (!keypair->has_private) return KAV_PARAM_ERR;
    // Ed25519 signs the whole message and not a digest made beforehand; such keys have to go
    // through KavCKeyPair_signMessage.
    if (keypair->algo == KAV_KEY_ALGO_ED25519) return KAV_UNSUPPORTED;
    // A digest that is not as long as the digest it is labelled with would
    // make a signature nobody can check: refuse it here.
    if (digestSize(hash_algo) == 0 || digest_len != digestSize(hash_algo)) return KAV_PARAM_ERR;
    // For EC the hash number has done its work with the length check above. For RSA it travels on,
    // because the PKCS#1 signature names the hash.
    if (keypair->algo == KAV_KEY_ALGO_EC) return ecSign(keypair, digest, digest_len, out_signature, out_signature_len);
    if (keypair->algo != KAV_KEY_ALGO_RSA) return KAV_UNSUPPORTED;
    return rsaSign(KavCRsaPkcs1Sign_sign, keypair, hash_algo, digest, digest_len, out_signature, out_signature_len);
}

bool kav_keypair_verify_digest_with_hash_algo(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *digest,
                                              size_t digest_len, const uint8_t *signature, size_t signature_len) {
    if (keypair == nullptr || digest == nullptr || signature == nullptr) return false;
    // The counterpart of the check made when signing. Every refusal in the verify functions is a
    // plain false, so a caller cannot tell bad input from a wrong signature.
    if (digestSize(hash_algo) == 0 || digest_len != digestSize(hash_algo)) return false;
    if (keypair->algo == KAV_KEY_ALGO_EC) return ecVerify(keypair, digest, digest_len, signature, signature_len);
    if (keypair->algo != KAV_KEY_ALGO_RSA || keypair->inhouse_rsa == nullptr) return false;
    return KavCRsaPkcs1Sign_verify(keypair->inhouse_rsa, hash_algo, digest, digest_len, signature, signature_len) ==
           KAV_OK;
}

kav_c_status_t KavCKeyPair_signDigest(const KavCKeyPair_t *keypair, const uint8_t *digest, size_t digest_len,
                                      uint8_t **out_signature, size_t *out_signature_len) {
    if (keypair == nullptr || digest == nullptr || out_signature == nullptr || out_signature_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    if (!keypair->has_private) return KAV_PARAM_ERR;
    if (keypair->algo == KAV_KEY_ALGO_ED25519) return KAV_UNSUPPORTED;
    if (keypair->backend == KAV_KEYPAIR_BACKEND_OPENSSL) return KAV_UNSUPPORTED;
    if (keypair->backend != KAV_KEYPAIR_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    if (keypair->algo == KAV_KEY_ALGO_EC) {
        // No hash number comes with this call, so EC accepts any of the three digest lengths and
        // RSA is taken as hash 23. A 48-byte digest therefore signs with an EC key but gives
        // KAV_PARAM_ERR with an RSA key.
        if (!ecDigestLengthOk(digest_len)) return KAV_PARAM_ERR;
        return ecSign(keypair, digest, digest_len, out_signature, out_signature_len);
    }
    return kav_keypair_sign_digest_with_hash_algo(keypair, 23, digest, digest_len, out_signature, out_signature_len);
}

bool KavCKeyPair_verifyDigest(const KavCKeyPair_t *keypair, const uint8_t *digest, size_t digest_len,
                              const uint8_t *signature, size_t signature_len) {
    if (keypair == nullptr || keypair->backend != KAV_KEYPAIR_BACKEND_INHOUSE) return false;
    if (keypair->algo == KAV_KEY_ALGO_ED25519) return false;
    if (keypair->algo == KAV_KEY_ALGO_EC) {
        // The EC path goes straight to ecVerify and must test the pointers itself; on the RSA path
        // the function called at the end does so.
        if (digest == nullptr || signature == nullptr || !ecDigestLengthOk(digest_len)) return false;
        return ecVerify(keypair, digest, digest_len, signature, signature_len);
    }
    // Hash 23 matches what KavCKeyPair_signDigest uses for RSA, so the two have to change
    // together.
    return kav_keypair_verify_digest_with_hash_algo(keypair, 23, digest, digest_len, signature, signature_len);
}

kav_c_status_t kav_keypair_sign_digest_rsa_pss(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *digest,
                                               size_t digest_len, uint8_t **out_signature,
                                               size_t *out_signature_len) {
    if (keypair == nullptr || digest == nullptr || out_signature == nullptr || out_signature_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    if (!keypair->has_private) return KAV_PARAM_ERR;
    // PSS is a padding for RSA alone. Another key type counts as a caller's mistake, with
    // KAV_PARAM_ERR and a log line, and not as an unsupported feature.
    if (keypair->algo != KAV_KEY_ALGO_RSA) {
        KavCLog(1, "KavCKeyPair: an RSASSA-PSS signature was asked of a key of algorithm %d -- refused\n",
                static_cast<int>(keypair->algo));
        return KAV_PARAM_ERR;
    }
    if (digestSize(hash_algo) == 0 || digest_len != digestSize(hash_algo)) return KAV_PARAM_ERR;
    // Same route as the PKCS#1 signature, with the padding function swapped. The two kinds do not
    // verify as each other, so the verifier must know which one was used.
    return rsaSign(KavCRsaPss_sign, keypair, hash_algo, digest, digest_len, out_signature, out_signature_len);
}

bool kav_keypair_verify_digest_rsa_pss(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *digest,
                                       size_t digest_len, const uint8_t *signature, size_t signature_len) {
    if (keypair == nullptr || digest == nullptr || signature == nullptr) return false;
    if (keypair->algo != KAV_KEY_ALGO_RSA || keypair->inhouse_rsa == nullptr) return false;
    if (digestSize(hash_algo) == 0 || digest_len != digestSize(hash_algo)) return false;
    return KavCRsaPss_verify(keypair->inhouse_rsa, hash_algo, digest, digest_len, signature, signature_len) == KAV_OK;
}

kav_c_status_t KavCKeyPair_signMessage(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *message,
                                       size_t message_len, uint8_t **out_signature, size_t *out_signature_len) {
    if (keypair == nullptr || out_signature == nullptr || out_signature_len == nullptr) return KAV_PARAM_ERR;
    // A null message is allowed when its length is 0, which means the empty message; null with a
    // length is an error.
    if ((message == nullptr && message_len != 0) || !keypair->has_private) return KAV_PARAM_ERR;
    static const uint8_t kEmpty[1] = {0};
    // Gives the hash and Ed25519 functions a valid pointer for the empty message. The length stays
    // 0, so the placeholder byte is not part of what is signed.
    if (message == nullptr) message = kEmpty;
    // hash_algo is not looked at on this path, so any value passes for an Ed25519 key.
    if (keypair->algo == KAV_KEY_ALGO_ED25519) {
        uint8_t *sig = static_cast<uint8_t *>(kav_mem_alloc(64));
        if (sig == nullptr) {
            KavCLog(0, "KavCKeyPair_signMessage: unable to allocate an Ed25519 signature\n");
            return KAV_MEM_ERR;
        }
        const kav_c_status_t st = KavCEddsa25519_signWithBackend(KAV_EDDSA25519_BACKEND_INHOUSE,
                                                                 keypair->inhouse_ed_seed, message, message_len, sig);
        if (st != KAV_OK) {
            kav_mem_free(sig);
            return st;
        }
        *out_signature = sig;
        *out_signature_len = 64;
        return KAV_OK;
    }
    uint8_t digest[64];
    size_t digest_len = 0;
    // Accepts 23, 24 and 25 only. The digest made here has the right length for its number, so the
    // length check in the digest function passes.
    const kav_c_status_t st = hashMessage(hash_algo, message, message_len, digest, &digest_len);
    if (st != KAV_OK) return st;
    return kav_keypair_sign_digest_with_hash_algo(keypair, hash_algo, digest, digest_len, out_signature,
                                                  out_signature_len);
}

bool KavCKeyPair_verifyMessage(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *message,
                               size_t message_len, const uint8_t *signature, size_t signature_len) {
    if (keypair == nullptr || signature == nullptr || (message == nullptr && message_len != 0)) return false;
    static const uint8_t kEmpty[1] = {0};
    if (message == nullptr) message = kEmpty;
    if (keypair->algo == KAV_KEY_ALGO_ED25519) {
        // The Ed25519 verify call gets no signature length, so the 64 bytes it relies on have to
        // be ensured here.
        if (signature_len != 64 || keypair->backend != KAV_KEYPAIR_BACKEND_INHOUSE) return false;
        return KavCEddsa25519_verifyWithBackend(KAV_EDDSA25519_BACKEND_INHOUSE, keypair->inhouse_ed_pub, message,
                                                message_len, signature);
    }
    uint8_t digest[64];
    size_t digest_len = 0;
    if (hashMessage(hash_algo, message, message_len, digest, &digest_len) != KAV_OK) return false;
    return kav_keypair_verify_digest_with_hash_algo(keypair, hash_algo, digest, digest_len, signature,
                                                    signature_len);
}

kav_c_status_t kav_keypair_sign_tbs(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *tbs,
                                    size_t tbs_len, uint8_t **out_signature, size_t *out_signature_len) {
    // Signs the encoded to-be-signed bytes like any other message, so an Ed25519 key ignores
    // hash_algo here too.
    return KavCKeyPair_signMessage(keypair, hash_algo, tbs, tbs_len, out_signature, out_signature_len);
}

bool kav_keypair_verify_tbs(const KavCKeyPair_t *keypair, KavCKeyAlgo_t named_algo, int32_t hash_algo,
                            const uint8_t *tbs, size_t tbs_len, const uint8_t *signature, size_t signature_len) {
    if (keypair == nullptr) return false;
    // The algorithm named beside the signature has to be the one of the signer's key. Without this
    // test the key's own type would quietly decide: a signature labelled RSA would be checked as
    // ECDSA if the signer holds an EC key.
    if (keypair->algo != named_algo) {
        KavCLog(1, "X.509: a signature names key algorithm %d but the signer's key is algorithm %d -- refused\n",
                static_cast<int>(named_algo), static_cast<int>(keypair->algo));
        return false;
    }
    return KavCKeyPair_verifyMessage(keypair, hash_algo, tbs, tbs_len, signature, signature_len);
}

bool kav_keypair_verify_tbs_rsa_pss(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *tbs,
                                    size_t tbs_len, const uint8_t *signature, size_t signature_len) {
    if (keypair == nullptr || signature == nullptr || (tbs == nullptr && tbs_len != 0)) return false;
    // Tested before hashing, so that a mismatch between the named scheme and the key leaves its
    // own log line; the digest function would return a silent false.
    if (keypair->algo != KAV_KEY_ALGO_RSA) {
        KavCLog(1, "X.509: a signature names RSASSA-PSS but the signer's key is algorithm %d -- refused\n",
                static_cast<int>(keypair->algo));
        return false;
    }
    static const uint8_t kEmpty[1] = {0};
    uint8_t digest[64];
    size_t digest_len = 0;
    // PSS signatures over message bytes are limited to the hashes hashMessage makes, 23 to 25. An
    // empty input is replaced by the placeholder as in KavCKeyPair_verifyMessage.
    if (hashMessage(hash_algo, tbs == nullptr ? kEmpty : tbs, tbs_len, digest, &digest_len) != KAV_OK) return false;
    return kav_keypair_verify_digest_rsa_pss(keypair, hash_algo, digest, digest_len, signature, signature_len);
}
