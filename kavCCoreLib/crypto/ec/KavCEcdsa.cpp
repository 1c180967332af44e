// kavCCoreLib/crypto/ec/KavCEcdsa.cpp
// ECDSA fronts, the in-house entry points, the DER layer and the external stubs.
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/ec/KavCEc_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// ECDSA over digests on P-256 and P-384 with DER signatures, plus key generation and derivation
// for P-384. Signing ends in KavCEcdsaDer_sign, which gets fixed-width r and s from
// KavCEcdsaCt_sign and encodes them; verifying decodes strictly back to fixed width before
// KavCEcdsaCt_verify sees the values. The WithBackend functions choose between this in-house code
// and stubs that log and refuse. The stack buffers for r and s are sized by kMaxBytes, the P-384
// width, so a curve wider than 48 bytes must not reach the DER layer.
constexpr size_t kMaxBytes = 48;

// Minimal INTEGER content of a positive fixed-width value: leading zero
// bytes dropped down to one byte, 0x00 put in front of a top bit.
size_t toDerIntegerBytes(const uint8_t *v, size_t len, uint8_t *out) {
    // Stopping at i + 1 < len keeps the last byte even when it is zero, so an all-zero value
    // becomes the single byte 0x00 and not empty content. len must be at least 1, since v[i] is
    // read below.
    size_t i = 0;
    while (i + 1 < len && v[i] == 0) ++i;
    size_t n = 0;
    // DER integers are signed, so a set top bit would read as negative. For example 00 80 01 skips
    // one zero, gets a 0x00 back and comes out as 3 bytes, while 00 00 7F comes out as the single
    // byte 7F.
    if (v[i] & 0x80) out[n++] = 0x00;
    std::memcpy(out + n, v + i, len - i);
    return n + len - i;
}

// The length varies with r and s. At most, P-256 gives two INTEGERs of 2 + 33 bytes in a 2-byte
// header, 72 bytes in total; P-384 gives 2 * (2 + 49) + 2 = 104.
kav_c_status_t derEncodeSignature(const uint8_t *r, const uint8_t *s, size_t len, uint8_t **out_der,
                                  size_t *out_der_len) {
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    if (enc == nullptr) return KAV_MEM_ERR;
    // One byte more than the widest value, for the 0x00 that may go in front: 49 bytes for a P-384
    // value with its top bit set.
    uint8_t buf[kMaxBytes + 1];
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    // toDerIntegerBytes fills buf while the arguments are evaluated, so the bytes are in place
    // before the encoder is entered, whatever order the compiler evaluates them in. The same
    // buffer then serves s.
    if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerBytes(enc, buf, toDerIntegerBytes(r, len, buf));
    if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerBytes(enc, buf, toDerIntegerBytes(s, len, buf));
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(enc, out_der, out_der_len);
    // Reached on success and failure alike: the first failing step keeps its status in st, the
    // later ones are skipped, and the encoder is still released.
    KavCAsn1Encoder_destroy(enc);
    return st;
}

// One INTEGER of a signature into len bytes, zeros in front. Only the one
// DER form of a positive value is taken: content present, top bit clear, no
// redundant leading zero byte, and a value that fits.
bool readFixedWidthInteger(KavCAsn1Decoder_t *dec, size_t len, uint8_t *out) {
    KavCAsn1Tlv_t tlv;
    if (KavCAsn1Decoder_readNext(dec, &tlv) != KAV_OK) return false;
    if (!KavCAsn1_tlvHasTag(&tlv, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_INTEGER) || tlv.constructed) return false;
    const uint8_t *p = tlv.content;
    size_t n = tlv.content_len;
    // Empty content has no value and a set top bit means a negative one. Testing n first also
    // keeps p[0] from being read when there is no content.
    if (n == 0 || (p[0] & 0x80) != 0) return false;
    // A leading 0x00 is allowed only where the next byte needs it: 00 80 passes, 00 7F is refused
    // because 7F alone says the same. A lone 00 passes this test and yields len zero bytes, so the
    // range of r and s is left to the verifier.
    if (n >= 2 && p[0] == 0x00 && (p[1] & 0x80) == 0) return false;
    // The sign byte has to go before the width test. A P-256 value with its top bit set arrives as
    // 33 bytes and would otherwise be refused as longer than 32.
    if (p[0] == 0x00 && n >= 2) {
        ++p;
        --n;
    }
    if (n > len) return false;
    // Right-aligns the big-endian value: 31 content bytes with len 32 get one zero in front. The
    // test above keeps len - n from wrapping round.
    std::memset(out, 0, len - n);
    std::memcpy(out + (len - n), p, n);
    return true;
}

