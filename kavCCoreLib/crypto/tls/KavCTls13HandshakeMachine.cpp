// kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"

#include <cstring>

#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Certificate.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13PeerChain_internal.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

using Machine = KavCTls13HandshakeMachine_t;

// Keeps one TLS 1.3 handshake in order for a client or a server and decides whether its peer is
// accepted. Each message, sent or received, passes through one phase table, note, which moves the
// phase forward or fails the machine. A received message is first tried against that table on a
// copy, then its certificate, signature or MAC is checked, and only then does it move the real
// phase and enter the caller's transcript. The setters supply pins, roots, verifier, cipher suite
// and Finished key, and the suite must be set before anything but a hello is noted. Refusals often
// leave an alert number in last_error for the caller to send.
kav_c_status_t refuse(Machine *m, uint8_t alert, kav_c_status_t status) {
    m->phase = KAV_TLS13_HANDSHAKE_PHASE_FAILED;
    m->last_error = alert;
    return status;
}

// FAILED is final: note refuses whatever comes after it, so one message out of order ends the
// handshake for good.
kav_c_status_t outOfPhase(Machine *m) { return refuse(m, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR); }

// The setters for pins, roots and verifier call this, because an earlier verdict was reached under
// other rules. With the first flag down, the next CertificateVerify runs checkPeerCertificate
// again.
void forgetAuthentication(Machine *m) {
    m->peer_certificate_authenticated = false;
    m->peer_certificate_verify_ok = false;
}

// The phase names are written from the client's side, but the server walks the same ones with its
// own flight: after it sends ServerHello, WAIT_ENCRYPTED_EXTENSIONS means that it must send
// EncryptedExtensions next. ESTABLISHED accepts nothing more, so a message noted after the
// handshake turns the machine to FAILED.
kav_c_status_t note(Machine *m, uint8_t type, bool sent) {
    if (m->phase == KAV_TLS13_HANDSHAKE_PHASE_ESTABLISHED || m->phase == KAV_TLS13_HANDSHAKE_PHASE_FAILED) {
        return outOfPhase(m);
    }
    // The transcript hash depends on the suite, so no later message can be handled before one is
    // chosen. This return leaves phase and last_error alone, unlike a message out of order.
    if (m->cipher_suite == 0 && type != KAV_TLS13_HS_CLIENT_HELLO && type != KAV_TLS13_HS_SERVER_HELLO) {
        return KAV_UNSUPPORTED;
    }
    const KavCTls13HandshakePhase_t p = m->phase;
    if (m->role == KAV_TLS13_HANDSHAKE_CLIENT) {
        if (sent) {
            if (p == KAV_TLS13_HANDSHAKE_PHASE_INITIAL && type == KAV_TLS13_HS_CLIENT_HELLO) {
                m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_SERVER_HELLO;
                return KAV_OK;
            }
            // The client's own flight opens only once the server's Finished was noted. The phase
            // stays WAIT_PEER_FINISHED throughout, and the flags alone tell how far the flight has
            // come.
            if (p == KAV_TLS13_HANDSHAKE_PHASE_WAIT_PEER_FINISHED && m->peer_finished_received) {
                if (type == KAV_TLS13_HS_CERTIFICATE && m->certificate_request_seen && !m->client_certificate_sent) {
                    m->client_certificate_sent = true;
                    return KAV_OK;
                }
                if (type == KAV_TLS13_HS_CERTIFICATE_VERIFY && m->client_certificate_sent &&
                    !m->client_certificate_verify_sent) {
                    m->client_certificate_verify_sent = true;
                    return KAV_OK;
                }
                // If the server asked for a certificate, our Certificate has to go out before
                // Finished, even when it lists none. Without a request, Finished is the whole
                // flight.
                if (type == KAV_TLS13_HS_FINISHED && (!m->certificate_request_seen || m->client_certificate_sent)) {
                    m->phase = KAV_TLS13_HANDSHAKE_PHASE_ESTABLISHED;
                    return KAV_OK;
                }
            }
            return outOfPhase(m);
        }
        switch (type) {
        case KAV_TLS13_HS_SERVER_HELLO:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_SERVER_HELLO) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_ENCRYPTED_EXTENSIONS;
            return KAV_OK;
        case KAV_TLS13_HS_ENCRYPTED_EXTENSIONS:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_ENCRYPTED_EXTENSIONS) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE;
            return KAV_OK;
        case KAV_TLS13_HS_CERTIFICATE_REQUEST:
            // The phase does not move, so a Certificate must still follow. The flag stops a second
            // request, and once the Certificate has arrived the phase stops a late one.
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE || m->certificate_request_seen) break;
            m->certificate_request_seen = true;
            return KAV_OK;
        case KAV_TLS13_HS_CERTIFICATE:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE_VERIFY;
            return KAV_OK;
        case KAV_TLS13_HS_CERTIFICATE_VERIFY:
            // CertificateVerify is the one way to WAIT_PEER_FINISHED for a client, so a server
            // that goes from EncryptedExtensions straight to Finished is refused.
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE_VERIFY) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_PEER_FINISHED;
            return KAV_OK;
        case KAV_TLS13_HS_FINISHED:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_PEER_FINISHED || m->peer_finished_received) break;
            // The phase is kept because the client still has to answer. Sending our own Finished
            // is what moves it to ESTABLISHED.
            m->peer_finished_received = true;
            return KAV_OK;
        default: break;
        }
        return outOfPhase(m);
    }
    if (sent) {
        switch (type) {
        case KAV_TLS13_HS_SERVER_HELLO:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_INITIAL) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_ENCRYPTED_EXTENSIONS;
            return KAV_OK;
        case KAV_TLS13_HS_ENCRYPTED_EXTENSIONS:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_ENCRYPTED_EXTENSIONS) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE;
            return KAV_OK;
        case KAV_TLS13_HS_CERTIFICATE_REQUEST:
            // The request is optional and does not move the phase. The flag is read again when the
            // client's flight arrives: without it a client Certificate is refused, with it one is
            // required.
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE || m->certificate_request_sent) break;
            m->certificate_request_sent = true;
            return KAV_OK;
        case KAV_TLS13_HS_CERTIFICATE:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE_VERIFY;
            return KAV_OK;
        case KAV_TLS13_HS_CERTIFICATE_VERIFY:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CERTIFICATE_VERIFY) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_PEER_FINISHED;
            return KAV_OK;
        case KAV_TLS13_HS_FINISHED:
            if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_PEER_FINISHED) break;
            m->phase = KAV_TLS13_HANDSHAKE_PHASE_WAIT_CLIENT_FINISHED;
            return KAV_OK;
        default: break;
        }
        return outOfPhase(m);
    }
    switch (type) {
    case KAV_TLS13_HS_CLIENT_HELLO:
        if (p != KAV_TLS13_HANDSHAKE_PHASE_INITIAL) break;
        // The phase stays INITIAL until ServerHello is sent, so the count is what limits hellos.
        // The first takes it from 0 to 1, a second from 1 to 2 only after a HelloRetryRequest, and
        // a third is refused.
        if (m->client_hello_count == 0 || (m->client_hello_count == 1 && m->hello_retry_seen)) {
            ++m->client_hello_count;
            return KAV_OK;
        }
        break;
    case KAV_TLS13_HS_CERTIFICATE:
        // The client may send one Certificate and only if it was asked, all within
        // WAIT_CLIENT_FINISHED. Flags, not phases, order the messages of its flight.
        if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CLIENT_FINISHED || !m->certificate_request_sent ||
            m->client_certificate_received) {
            break;
        }
        m->client_certificate_received = true;
        return KAV_OK;
    case KAV_TLS13_HS_CERTIFICATE_VERIFY:
        // An empty Certificate has no key to sign with, so a CertificateVerify after it is out of
        // order. processReceivedMessage sets the was_empty flag.
        if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CLIENT_FINISHED || !m->client_certificate_received ||
            m->client_certificate_was_empty || m->client_certificate_verify_received) {
            break;
        }
        m->client_certificate_verify_received = true;
        return KAV_OK;
    case KAV_TLS13_HS_FINISHED:
        if (p != KAV_TLS13_HANDSHAKE_PHASE_WAIT_CLIENT_FINISHED) break;
        // A client with no certificate must still say so with an empty Certificate, so silence
        // after a request is refused here.
        if (m->certificate_request_sent && !m->client_certificate_received) break;
        // A client that sent a certificate must prove it holds the key before
        // its Finished (RFC 8446 4.4.3).
        if (m->client_certificate_received && !m->client_certificate_was_empty &&
            !m->client_certificate_verify_received) {
            break;
        }
        m->peer_finished_received = true;
        m->phase = KAV_TLS13_HANDSHAKE_PHASE_ESTABLISHED;
        return KAV_OK;
    default: break;
    }
    return outOfPhase(m);
}

