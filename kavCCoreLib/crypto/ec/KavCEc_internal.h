// kavCCoreLib/crypto/ec/KavCEc_internal.h
#pragma once
// Key generation and public-key derivation shared by P-256 ECDH and P-384
// ECDSA: the public key is x followed by y, each byteLength bytes.
#include "kavCCoreLib/crypto/ec/KavCWeierstrassCt.h"

// A random scalar and its multiple of G; the private key is wiped when
// either step fails.
kav_c_status_t _kav_ec_generate_key_pair(const KavCWeierstrassCtCurve_t *curve, uint8_t *out_private_key,
                                         uint8_t *out_public_key);
kav_c_status_t _kav_ec_derive_public_key(const KavCWeierstrassCtCurve_t *curve, const uint8_t *private_key,
                                         uint8_t *out_public_key);
