// tests/kavCCoreLib/sec/certificate/KavCCertIssueTestUtil.h
#pragma once
// Helpers of the request and issuing tests: the fixture keys of every
// family, owning handles, and openssl as an oracle over files in a
// temporary folder (host build only; callers skip when it is absent).
#include "KavCCertTestUtil.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/sec/certificate/KavCCertIssuer.h"
#include "kavCCoreLib/sec/certificate/KavCCertRequest.h"

#include <string>

namespace issuetest {

using certtest::Bytes;
using certtest::Key;

struct CertDeleter {
    void operator()(KavCCertificate_t *c) const { KavCCertificate_destroy(c); }
};
using Cert = std::unique_ptr<KavCCertificate_t, CertDeleter>;
struct CsrDeleter {
    void operator()(KavCCertRequest_t *c) const { KavCCertRequest_destroy(c); }
};
using Csr = std::unique_ptr<KavCCertRequest_t, CsrDeleter>;

// Every key family the issuing code signs with.
struct KeyKind {
    const char *name;  // fixture stem under tests/data/x509/keys
    KavCX509SignerAlgo_t family;
};
inline constexpr KeyKind kKeyKinds[] = {
    {"rsa2048", KAV_X509_SIGNER_ALGO_RSA},
    {"p256", KAV_X509_SIGNER_ALGO_EC},
    {"p384", KAV_X509_SIGNER_ALGO_EC},
    {"ed25519", KAV_X509_SIGNER_ALGO_ED25519},
};

inline Key loadKey(const std::string &stem) {
    const std::string pem = certtest::fixtureText("keys/" + stem + ".key.pem");
    KavCKeyPair_t *k = nullptr;
    EXPECT_EQ(KavCKeyPair_importPrivateKeyPem(reinterpret_cast<const uint8_t *>(pem.data()), pem.size(), nullptr, &k),
              KAV_OK)
        << stem;
    return Key(k);
}

inline Key publicOnly(const KavCKeyPair_t *k) {
    uint8_t *pem = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCKeyPair_exportPublicKeyPem(k, &pem, &len), KAV_OK);
    KavCKeyPair_t *pub = nullptr;
    EXPECT_EQ(KavCKeyPair_importPublicKeyPem(pem, len, &pub), KAV_OK);
    kav_mem_free(pem);
    return Key(pub);
}

inline Bytes spkiOf(const KavCKeyPair_t *k) {
    uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(kav_keypair_get_spki_der(k, &der, &len), KAV_OK);
    return certtest::take(der, len);
}

inline Bytes certDer(const KavCCertificate_t *c) {
    uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCCertificate_exportDer(c, &der, &len), KAV_OK);
    return certtest::take(der, len);
}

inline std::string pemOf(const char *label, const Bytes &der) {
    uint8_t *text = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCPem_encode(label, der.data(), der.size(), &text, &len), KAV_OK);
    std::string s(reinterpret_cast<char *>(text), len);
    kav_mem_free(text);
    return s;
}

inline std::string csrPem(const KavCCertRequest_t *csr) {
    uint8_t *pem = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCCertRequest_exportPem(csr, &pem, &len), KAV_OK);
    std::string s(reinterpret_cast<char *>(pem), len);
    kav_mem_free(pem);
    return s;
}

inline bool haveOpenssl() {
    std::string version;
    return kavtest::canRunTools() && kavtest::runCommand("openssl version", "", &version);
}

// A folder for files handed to openssl; file() writes one and gives its
// quoted path.
class Workdir {
public:
    std::string file(const std::string &name, const std::string &content) {
        EXPECT_TRUE(kavtest::writeFile(dir_.file(name), content.data(), content.size()));
        return path(name);
    }
    std::string path(const std::string &name) const { return "'" + dir_.file(name) + "'"; }
    std::string read(const std::string &name) const {
        std::string s;
        kavtest::readFile(dir_.file(name), &s);
        return s;
    }

private:
    kavtest::TempDir dir_;
};

// Runs a command with its error output folded in; the exit status is the
// returned flag, the text lands in *out.
inline bool run(const std::string &command, std::string *out) {
    out->clear();
    return kavtest::runCommand(command + " 2>&1", "", out);
}

inline KavCCertSubject_t subjectOf(char *cn, char *o = nullptr, char *ou = nullptr, char *c = nullptr,
                                   char *st = nullptr, char *l = nullptr, char *email = nullptr) {
    return KavCCertSubject_t{cn, o, ou, c, st, l, email};
}

}  // namespace issuetest