// Decodes into locals that are thrown away, so only the syntax is judged and nothing is kept.
// Types without a case, such as the hellos and Finished, pass unchecked and rely on their callers.
kav_c_status_t validatePayload(uint8_t type, const uint8_t *payload, size_t len) {
    switch (type) {
    case KAV_TLS13_HS_ENCRYPTED_EXTENSIONS: {
        KavCTls13EncryptedExtensions_t ee;
        return KavCTls13EncryptedExtensions_decode(payload, len, &ee);
    }
    case KAV_TLS13_HS_CERTIFICATE: {
        // Room for the leaf and the largest number of intermediates the machine can own.
        KavCTls13CertificateEntry_t entries[KAV_TLS13_MAX_INTERMEDIATES + 1];
        KavCTls13CertificateMessage_t msg;
        return KavCTls13Certificate_decode(payload, len, entries, KAV_TLS13_MAX_INTERMEDIATES + 1, &msg);
    }
    case KAV_TLS13_HS_CERTIFICATE_REQUEST: {
        KavCTls13CertificateRequest_t req;
        return KavCTls13CertificateRequest_decode(payload, len, &req);
    }
    case KAV_TLS13_HS_CERTIFICATE_VERIFY: {
        KavCTls13CertificateVerify_t cv;
        const kav_c_status_t st = KavCTls13CertificateVerify_decode(payload, len, &cv);
        if (st != KAV_OK) return st;
        // A well-formed message that names an unknown signature scheme is told apart from a
        // malformed one by KAV_UNSUPPORTED.
        return KavCTls13SignatureScheme_isKnown(cv.signature_scheme) ? KAV_OK : KAV_UNSUPPORTED;
    }
    default: return KAV_OK;
    }
}

// The payload is checked before the phase, and a decoding error leaves phase and last_error
// untouched. processReceivedMessage needs the opposite order and therefore asks note by itself
// first.
kav_c_status_t noteMessage(Machine *m, const uint8_t *msg, size_t len, bool sent) {
    KavCTls13HandshakeMessage_t hm;
    kav_c_status_t st = KavCTls13HandshakeMessage_decode(msg, len, &hm);
    if (st != KAV_OK) return st;
    st = validatePayload(hm.type, hm.payload, hm.payload_len);
    if (st != KAV_OK) return st;
    return note(m, hm.type, sent);
}

// Of the TLS 1.3 suites accepted here, 0x1302 hashes with SHA-384 (48 bytes) and the other two
// with SHA-256 (32 bytes). Any other value, 0 included, falls to the second result, so callers
// make sure that a suite is set first.
int32_t suiteDigest(uint16_t suite) { return suite == 0x1302 ? 24 : 23; }

// After a HelloRetryRequest the transcript no longer starts with the first ClientHello but with a
// message_hash message that holds its hash (RFC 8446 4.4.1), followed by the retry request. Both
// roles come here, and both must have set the suite, since it picks the hash.
kav_c_status_t rewriteTranscriptForHelloRetry(Machine *m, KavCTls13HandshakeState_t *state, const uint8_t *hrr,
                                              size_t hrr_len) {
    if (m->cipher_suite == 0) return KAV_UNSUPPORTED;
    const int32_t algo = suiteDigest(m->cipher_suite);
    // A 4-byte handshake header, then room for the longest hash. With SHA-256, hash_len is 32, the
    // length bytes become 0, 0, 32 and 36 bytes are appended; with SHA-384 they become 0, 0, 48
    // and 52 bytes are appended.
    uint8_t synthetic[4 + 48] = {KAV_TLS13_HS_MESSAGE_HASH, 0, 0, 0};
    size_t hash_len = 0;
    kav_c_status_t st = KavCTls13HandshakeState_hash(state, algo, synthetic + 4, 48, &hash_len);
    if (st != KAV_OK) return st;
    synthetic[3] = static_cast<uint8_t>(hash_len);
    // The hash above must be taken first, because clearing discards the ClientHello it covers.
    KavCTls13HandshakeState_clear(state);
    if (!KavCTls13HandshakeState_append(state, synthetic, 4 + hash_len) ||
        !KavCTls13HandshakeState_append(state, hrr, hrr_len)) {
        // By now the old transcript is gone and cannot be brought back, so the machine is failed
        // and not merely the call.
        KavCLog(0, "TLS 1.3 handshake: unable to rebuild the transcript for a HelloRetryRequest\n");
        return refuse(m, KAV_TLS13_ALERT_INTERNAL_ERROR, KAV_MEM_ERR);
    }
    m->hello_retry_seen = true;
    // The transcript is now tied to this suite's hash. setCipherSuite and selectCipherSuite
    // compare against this value and refuse a ServerHello suite that differs.
    m->hello_retry_cipher_suite = m->cipher_suite;
    return KAV_OK;
}

