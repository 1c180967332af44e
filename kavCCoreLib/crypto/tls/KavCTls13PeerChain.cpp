// kavCCoreLib/crypto/tls/KavCTls13PeerChain.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13PeerChain_internal.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"

namespace {

constexpr const char *kServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr const char *kClientAuth = "1.3.6.1.5.5.7.3.2";
constexpr const char *kAnyExtendedKeyUsage = "2.5.29.37.0";

// A leaf that names extended key usages must name the one this side of
// the handshake needs (RFC 5280 4.2.1.12); one that names none may serve.
bool extendedKeyUsageAllows(const KavCCertificate_t *leaf, bool peer_is_server) {
    char **items = nullptr;
    size_t count = 0;
    if (KavCCertificate_getExtKeyUsage(leaf, &items, &count) != KAV_OK) return false;
    KavCCertProfile_freeStringList(items, count);
    if (count == 0) return true;
    return KavCCertificate_hasExtKeyUsage(leaf, peer_is_server ? kServerAuth : kClientAuth) ||
           KavCCertificate_hasExtKeyUsage(leaf, kAnyExtendedKeyUsage);
}

}  // namespace

bool kav_tls13_peer_chain_validates(const KavCCertificate_t *leaf, const KavCCertificate_t *const *intermediates,
                                    size_t intermediate_count, const KavCCertificate_t *const *roots,
                                    size_t root_count, const char *expected_host_name, bool peer_is_server) {
    KavCChainRequirements_t req{};
    // The client names the server it wants; the leaf must be for that name.
    req.hostname = peer_is_server ? expected_host_name : nullptr;
    const KavCChainVerdict_t verdict =
        KavCCertificate_verifyChainEx(leaf, intermediates, intermediate_count, roots, root_count, &req);
    if (verdict != KAV_CHAIN_OK) {
        KavCLog(1, "TLS 1.3 handshake: chain verdict %u\n", static_cast<unsigned>(verdict));
        return false;
    }
    if (!extendedKeyUsageAllows(leaf, peer_is_server)) {
        KavCLog(1, "TLS 1.3 handshake: the peer's certificate is not for %s authentication\n",
                peer_is_server ? "server" : "client");
        return false;
    }
    return true;
}