// Exactly SEQUENCE { INTEGER r, INTEGER s } and nothing else: a signature
// has one encoding, so it cannot be altered and still verify.
bool derDecodeSignature(const uint8_t *der, size_t der_len, size_t len, uint8_t *r, uint8_t *s) {
    KavCAsn1Decoder_t *dec = nullptr;
    if (KavCAsn1Decoder_create(der, der_len, &dec) != KAV_OK) return false;
    KavCAsn1Tlv_t tlv;
    // ok carries the outcome through the whole function in place of early returns, so the decoder
    // is destroyed on whichever step fails.
    bool ok = KavCAsn1Decoder_readNext(dec, &tlv) == KAV_OK &&
              KavCAsn1_tlvHasTag(&tlv, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SEQUENCE) && tlv.constructed;
    KavCAsn1Tlv_t after;
    // Asked before the SEQUENCE is entered, while the decoder is still at the outer level; moved
    // below enterConstructed it would look at the content instead.
    ok = ok && KavCAsn1Decoder_readNext(dec, &after) == KAV_LIST_END;  // nothing after the SEQUENCE
    ok = ok && KavCAsn1Decoder_enterConstructed(dec, &tlv) == KAV_OK;
    // r must be read first, as the decoder moves forward through the content. If s fails, r has
    // already been written, so callers must ignore both outputs on false.
    ok = ok && readFixedWidthInteger(dec, len, r) && readFixedWidthInteger(dec, len, s);
    ok = ok && KavCAsn1Decoder_readNext(dec, &after) == KAV_LIST_END;  // nothing after s
    KavCAsn1Decoder_destroy(dec);
    return ok;
}

}  // namespace

// ---- fronts ----

kav_c_status_t KavCEcdsaP256_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                  uint8_t **out_der_signature, size_t *out_der_signature_len) {
    return KavCEcdsaP256Inhouse_sign(private_key, digest, digest_len, out_der_signature, out_der_signature_len);
}

bool KavCEcdsaP256_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                          const uint8_t *der_signature, size_t der_signature_len) {
    return KavCEcdsaP256Inhouse_verify(public_key, digest, digest_len, der_signature, der_signature_len);
}

kav_c_status_t KavCEcdsaP384_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    // Goes through the WithBackend form because the null checks are there;
    // _kav_ec_generate_key_pair has none of its own.
    return KavCEcdsaP384_generateKeyPairWithBackend(KAV_ECDSA_BACKEND_INHOUSE, out_private_key, out_public_key);
}

kav_c_status_t KavCEcdsaP384_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    return KavCEcdsaP384_derivePublicKeyWithBackend(KAV_ECDSA_BACKEND_INHOUSE, private_key, out_public_key);
}

kav_c_status_t KavCEcdsaP384_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                  uint8_t **out_der_signature, size_t *out_der_signature_len) {
    return KavCEcdsaDer_sign(KavCWeierstrassCt_p384(), private_key, digest, digest_len, out_der_signature,
                             out_der_signature_len);
}

bool KavCEcdsaP384_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                          const uint8_t *der_signature, size_t der_signature_len) {
    return KavCEcdsaDer_verify(KavCWeierstrassCt_p384(), public_key, digest, digest_len, der_signature,
                               der_signature_len);
}

kav_c_status_t KavCEcdsaP256_signWithBackend(KavCEcdsaBackend_t backend, const uint8_t *private_key,
                                             const uint8_t *digest, size_t digest_len, uint8_t **out_der_signature,
                                             size_t *out_der_signature_len) {
    switch (backend) {
    case KAV_ECDSA_BACKEND_INHOUSE:
        return KavCEcdsaP256Inhouse_sign(private_key, digest, digest_len, out_der_signature, out_der_signature_len);
    case KAV_ECDSA_BACKEND_OPENSSL:
        return KavCEcdsaP256Openssl_sign(private_key, digest, digest_len, out_der_signature, out_der_signature_len);
    }
    return KAV_PARAM_ERR;
}

bool KavCEcdsaP256_verifyWithBackend(KavCEcdsaBackend_t backend, const uint8_t *public_key, const uint8_t *digest,
                                     size_t digest_len, const uint8_t *der_signature, size_t der_signature_len) {
    switch (backend) {
    case KAV_ECDSA_BACKEND_INHOUSE:
        return KavCEcdsaP256Inhouse_verify(public_key, digest, digest_len, der_signature, der_signature_len);
    case KAV_ECDSA_BACKEND_OPENSSL:
        return KavCEcdsaP256Openssl_verify(public_key, digest, digest_len, der_signature, der_signature_len);
    }
    // An unknown back end counts as a failed verification, since a bool has no room for
    // KAV_PARAM_ERR.
    return false;
}