// check_passed tells the application whether pins or roots have already accepted the certificate
// (true) or its answer is the only check there is (false). No verifier counts as a refusal, so
// callers for whom it is optional test for null first.
bool askVerifier(Machine *m, bool check_passed) {
    if (m->peer_verify == nullptr) return false;
    const KavCCertificate_t *const *inter =
        const_cast<const KavCCertificate_t *const *>(m->owned_peer_intermediates);
    if (m->peer_verify(m->peer_certificate, inter, m->owned_peer_intermediate_count, check_passed,
                       m->peer_verify_userdata)) {
        return true;
    }
    KavCLog(1, "TLS 1.3 handshake: the application's peer verifier refused the peer certificate\n");
    return false;
}

// Unlike refuse, this leaves the phase as it is. The caller learns of the failure from the status
// and finds the alert in last_error.
kav_c_status_t refuseCertificate(Machine *m) {
    m->last_error = KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN;
    return KAV_CRYPTO_AUTH_FAILED;
}

// True, with its size, for an RSA key below the size a chain must have.
bool weakRsaKey(const KavCCertificate_t *certificate, size_t *out_bits) {
    KavCKeyPair_t *key = nullptr;
    if (KavCCertificate_getPublicKey(certificate, &key) != KAV_OK) return false;  // the pin could not match then
    // The key is a separate object owned here, and the guard releases it however the checks below
    // end.
    auto release = kav::scope_exit([&] { KavCKeyPair_destroy(key); });
    KavCKeyAlgo_t algo;
    // The tests stop at the first that fails, so out_bits is filled only for an RSA key. Other key
    // types are never called weak here.
    return KavCKeyPair_getAlgo(key, &algo) == KAV_OK && algo == KAV_KEY_ALGO_RSA &&
           _kav_keypair_get_key_bits(key, out_bits) == KAV_OK && *out_bits < KAV_CHAIN_MIN_RSA_BITS;
}

// Both roles send and ask for certificates with an empty context, so a peer's
// Certificate must carry an empty one (RFC 8446 4.4.2); and neither asks for
// any per-certificate extension (status_request, signed_certificate_timestamp),
// so an entry that holds one is unsupported_extension (RFC 8446 4.2), one whose
// extension list does not parse decode_error.
kav_c_status_t checkCertificateMessage(Machine *m, const KavCTls13CertificateMessage_t &cm) {
    if (cm.request_context_len != 0) {
        KavCLog(1, "TLS 1.3 handshake: the peer's Certificate carries a %zu-byte certificate_request_context where "
                   "ours was empty -- refused\n",
                cm.request_context_len);
        m->last_error = KAV_TLS13_ALERT_ILLEGAL_PARAMETER;
        return KAV_FORMAT_ERR;
    }
    for (size_t i = 0; i < cm.entry_count; ++i) {
        const KavCTls13CertificateEntry_t &e = cm.entries[i];
        if (e.extensions_len == 0) continue;
        // Both outcomes return KAV_FORMAT_ERR, and only last_error tells them apart: a list that
        // does not parse leaves it as it was, a well-formed one names unsupported_extension.
        if (KavCTls13Extension_validateList(e.extensions, e.extensions_len) != KAV_OK) return KAV_FORMAT_ERR;
        KavCLog(1, "TLS 1.3 handshake: certificate %zu of the peer's Certificate carries extensions that were never "
                   "asked for -- refused\n",
                i);
        m->last_error = KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION;
        return KAV_FORMAT_ERR;
    }
    return KAV_OK;
}

// Pins and roots decide; the verifier may only veto, unless it is the sole
// authority (no pins, no roots).
kav_c_status_t checkPeerCertificate(Machine *m) {
    const bool has_roots = m->trusted_root_count != 0;
    const bool has_pins = m->pinned_spki_count != 0;
    // This happens when CertificateVerify is processed with nothing stored. Both branches refuse
    // and differ only in the log line, so a missing configuration is not mistaken for a fault of
    // the peer.
    if (m->peer_certificate == nullptr) {
        if (!has_roots && !has_pins && m->peer_verify == nullptr) {
            KavCLog(0,
                    "TLS 1.3 handshake: no trusted root, no pinned key and no peer verifier configured -- refusing "
                    "the peer certificate\n");
        } else {
            KavCLog(1, "TLS 1.3 handshake: CertificateVerify arrived with no peer certificate to check it against\n");
        }
        return refuseCertificate(m);
    }
    if (has_roots) {
        const KavCCertificate_t *const *inter =
            const_cast<const KavCCertificate_t *const *>(m->owned_peer_intermediates);
        // Roots and pins add up: when both are set, a chain that fails here is refused before the
        // pins are looked at, and one that passes must still match a pin. The last argument is
        // true when the peer is a server.
        if (!kav_tls13_peer_chain_validates(m->peer_certificate, inter, m->owned_peer_intermediate_count,
                                            m->trusted_root_certificates, m->trusted_root_count,
                                            m->expected_host_name, m->role == KAV_TLS13_HANDSHAKE_CLIENT)) {
            KavCLog(1, "TLS 1.3 handshake: peer certificate chain does not validate to a trusted root\n");
            return refuseCertificate(m);
        }
    }
    if (has_pins) {
        uint8_t pin[32];
        const bool computed = KavCTls13HandshakeMachine_computePublicKeyPinSha256(m->peer_certificate, pin) == KAV_OK;
        bool matched = false;
        for (size_t i = 0; i < m->pinned_spki_count; ++i) {  // every pin, whatever matched
            // If the pin could not be computed, the comparison is skipped and no entry can match,
            // so such a key is refused and the unfilled buffer is not read.
            const bool eq = computed && kav_mem_secure_compare(pin, m->pinned_spki_sha256[i], 32);
            // The loop runs on after a match, so the index is fixed at the first one. With the
            // peer's key at positions 1 and 2, matched_pin_index stays 1.
            if (eq && !matched) m->matched_pin_index = i;
            matched = matched || eq;
        }
        if (!matched) {
            KavCLog(1, "TLS 1.3 handshake: peer public key matches none of the %zu pinned keys\n",
                    m->pinned_spki_count);
            return refuseCertificate(m);
        }
        // A pin says whose key it is, not that the key is strong enough: the
        // floor a chain must meet holds for a pinned key too.
        size_t rsa_bits = 0;
        if (weakRsaKey(m->peer_certificate, &rsa_bits)) {
            KavCLog(1, "TLS 1.3 handshake: the peer's pinned key is RSA of %zu bits, below the %d bits accepted for "
                       "any peer key -- refused although its pin matches\n",
                    rsa_bits, static_cast<int>(KAV_CHAIN_MIN_RSA_BITS));
            return refuseCertificate(m);
        }
    }
    if (has_roots || has_pins) {
        // The certificate has passed each configured check by now, so the verifier can only turn
        // it down. Having none is fine here, unlike below.
        if (m->peer_verify != nullptr && !askVerifier(m, true)) return refuseCertificate(m);
        return KAV_OK;
    }
    // With nothing configured the certificate is refused, so a caller that forgets to set up trust
    // gets a failed handshake and not an unchecked peer.
    if (m->peer_verify == nullptr) {
        KavCLog(0,
                "TLS 1.3 handshake: no trusted root, no pinned key and no peer verifier configured -- refusing the "
                "peer certificate\n");
        return refuseCertificate(m);
    }
    if (askVerifier(m, false)) return KAV_OK;
    return refuseCertificate(m);
}

