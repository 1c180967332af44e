// kavCCoreLib/crypto/tls/KavCTls13PeerChain.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13PeerChain_internal.h"

#include "kavCCoreLib/debugger/KavCLog.h"

// Chain validation against trusted roots needs the chain validator of the
// certificate library; until it is part of the build no chain validates, so
// a configuration with roots refuses every peer instead of trusting it.
bool kav_tls13_peer_chain_validates(const KavCCertificate_t *leaf, const KavCCertificate_t *const *intermediates,
                                    size_t intermediate_count, const KavCCertificate_t *const *roots,
                                    size_t root_count, const char *expected_host_name, bool peer_is_server) {
    (void)leaf;
    (void)intermediates;
    (void)intermediate_count;
    (void)roots;
    (void)root_count;
    (void)expected_host_name;
    (void)peer_is_server;
    KavCLog(1, "TLS 1.3 handshake: chain validation against trusted roots is not available in this build\n");
    return false;
}
