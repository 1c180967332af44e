// kavCCoreLib/crypto/tls/KavCTls13PeerChain_internal.h
#pragma once
#include <cstddef>

#include "kavCCoreLib/sec/certificate/KavCCertificate.h"

// The one place where the handshake asks whether a peer chain leads to a
// trusted root: the chain itself, the name the client expects in the leaf
// (null for a server judging a client) and the extended key usage the leaf
// must allow when it names any (serverAuth for a server's leaf, clientAuth
// for a client's). Fails closed.
bool kav_tls13_peer_chain_validates(const KavCCertificate_t *leaf, const KavCCertificate_t *const *intermediates,
                                    size_t intermediate_count, const KavCCertificate_t *const *roots,
                                    size_t root_count, const char *expected_host_name, bool peer_is_server);