// Imports one peer certificate; a malformed one is bad_certificate, one
// whose key this library does not handle unsupported_certificate.
kav_c_status_t importPeer(Machine *m, const uint8_t *der, size_t len, KavCCertificate_t **out) {
    kav_c_status_t st = KavCCertificate_importDer(der, len, out);
    if (st == KAV_OK) {
        KavCKeyPair_t *key = nullptr;
        // The key is fetched only to learn whether it can be used, then dropped. An unsupported
        // key thus shows up at the Certificate message and not later, when its signature has to be
        // checked.
        st = KavCCertificate_getPublicKey(*out, &key);
        KavCKeyPair_destroy(key);
        if (st != KAV_OK) {
            // After an error the caller owns nothing and finds null in out.
            KavCCertificate_destroy(*out);
            *out = nullptr;
        }
    }
    // Running out of memory is our failure and not the peer's, so it is reported as internal_error
    // and not blamed on the certificate.
    if (st == KAV_MEM_ERR) m->last_error = KAV_TLS13_ALERT_INTERNAL_ERROR;
    else if (st == KAV_UNSUPPORTED) m->last_error = KAV_TLS13_ALERT_UNSUPPORTED_CERTIFICATE;
    else if (st != KAV_OK) m->last_error = KAV_TLS13_ALERT_BAD_CERTIFICATE;
    return st;
}

}  // namespace

// Zeroing leaves no suite, no pins, no roots and no verifier. It also overwrites owned certificate
// pointers without destroying them, so a machine that has been used must go through deinit first.
void KavCTls13HandshakeMachine_init(Machine *m, KavCTls13HandshakeRole_t role) {
    if (m == nullptr) return;
    std::memset(m, 0, sizeof *m);
    m->role = role;
    m->phase = KAV_TLS13_HANDSHAKE_PHASE_INITIAL;
}

// The owned certificates go first, since zeroing would lose their pointers. The wipe also removes
// the Finished key. Roots are borrowed and are not destroyed.
void KavCTls13HandshakeMachine_deinit(Machine *m) {
    if (m == nullptr) return;
    KavCTls13HandshakeMachine_clearPeerCertificate(m);
    kav_mem_secure_zero(m, sizeof *m);
}

kav_c_status_t KavCTls13HandshakeMachine_setPinnedPeerPublicKeySha256(Machine *m, const uint8_t *spki_sha256) {
    if (m == nullptr || spki_sha256 == nullptr) return KAV_PARAM_ERR;
    // The 32 bytes are viewed as a list with one row, so this replaces all earlier pins and does
    // not add to them.
    const uint8_t(*pins)[32] = reinterpret_cast<const uint8_t(*)[32]>(spki_sha256);
    return KavCTls13HandshakeMachine_setPinnedPeerPublicKeys(m, pins, 1);
}

kav_c_status_t KavCTls13HandshakeMachine_setPinnedPeerPublicKeys(Machine *m, const uint8_t (*pins)[32], size_t count) {
    if (m == nullptr || pins == nullptr || count == 0 || count > KAV_TLS13_MAX_PINS) return KAV_PARAM_ERR;
    // Pins are copied, so the caller's array may go away afterwards. Rows beyond count may keep
    // old values, but readers stop at pinned_spki_count.
    for (size_t i = 0; i < count; ++i) std::memcpy(m->pinned_spki_sha256[i], pins[i], 32);
    m->pinned_spki_count = count;
    forgetAuthentication(m);
    return KAV_OK;
}

