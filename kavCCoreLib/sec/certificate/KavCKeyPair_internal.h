// kavCCoreLib/sec/certificate/KavCKeyPair_internal.h
#pragma once
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

#include <cstddef>
#include <cstdint>

// The DER forms behind the PEM imports (the certificate code hands the
// SubjectPublicKeyInfo of a certificate here without armour).
kav_c_status_t _kav_keypair_import_spki_der(const uint8_t *der, size_t der_len, KavCKeyPair_t **out_keypair);
kav_c_status_t _kav_keypair_import_pkcs8_der(const uint8_t *der, size_t der_len, KavCKeyPair_t **out_keypair);
// The PKCS#8 DER itself (wipe it before freeing: it holds the private key).
kav_c_status_t _kav_keypair_get_pkcs8_der(const KavCKeyPair_t *keypair, uint8_t **out_der, size_t *out_der_len);
// The modulus size of an RSA key, the field size of an EC key (256/384),
// 256 for Ed25519.
kav_c_status_t _kav_keypair_get_key_bits(const KavCKeyPair_t *keypair, size_t *out_bits);
