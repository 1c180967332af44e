// tests/kavCCoreLib/crypto/tls/KavCTls13Endpoints.h
#pragma once
// Keys and certificates for TLS tests (the x509 fixtures made with openssl)
// and a pump that moves bytes between a client and a server in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KavTestSupport.h"
#include "KavTestVectors.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

namespace kavtls {

struct CertDeleter {
    void operator()(KavCCertificate_t *c) const { KavCCertificate_destroy(c); }
};
struct KeyDeleter {
    void operator()(KavCKeyPair_t *k) const { KavCKeyPair_destroy(k); }
};
using CertPtr = std::unique_ptr<KavCCertificate_t, CertDeleter>;
using KeyPtr = std::unique_ptr<KavCKeyPair_t, KeyDeleter>;

inline CertPtr loadCert(const std::string &name) {
    std::vector<uint8_t> der;
    if (!kavtest::readFile(kavtest::sourcePath("tests/data/x509/certs/" + name + ".der"), &der)) return nullptr;
    KavCCertificate_t *c = nullptr;
    if (KavCCertificate_importDer(der.data(), der.size(), &c) != KAV_OK) return nullptr;
    return CertPtr(c);
}

inline KeyPtr loadKey(const std::string &name) {
    std::vector<uint8_t> pem;
    if (!kavtest::readFile(kavtest::sourcePath("tests/data/x509/keys/" + name + ".key.pem"), &pem)) return nullptr;
    KavCKeyPair_t *k = nullptr;
    if (KavCKeyPair_importPrivateKeyPem(pem.data(), pem.size(), nullptr, &k) != KAV_OK) return nullptr;
    return KeyPtr(k);
}

// The pin openssl computed for a fixture key (SHA-256 of its SPKI DER).
inline std::vector<uint8_t> loadPin(const std::string &name) {
    std::string text;
    if (!kavtest::readFile(kavtest::sourcePath("tests/data/x509/keys/" + name + ".pin"), &text)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return kavtest::unhex(text);
}

// One identity: a leaf signed by the fixture intermediate, and its key.
struct Identity {
    CertPtr leaf;
    CertPtr intermediate;
    KeyPtr key;
    std::vector<uint8_t> pin;
    const KavCCertificate_t *chain[2] = {nullptr, nullptr};
    bool load(const std::string &key_name) {
        leaf = loadCert("leaf-" + key_name);
        intermediate = loadCert("int");
        key = loadKey(key_name);
        pin = loadPin(key_name);
        chain[0] = leaf.get();
        chain[1] = intermediate.get();
        return leaf && intermediate && key && pin.size() == 32;
    }
};

// Moves bytes both ways until neither side has anything to send. `step`
// cuts every transfer into pieces of that many bytes; 0 passes all at once.
inline void pump(KavCTls13Client_t *client, KavCTls13Server_t *server, size_t step = 0) {
    for (int round = 0; round < 64; ++round) {
        bool moved = false;
        const uint8_t *p = nullptr;
        size_t n = KavCTls13Client_pendingOutput(client, &p);
        if (n != 0) {
            const std::vector<uint8_t> bytes(p, p + n);
            KavCTls13Client_consumeOutput(client, n);
            for (size_t pos = 0; pos < bytes.size();) {
                const size_t k = step == 0 ? bytes.size() - pos : std::min(step, bytes.size() - pos);
                (void)KavCTls13Server_receive(server, bytes.data() + pos, k);
                pos += k;
            }
            moved = true;
        }
        n = KavCTls13Server_pendingOutput(server, &p);
        if (n != 0) {
            const std::vector<uint8_t> bytes(p, p + n);
            KavCTls13Server_consumeOutput(server, n);
            for (size_t pos = 0; pos < bytes.size();) {
                const size_t k = step == 0 ? bytes.size() - pos : std::min(step, bytes.size() - pos);
                (void)KavCTls13Client_receive(client, bytes.data() + pos, k);
                pos += k;
            }
            moved = true;
        }
        if (!moved) return;
    }
}

}  // namespace kavtls