// Only the pointer is kept, so the root must outlive its use by the machine. Null removes all
// roots, including a list set by setTrustedRootCertificates.
kav_c_status_t KavCTls13HandshakeMachine_setTrustedRootCertificate(Machine *m, const KavCCertificate_t *root) {
    if (m == nullptr) return KAV_PARAM_ERR;
    m->single_trusted_root = root;
    // A single root is presented as a list of one, held in the machine itself. A machine moved to
    // another address would still point at its old place.
    m->trusted_root_certificates = root != nullptr ? &m->single_trusted_root : nullptr;
    m->trusted_root_count = root != nullptr ? 1 : 0;
    forgetAuthentication(m);
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_setTrustedRootCertificates(Machine *m, const KavCCertificate_t *const *roots,
                                                                    size_t count) {
    if (m == nullptr) return KAV_PARAM_ERR;
    // A null list and a zero count both mean no roots, and the two fields are cleared together.
    // Otherwise the caller's array is borrowed, not copied, and must stay valid while the machine
    // uses it.
    const bool none = roots == nullptr || count == 0;
    m->trusted_root_certificates = none ? nullptr : roots;
    m->trusted_root_count = none ? 0 : count;
    forgetAuthentication(m);
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_setPeerVerifier(Machine *m, KavCTls13PeerVerifyFn_t verify, void *userdata) {
    if (m == nullptr) return KAV_PARAM_ERR;
    m->peer_verify = verify;
    m->peer_verify_userdata = userdata;
    forgetAuthentication(m);
    return KAV_OK;
}

// This only sets what isEstablished demands of a client. It sends no CertificateRequest and does
// not change what note accepts.
kav_c_status_t KavCTls13HandshakeMachine_setClientAuthRequired(Machine *m, bool required) {
    if (m == nullptr) return KAV_PARAM_ERR;
    m->client_auth_required = required;
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_setCipherSuiteOffers(Machine *m, const uint16_t *suites, size_t count) {
    if (m == nullptr || suites == nullptr || count == 0 || count > 4) return KAV_PARAM_ERR;
    for (size_t i = 0; i < count; ++i) {
        // The whole list is checked before anything is copied, so one suite that is not
        // implemented leaves the earlier offer intact.
        if (!KavCTls13HandshakeMachine_isImplementedCipherSuite(suites[i])) return KAV_UNSUPPORTED;
    }
    std::memcpy(m->offered_cipher_suites, suites, count * sizeof(uint16_t));
    m->offered_cipher_suite_count = count;
    return KAV_OK;
}

// Takes the suite without looking at the offer list, which selectCipherSuite does. After a
// HelloRetryRequest only the suite it named is accepted, because the transcript was rebuilt with
// that suite's hash.
kav_c_status_t KavCTls13HandshakeMachine_setCipherSuite(Machine *m, uint16_t suite) {
    if (m == nullptr) return KAV_PARAM_ERR;
    if (!KavCTls13HandshakeMachine_isImplementedCipherSuite(suite)) return KAV_UNSUPPORTED;
    if (m->hello_retry_seen && suite != m->hello_retry_cipher_suite) return KAV_FORMAT_ERR;
    m->cipher_suite = suite;
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_setFinishedKey(Machine *m, const uint8_t *key, size_t len) {
    if (m == nullptr || key == nullptr || len == 0 || len > 64) return KAV_PARAM_ERR;
    // Clearing first keeps the tail of a longer earlier key from staying behind a shorter one:
    // replacing 48 bytes by 32 would otherwise leave 16 old bytes.
    kav_mem_secure_zero(m->finished_key, sizeof m->finished_key);
    std::memcpy(m->finished_key, key, len);
    m->finished_key_len = len;
    m->finished_key_configured = true;
    return KAV_OK;
}

// The certificate is borrowed and must stay alive while it is set. Whatever the machine owned is
// destroyed first, so the pointer that peerCertificate returns for an owned certificate must not
// be passed back in.
kav_c_status_t KavCTls13HandshakeMachine_setPeerCertificate(Machine *m, const KavCCertificate_t *certificate) {
    if (m == nullptr) return KAV_PARAM_ERR;
    KavCTls13HandshakeMachine_clearPeerCertificate(m);
    m->peer_certificate = certificate;
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_setPeerCertificateDer(Machine *m, const uint8_t *der, size_t der_len) {
    if (m == nullptr || der == nullptr || der_len == 0) return KAV_PARAM_ERR;
    KavCCertificate_t *cert = nullptr;
    // Importing comes before clearing, so a malformed certificate leaves the current one in place.
    // Trust is not judged here; that happens when CertificateVerify arrives.
    const kav_c_status_t st = KavCCertificate_importDer(der, der_len, &cert);
    if (st != KAV_OK) return st;
    KavCTls13HandshakeMachine_clearPeerCertificate(m);
    m->owned_peer_certificate = cert;
    m->peer_certificate = cert;
    return KAV_OK;
}

// Destroys only what the machine imported itself. A certificate given to setPeerCertificate is
// just forgotten, which is why peer_certificate and owned_peer_certificate are separate fields.
void KavCTls13HandshakeMachine_clearPeerCertificate(Machine *m) {
    if (m == nullptr) return;
    KavCCertificate_destroy(m->owned_peer_certificate);
    m->owned_peer_certificate = nullptr;
    for (size_t i = 0; i < m->owned_peer_intermediate_count; ++i) {
        KavCCertificate_destroy(m->owned_peer_intermediates[i]);
        m->owned_peer_intermediates[i] = nullptr;
    }
    m->owned_peer_intermediate_count = 0;
    m->peer_certificate = nullptr;
    forgetAuthentication(m);
}

kav_c_status_t KavCTls13HandshakeMachine_processSentMessage(Machine *m, KavCTls13HandshakeState_t *state,
                                                            const uint8_t *msg, size_t len) {
    if (m == nullptr || state == nullptr || msg == nullptr) return KAV_PARAM_ERR;
    // Noting comes first so that a refused message never enters the transcript. If the append then
    // fails, the phase has already moved, so the same message cannot be processed again.
    const kav_c_status_t st = KavCTls13HandshakeMachine_noteSentMessage(m, msg, len);
    if (st != KAV_OK) return st;
    return KavCTls13HandshakeState_append(state, msg, len) ? KAV_OK : KAV_MEM_ERR;
}

kav_c_status_t KavCTls13HandshakeMachine_processReceivedMessage(Machine *m, KavCTls13HandshakeState_t *state,
                                                                const uint8_t *msg, size_t len) {
    if (m == nullptr || state == nullptr || msg == nullptr) return KAV_PARAM_ERR;
    KavCTls13HandshakeMessage_t hm;
    kav_c_status_t st = KavCTls13HandshakeMessage_decode(msg, len, &hm);
    if (st != KAV_OK) return st;
    // The phase decides first: a message out of order is unexpected_message
    // whatever it holds, before its certificate or MAC is looked at.
    {
        // note changes the phase as soon as it accepts, which is too early while the content is
        // unchecked. The trial therefore runs on a copy, and only a refusal is carried back to the
        // real machine.
        Machine probe = *m;
        const kav_c_status_t order = note(&probe, hm.type, false);
        if (order != KAV_OK) {
            m->phase = probe.phase;
            m->last_error = probe.last_error;
            return order;
        }
    }
    bool took_certificate = false;
    bool verified_cv = false;
    bool verified_finished = false;
    if (hm.type == KAV_TLS13_HS_FINISHED) {
        // Without a key the MAC cannot be checked. The missing setup is on our side, hence
        // internal_error, and setFinishedKey has to be called before this message is processed.
        if (!m->finished_key_configured) {
            KavCLog(0, "TLS 1.3 handshake: Finished received but no Finished key was configured -- refusing it\n");
            m->last_error = KAV_TLS13_ALERT_INTERNAL_ERROR;
            return KAV_CRYPTO_AUTH_FAILED;
        }
        KavCTls13Finished_t fin;
        st = KavCTls13Finished_decode(hm.payload, hm.payload_len, &fin);
        if (st != KAV_OK) return st;
        // The MAC covers the transcript up to but not including this Finished, so it has to be
        // checked before the append further down.
        if (!KavCTls13HandshakeState_verifyFinished(state, suiteDigest(m->cipher_suite), m->finished_key,
                                                    m->finished_key_len, fin.verify_data, fin.verify_data_len)) {
            m->last_error = KAV_TLS13_ALERT_DECRYPT_ERROR;
            return KAV_CRYPTO_AUTH_FAILED;
        }
        verified_finished = true;
    } else if (hm.type == KAV_TLS13_HS_CERTIFICATE) {
        KavCTls13CertificateEntry_t entries[KAV_TLS13_MAX_INTERMEDIATES + 1];
        KavCTls13CertificateMessage_t cm;
        st = KavCTls13Certificate_decode(hm.payload, hm.payload_len, entries, KAV_TLS13_MAX_INTERMEDIATES + 1, &cm);
        if (st != KAV_OK) return st;
        st = checkCertificateMessage(m, cm);
        if (st != KAV_OK) return st;
        if (cm.entry_count == 0) {
            // A client may decline to show a certificate, but a server must present one, so an
            // empty list is an error only when we are the client.
            if (m->role == KAV_TLS13_HANDSHAKE_CLIENT) {
                KavCLog(1, "TLS 1.3 handshake: the server sent an empty certificate_list -- refused\n");
                return KAV_FORMAT_ERR;
            }
            KavCLog(1, "TLS 1.3 handshake: the client answered our CertificateRequest with no certificate\n");
            // Lets note accept the client's Finished without a CertificateVerify. Nothing is
            // marked as authenticated on this path, so isEstablished still says no when client
            // authentication is required.
            m->client_certificate_was_empty = true;
            st = KavCTls13HandshakeMachine_noteReceivedMessage(m, msg, len);
            if (st != KAV_OK) return st;
            return KavCTls13HandshakeState_append(state, msg, len) ? KAV_OK : KAV_MEM_ERR;
        }
        KavCCertificate_t *leaf = nullptr;
        st = importPeer(m, cm.entries[0].certificate_data, cm.entries[0].certificate_data_len, &leaf);
        if (st != KAV_OK) return st;
        // The new leaf is already imported, so a bad one has returned above without touching the
        // stored certificate.
        KavCTls13HandshakeMachine_clearPeerCertificate(m);
        m->owned_peer_certificate = leaf;
        m->peer_certificate = leaf;
        for (size_t i = 1; i < cm.entry_count; ++i) {
            KavCCertificate_t *inter = nullptr;
            st = importPeer(m, cm.entries[i].certificate_data, cm.entries[i].certificate_data_len, &inter);
            if (st != KAV_OK) {
                KavCTls13HandshakeMachine_clearPeerCertificate(m);
                return st;
            }
            // Each intermediate is handed over at once, so clearPeerCertificate also frees the
            // earlier ones when a later one fails. Three entries give the leaf and intermediates 0
            // and 1; the size of entries keeps the count within the array.
            m->owned_peer_intermediates[m->owned_peer_intermediate_count++] = inter;
        }
        if (checkPeerCertificate(m) != KAV_OK) {
            // Clearing does not touch last_error, so the alert chosen by the check is still there
            // for the caller.
            KavCTls13HandshakeMachine_clearPeerCertificate(m);
            return KAV_CRYPTO_AUTH_FAILED;
        }
        took_certificate = true;
    } else if (hm.type == KAV_TLS13_HS_CERTIFICATE_VERIFY) {
        KavCTls13CertificateVerify_t cv;
        st = KavCTls13CertificateVerify_decode(hm.payload, hm.payload_len, &cv);
        if (st != KAV_OK) return st;
        // The check was normally passed at the Certificate message. It runs again when a setter
        // has changed the trust settings since, or when the certificate was supplied through a
        // setter and never judged.
        if (!m->peer_certificate_authenticated && checkPeerCertificate(m) != KAV_OK) return KAV_CRYPTO_AUTH_FAILED;
        uint8_t hash[48];
        size_t hash_len = 0;
        // The signature covers the transcript up to and including the Certificate. This message is
        // not appended yet, so the hash is the right one only at this point.
        st = KavCTls13HandshakeState_hash(state, suiteDigest(m->cipher_suite), hash, sizeof hash, &hash_len);
        if (st != KAV_OK) return st;
        // The context string names the signer, not the reader, so a client checks against the
        // server's string. That keeps a signature made in one role from passing in the other.
        const char *context = m->role == KAV_TLS13_HANDSHAKE_CLIENT ? KAV_TLS13_SERVER_CV_CONTEXT
                                                                    : KAV_TLS13_CLIENT_CV_CONTEXT;
        if (!KavCTls13HandshakeMachine_verifyCertificateVerify(m, m->peer_certificate, context, hash, hash_len, msg,
                                                               len)) {
            m->last_error = KAV_TLS13_ALERT_DECRYPT_ERROR;
            return KAV_CRYPTO_AUTH_FAILED;
        }
        verified_cv = true;
    }
    // Now the real machine moves. The results of the checks are held in locals until this and the
    // append have succeeded, so a message that fails here authenticates nobody.
    st = KavCTls13HandshakeMachine_noteReceivedMessage(m, msg, len);
    if (st != KAV_OK) return st;
    if (!KavCTls13HandshakeState_append(state, msg, len)) return KAV_MEM_ERR;
    if (took_certificate) m->peer_certificate_authenticated = true;
    if (verified_cv) {
        // Set here as well for a certificate supplied through a setter, which never went through
        // the Certificate branch above.
        m->peer_certificate_authenticated = true;
        m->peer_certificate_verify_ok = true;
    }
    if (verified_finished) m->peer_finished_verified = true;
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_selectCipherSuite(Machine *m, uint16_t suite) {
    if (m == nullptr) return KAV_PARAM_ERR;
    if (!KavCTls13HandshakeMachine_isImplementedCipherSuite(suite)) return KAV_UNSUPPORTED;
    // The server may not change its mind between HelloRetryRequest and ServerHello. This return
    // sets no last_error and leaves the phase, so the caller picks the alert.
    if (m->hello_retry_seen && suite != m->hello_retry_cipher_suite) {
        KavCLog(1, "TLS 1.3 handshake: ServerHello names cipher suite 0x%04x, its HelloRetryRequest named 0x%04x\n",
                static_cast<unsigned>(suite), static_cast<unsigned>(m->hello_retry_cipher_suite));
        return KAV_FORMAT_ERR;
    }
    // A server may choose only from what we offered. With no offers set, every suite is refused.
    bool offered = false;
    for (size_t i = 0; i < m->offered_cipher_suite_count; ++i) offered = offered || m->offered_cipher_suites[i] == suite;
    if (!offered) return KAV_FORMAT_ERR;
    m->cipher_suite = suite;
    return KAV_OK;
}

// A HelloRetryRequest has the type of a ServerHello, so the caller must tell the two apart and
// pick this method. It must also set the suite the request names first, or the rewrite returns
// KAV_UNSUPPORTED.
kav_c_status_t KavCTls13HandshakeMachine_processHelloRetryRequest(Machine *m, KavCTls13HandshakeState_t *state,
                                                                  const uint8_t *msg, size_t len) {
    if (m == nullptr || state == nullptr || msg == nullptr || len < 4) return KAV_PARAM_ERR;
    if (m->role != KAV_TLS13_HANDSHAKE_CLIENT || m->phase != KAV_TLS13_HANDSHAKE_PHASE_WAIT_SERVER_HELLO ||
        msg[0] != KAV_TLS13_HS_SERVER_HELLO) {
        return outOfPhase(m);
    }
    if (m->hello_retry_seen) {
        KavCLog(1, "TLS 1.3 handshake: second HelloRetryRequest on one connection -- refusing\n");
        return outOfPhase(m);
    }
    const kav_c_status_t st = rewriteTranscriptForHelloRetry(m, state, msg, len);
    if (st != KAV_OK) return st;
    // Back to INITIAL so that note accepts the second ClientHello as sent, which leads to
    // WAIT_SERVER_HELLO again. hello_retry_seen stays set and blocks another round.
    m->phase = KAV_TLS13_HANDSHAKE_PHASE_INITIAL;
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_processSentHelloRetryRequest(Machine *m, KavCTls13HandshakeState_t *state,
                                                                      const uint8_t *msg, size_t len) {
    if (m == nullptr || state == nullptr || msg == nullptr || len < 4) return KAV_PARAM_ERR;
    // A retry may be sent once, in answer to exactly one ClientHello and before ServerHello. The
    // phase stays INITIAL, and the hello_retry_seen flag set by the rewrite is what lets note
    // count a second ClientHello.
    if (m->role != KAV_TLS13_HANDSHAKE_SERVER || m->phase != KAV_TLS13_HANDSHAKE_PHASE_INITIAL ||
        m->client_hello_count != 1 || m->hello_retry_seen) {
        return outOfPhase(m);
    }
    return rewriteTranscriptForHelloRetry(m, state, msg, len);
}

kav_c_status_t KavCTls13HandshakeMachine_processReceivedRecord(Machine *m, KavCTls13HandshakeState_t *state,
                                                               KavCTls13TrafficKeys_t *keys, const uint8_t *record,
                                                               size_t len, uint8_t *plaintext, size_t cap) {
    if (m == nullptr || state == nullptr || keys == nullptr || record == nullptr || plaintext == nullptr) {
        return KAV_PARAM_ERR;
    }
    size_t msg_len = 0;
    uint8_t type = 0;
    const kav_c_status_t st = KavCTls13TrafficKeys_openRecord(keys, record, len, plaintext, cap, &msg_len, &type);
    if (st != KAV_OK) return st;
    if (type != KAV_TLS13_CONTENT_HANDSHAKE) return KAV_FORMAT_ERR;
    // The record's whole plaintext is passed on as one message; nothing here joins a message that
    // was spread over several records.
    return KavCTls13HandshakeMachine_processReceivedMessage(m, state, plaintext, msg_len);
}

kav_c_status_t KavCTls13HandshakeMachine_processSentRecord(Machine *m, KavCTls13HandshakeState_t *state,
                                                           KavCTls13TrafficKeys_t *keys, const uint8_t *msg,
                                                           size_t len, uint8_t *out_record, size_t cap,
                                                           size_t *out_len) {
    if (m == nullptr || state == nullptr || keys == nullptr || msg == nullptr || out_record == nullptr ||
        out_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    // The phase decides before anything is sealed, so a refused message
    // costs no record number.
    {
        Machine probe = *m;
        const kav_c_status_t order = KavCTls13HandshakeMachine_noteSentMessage(&probe, msg, len);
        if (order != KAV_OK) {
            m->phase = probe.phase;
            m->last_error = probe.last_error;
            return order;
        }
    }
    const kav_c_status_t st = KavCTls13TrafficKeys_sealRecord(keys, KAV_TLS13_CONTENT_HANDSHAKE, msg, len, out_record,
                                                              cap, out_len);
    if (st != KAV_OK) return st;
    // Moves the real machine, since the trial above changed only a copy. The transcript takes the
    // plain message and not the sealed record, as the peer will hash the same bytes.
    return KavCTls13HandshakeMachine_processSentMessage(m, state, msg, len);
}

// Takes the type alone: no payload is checked and the transcript is not touched. noteSentMessage
// adds the payload check, and processSentMessage the transcript as well.
kav_c_status_t KavCTls13HandshakeMachine_noteSent(Machine *m, uint8_t type) {
    if (m == nullptr) return KAV_PARAM_ERR;
    return note(m, type, true);
}

kav_c_status_t KavCTls13HandshakeMachine_noteReceived(Machine *m, uint8_t type) {
    if (m == nullptr) return KAV_PARAM_ERR;
    return note(m, type, false);
}

kav_c_status_t KavCTls13HandshakeMachine_noteSentMessage(Machine *m, const uint8_t *msg, size_t len) {
    if (m == nullptr) return KAV_PARAM_ERR;
    return noteMessage(m, msg, len, true);
}

// Moves the phase on the syntax alone. It checks no trust, signature or MAC, so unlike
// processReceivedMessage it never marks the peer as verified.
kav_c_status_t KavCTls13HandshakeMachine_noteReceivedMessage(Machine *m, const uint8_t *msg, size_t len) {
    if (m == nullptr) return KAV_PARAM_ERR;
    return noteMessage(m, msg, len, false);
}

// The three suites in this range are AES-128-GCM (0x1301), AES-256-GCM (0x1302) and
// ChaCha20-Poly1305 (0x1303); 0x1304 is already refused.
bool KavCTls13HandshakeMachine_isImplementedCipherSuite(uint16_t suite) { return suite >= 0x1301 && suite <= 0x1303; }

uint16_t KavCTls13HandshakeMachine_cipherSuite(const Machine *m) { return m == nullptr ? 0 : m->cipher_suite; }

// 0 means that no alert was recorded. Messages that succeed do not reset the value, so an old one
// stays until clearLastError or a new error.
uint8_t KavCTls13HandshakeMachine_lastError(const Machine *m) { return m == nullptr ? 0 : m->last_error; }

void KavCTls13HandshakeMachine_clearLastError(Machine *m) {
    if (m != nullptr) m->last_error = 0;
}

bool KavCTls13HandshakeMachine_helloRetrySeen(const Machine *m) { return m != nullptr && m->hello_retry_seen; }

bool KavCTls13HandshakeMachine_clientAuthRequested(const Machine *m) {
    return m != nullptr && m->certificate_request_seen;
}

// The pointer still belongs to the machine or to whoever set it, and a new peer certificate may
// end its life. That it is not null does not mean the peer was authenticated.
const KavCCertificate_t *KavCTls13HandshakeMachine_peerCertificate(const Machine *m) {
    return m == nullptr ? nullptr : m->peer_certificate;
}

// Two separate facts are needed: the certificate is trusted, and the peer proved with
// CertificateVerify that it holds the key. A certificate alone can be copied by anyone.
bool KavCTls13HandshakeMachine_isPeerAuthenticated(const Machine *m) {
    return m != nullptr && m->peer_certificate_authenticated && m->peer_certificate_verify_ok;
}

// The index is given out only for an authenticated peer with pins in use. Before that the field
// may hold 0, which would look like a match with the first pin.
bool KavCTls13HandshakeMachine_matchedPinIndex(const Machine *m, size_t *out_index) {
    if (m == nullptr || out_index == nullptr || m->pinned_spki_count == 0 ||
        !KavCTls13HandshakeMachine_isPeerAuthenticated(m)) {
        return false;
    }
    *out_index = m->matched_pin_index;
    return true;
}

// Tells only that the messages came in the right order. The note methods can reach this phase
// without checking a MAC, so isEstablished is the one to ask before trusting the peer.
bool KavCTls13HandshakeMachine_isFlightComplete(const Machine *m) {
    return m != nullptr && m->phase == KAV_TLS13_HANDSHAKE_PHASE_ESTABLISHED;
}

bool KavCTls13HandshakeMachine_isEstablished(const Machine *m) {
    if (m == nullptr || m->phase != KAV_TLS13_HANDSHAKE_PHASE_ESTABLISHED || !m->peer_finished_verified) return false;
    // A client always needs an authenticated server. A server needs an authenticated client only
    // if it was told to, and otherwise the verified Finished is enough.
    if (m->role == KAV_TLS13_HANDSHAKE_CLIENT || m->client_auth_required) {
        return KavCTls13HandshakeMachine_isPeerAuthenticated(m);
    }
    return true;
}

kav_c_status_t KavCTls13HandshakeMachine_hashAlgorithm(const Machine *m, int32_t *out) {
    if (m == nullptr || out == nullptr) return KAV_PARAM_ERR;
    if (m->cipher_suite == 0) return KAV_UNSUPPORTED;
    *out = suiteDigest(m->cipher_suite);
    return KAV_OK;
}

kav_c_status_t KavCTls13HandshakeMachine_encodeLastAlert(const Machine *m, uint8_t *out, size_t cap, size_t *out_len) {
    // With no recorded error there is nothing to encode, so the call is refused; sent as alert 0
    // it would read as close_notify.
    if (m == nullptr || m->last_error == 0) return KAV_PARAM_ERR;
    const KavCTls13Alert_t alert{KAV_TLS13_ALERT_FATAL, m->last_error};
    return KavCTls13Alert_encode(&alert, out, cap, out_len);
}

// Expands base under label, with an empty context, into a traffic secret and sets up the record
// keys from it. The secret is as long as the suite's hash, 32 bytes for 0x1301 and 48 for 0x1302,
// and seq is the first record number.
kav_c_status_t KavCTls13HandshakeMachine_initTrafficKeys(const Machine *m, const uint8_t *base, size_t len,
                                                         const char *label, uint64_t seq,
                                                         KavCTls13TrafficKeys_t *out_keys) {
    if (m == nullptr || base == nullptr || label == nullptr || out_keys == nullptr) return KAV_PARAM_ERR;
    if (m->cipher_suite == 0) return KAV_UNSUPPORTED;
    const int32_t algo = suiteDigest(m->cipher_suite);
    const size_t L = KavCTls13_digestLength(algo);
    uint8_t secret[64];
    // The traffic secret would give away the record keys, so it is wiped from the stack on each
    // way out, failures included.
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(secret, sizeof secret); });
    const kav_c_status_t st = KavCTls13KeySchedule_expandLabel(algo, base, len, label, nullptr, 0, secret, L);
    if (st != KAV_OK) return st;
    return KavCTls13TrafficKeys_initForCipherSuite(out_keys, m->cipher_suite, secret, L, seq);
}

// Hashes the encoded public key, not the certificate, so a pin still matches after the certificate
// is renewed with the same key. out must have room for 32 bytes.
kav_c_status_t KavCTls13HandshakeMachine_computePublicKeyPinSha256(const KavCCertificate_t *certificate, uint8_t *out) {
    if (certificate == nullptr || out == nullptr) return KAV_PARAM_ERR;
    KavCKeyPair_t *key = nullptr;
    kav_c_status_t st = KavCCertificate_getPublicKey(certificate, &key);
    if (st != KAV_OK) return st;
    uint8_t *der = nullptr;
    size_t der_len = 0;
    st = kav_keypair_get_spki_der(key, &der, &der_len);
    KavCKeyPair_destroy(key);
    if (st != KAV_OK) return st;
    st = KavCSha256_hash(der, der_len, out);
    // The encoding was allocated for us and is released whether or not the hash succeeded, before
    // its status is returned.
    kav_mem_free(der);
    return st;
}

// Judges one CertificateVerify on its own: every problem, from a null argument to a wrong type or
// unknown scheme, gives false. Nothing in the machine changes, and the caller supplies the
// transcript hash and the signer's context.
bool KavCTls13HandshakeMachine_verifyCertificateVerify(const Machine *m, const KavCCertificate_t *certificate,
                                                       const char *context, const uint8_t *hash, size_t hash_len,
                                                       const uint8_t *msg, size_t len) {
    if (m == nullptr || certificate == nullptr || context == nullptr || hash == nullptr || msg == nullptr) return false;
    KavCTls13HandshakeMessage_t hm;
    if (KavCTls13HandshakeMessage_decode(msg, len, &hm) != KAV_OK || hm.type != KAV_TLS13_HS_CERTIFICATE_VERIFY) {
        return false;
    }
    if (validatePayload(hm.type, hm.payload, hm.payload_len) != KAV_OK) return false;
    KavCTls13CertificateVerify_t cv;
    if (KavCTls13CertificateVerify_decode(hm.payload, hm.payload_len, &cv) != KAV_OK) return false;
    return KavCTls13CertificateVerify_verify(certificate, cv.signature_scheme, context, hash, hash_len, cv.signature,
                                             cv.signature_len);
}