kav_c_status_t KavCEcdsaP384_generateKeyPairWithBackend(KavCEcdsaBackend_t backend, uint8_t *out_private_key,
                                                        uint8_t *out_public_key) {
    // Comes before the switch so that both back ends get the same check, and so that the shared
    // helper is not handed a null buffer.
    if (out_private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    switch (backend) {
    case KAV_ECDSA_BACKEND_INHOUSE:
        return _kav_ec_generate_key_pair(KavCWeierstrassCt_p384(), out_private_key, out_public_key);
    case KAV_ECDSA_BACKEND_OPENSSL:
        return KavCEcOpenssl_generateKeyPair(KAV_EC_OPENSSL_CURVE_P384, out_private_key, out_public_key);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCEcdsaP384_derivePublicKeyWithBackend(KavCEcdsaBackend_t backend, const uint8_t *private_key,
                                                        uint8_t *out_public_key) {
    if (private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    switch (backend) {
    case KAV_ECDSA_BACKEND_INHOUSE:
        return _kav_ec_derive_public_key(KavCWeierstrassCt_p384(), private_key, out_public_key);
    case KAV_ECDSA_BACKEND_OPENSSL:
        return KavCEcOpenssl_derivePublicKey(KAV_EC_OPENSSL_CURVE_P384, private_key, out_public_key);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCEcdsaP384_signWithBackend(KavCEcdsaBackend_t backend, const uint8_t *private_key,
                                             const uint8_t *digest, size_t digest_len, uint8_t **out_der_signature,
                                             size_t *out_der_signature_len) {
    switch (backend) {
    case KAV_ECDSA_BACKEND_INHOUSE:
        return KavCEcdsaDer_sign(KavCWeierstrassCt_p384(), private_key, digest, digest_len, out_der_signature,
                             out_der_signature_len);
    case KAV_ECDSA_BACKEND_OPENSSL:
        return KavCEcOpenssl_sign(KAV_EC_OPENSSL_CURVE_P384, private_key, digest, digest_len, out_der_signature,
                                  out_der_signature_len);
    }
    return KAV_PARAM_ERR;
}

bool KavCEcdsaP384_verifyWithBackend(KavCEcdsaBackend_t backend, const uint8_t *public_key, const uint8_t *digest,
                                     size_t digest_len, const uint8_t *der_signature, size_t der_signature_len) {
    switch (backend) {
    case KAV_ECDSA_BACKEND_INHOUSE:
        return KavCEcdsaDer_verify(KavCWeierstrassCt_p384(), public_key, digest, digest_len, der_signature,
                               der_signature_len);
    case KAV_ECDSA_BACKEND_OPENSSL:
        return KavCEcOpenssl_verify(KAV_EC_OPENSSL_CURVE_P384, public_key, digest, digest_len, der_signature,
                                    der_signature_len);
    }
    return false;
}

// ---- in-house ----

kav_c_status_t KavCEcdsaP256Inhouse_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                         uint8_t **out_der_signature, size_t *out_der_signature_len) {
    return KavCEcdsaDer_sign(KavCWeierstrassCt_p256(), private_key, digest, digest_len, out_der_signature,
                             out_der_signature_len);
}

bool KavCEcdsaP256Inhouse_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                                 const uint8_t *der_signature, size_t der_signature_len) {
    return KavCEcdsaDer_verify(KavCWeierstrassCt_p256(), public_key, digest, digest_len, der_signature,
                               der_signature_len);
}

// ---- DER layer ----

kav_c_status_t KavCEcdsaDer_sign(const KavCWeierstrassCtCurve_t *curve, const uint8_t *private_key,
                                 const uint8_t *digest, size_t digest_len, uint8_t **out_der_signature,
                                 size_t *out_der_signature_len) {
    // The in-house P-256 and P-384 signing fronts do no checking themselves and rely on this test.
    // An empty digest is refused along with null pointers.
    if (curve == nullptr || private_key == nullptr || digest == nullptr || digest_len == 0 ||
        out_der_signature == nullptr || out_der_signature_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    const size_t len = KavCWeierstrassCt_byteLength(curve);
    uint8_t r[kMaxBytes], s[kMaxBytes];
    kav_c_status_t st = KavCEcdsaCt_sign(curve, private_key, digest, digest_len, true, r, s);
    // Encoding starts only after signing succeeded, so uninitialised r and s cannot end up in a
    // signature. When signing fails, the out parameters are left as the caller had them.
    if (st == KAV_OK) st = derEncodeSignature(r, s, len, out_der_signature, out_der_signature_len);
    // Both buffers are wiped at full size on either outcome, which also covers values left behind
    // by a signing or encoding failure.
    kav_mem_secure_zero(r, sizeof r);
    kav_mem_secure_zero(s, sizeof s);
    return st;
}

bool KavCEcdsaDer_verify(const KavCWeierstrassCtCurve_t *curve, const uint8_t *public_key, const uint8_t *digest,
                         size_t digest_len, const uint8_t *der_signature, size_t der_signature_len) {
    // A null argument answers false, so the caller cannot tell it from a signature that does not
    // match.
    if (curve == nullptr || public_key == nullptr || digest == nullptr || der_signature == nullptr) return false;
    const size_t len = KavCWeierstrassCt_byteLength(curve);
    uint8_t r[kMaxBytes], s[kMaxBytes];
    // A signature that is not in the exact DER form is refused here, before any curve arithmetic.
    // The values come out len bytes wide, the width KavCEcdsaCt_sign also produced them in.
    if (!derDecodeSignature(der_signature, der_signature_len, len, r, s)) return false;
    // The public key is x followed by y, so y starts at byte 32 on P-256 and byte 48 on P-384.
    return KavCEcdsaCt_verify(curve, public_key, public_key + len, digest, digest_len, r, s);
}

// ---- external stubs ----

kav_c_status_t KavCEcdsaP256Openssl_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                         uint8_t **out_der_signature, size_t *out_der_signature_len) {
    return KavCEcOpenssl_sign(KAV_EC_OPENSSL_CURVE_P256, private_key, digest, digest_len, out_der_signature,
                              out_der_signature_len);
}

bool KavCEcdsaP256Openssl_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                                 const uint8_t *der_signature, size_t der_signature_len) {
    return KavCEcOpenssl_verify(KAV_EC_OPENSSL_CURVE_P256, public_key, digest, digest_len, der_signature,
                                der_signature_len);
}

kav_c_status_t KavCEcOpenssl_generateKeyPair(KavCEcOpensslCurve_t curve, uint8_t *out_private_key,
                                             uint8_t *out_public_key) {
    // The bound takes P384 as the highest enumerator. A curve added above it would be refused here
    // and in the derive, sign and verify stubs until their bounds move too.
    if (curve > KAV_EC_OPENSSL_CURVE_P384 || out_private_key == nullptr || out_public_key == nullptr) {
        return KAV_PARAM_ERR;
    }
    kav_crypto_log_not_compiled("KavCEcOpenssl_generateKeyPair");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCEcOpenssl_derivePublicKey(KavCEcOpensslCurve_t curve, const uint8_t *private_key,
                                             uint8_t *out_public_key) {
    if (curve > KAV_EC_OPENSSL_CURVE_P384 || private_key == nullptr || out_public_key == nullptr) {
        return KAV_PARAM_ERR;
    }
    kav_crypto_log_not_compiled("KavCEcOpenssl_derivePublicKey");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCEcOpenssl_sign(KavCEcOpensslCurve_t curve, const uint8_t *private_key, const uint8_t *digest,
                                  size_t digest_len, uint8_t **out_der_signature, size_t *out_der_signature_len) {
    if (curve > KAV_EC_OPENSSL_CURVE_P384 || private_key == nullptr || digest == nullptr || digest_len == 0 ||
        out_der_signature == nullptr || out_der_signature_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    kav_crypto_log_not_compiled("KavCEcOpenssl_sign");
    return KAV_UNSUPPORTED;
}

bool KavCEcOpenssl_verify(KavCEcOpensslCurve_t curve, const uint8_t *public_key, const uint8_t *digest,
                          size_t digest_len, const uint8_t *der_signature, size_t der_signature_len) {
    (void)digest_len;
    (void)der_signature_len;
    // The test decides only whether the call is logged; the answer is false either way, so a
    // missing back end cannot be taken for a good signature.
    if (curve <= KAV_EC_OPENSSL_CURVE_P384 && public_key != nullptr && digest != nullptr && der_signature != nullptr) {
        kav_crypto_log_not_compiled("KavCEcOpenssl_verify");
    }
    return false;
}

// Bytes in a private key or in one coordinate: 256 / 8 = 32 and 384 / 8 = 48. An unknown curve
// gives 0, which callers must check before using it as a buffer size.
size_t KavCEcOpenssl_scalarSize(KavCEcOpensslCurve_t curve) {
    return curve == KAV_EC_OPENSSL_CURVE_P256 ? 32 : curve == KAV_EC_OPENSSL_CURVE_P384 ? 48 : 0;
}
