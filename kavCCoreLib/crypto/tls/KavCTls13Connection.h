// kavCCoreLib/crypto/tls/KavCTls13Connection.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/queue/KavCByteQueue.h"

// The part of a TLS 1.3 engine both roles share: received bytes are cut into
// records, protected records opened, handshake bytes reassembled and handed
// one whole message at a time to the role, alerts processed and application
// data collected; on the way out handshake messages, alerts and application
// data are framed into plaintext or protected records and queued for the
// user to send. Never touches a socket. Not thread-safe: the user serialises
// every call.

typedef enum KavCTls13ConnectionState {
    KAV_TLS13_CONNECTION_IDLE = 0,
    KAV_TLS13_CONNECTION_HANDSHAKING = 1,
    KAV_TLS13_CONNECTION_ESTABLISHED = 2,
    KAV_TLS13_CONNECTION_FAILED = 3,
} KavCTls13ConnectionState_t;

enum KavCTls13AlertLevel { KAV_TLS13_ALERT_WARNING = 1, KAV_TLS13_ALERT_FATAL = 2 };

enum KavCTls13AlertDescription {
    KAV_TLS13_ALERT_CLOSE_NOTIFY = 0,
    KAV_TLS13_ALERT_UNEXPECTED_MESSAGE = 10,
    KAV_TLS13_ALERT_BAD_RECORD_MAC = 20,
    KAV_TLS13_ALERT_RECORD_OVERFLOW = 22,
    KAV_TLS13_ALERT_HANDSHAKE_FAILURE = 40,
    KAV_TLS13_ALERT_BAD_CERTIFICATE = 42,
    KAV_TLS13_ALERT_UNSUPPORTED_CERTIFICATE = 43,
    KAV_TLS13_ALERT_CERTIFICATE_UNKNOWN = 46,
    KAV_TLS13_ALERT_ILLEGAL_PARAMETER = 47,
    KAV_TLS13_ALERT_DECODE_ERROR = 50,
    KAV_TLS13_ALERT_DECRYPT_ERROR = 51,
    KAV_TLS13_ALERT_PROTOCOL_VERSION = 70,
    KAV_TLS13_ALERT_INTERNAL_ERROR = 80,
    KAV_TLS13_ALERT_USER_CANCELED = 90,
    KAV_TLS13_ALERT_MISSING_EXTENSION = 109,
    KAV_TLS13_ALERT_UNSUPPORTED_EXTENSION = 110,
    KAV_TLS13_ALERT_CERTIFICATE_REQUIRED = 116,
    KAV_TLS13_ALERT_NO_APPLICATION_PROTOCOL = 120,
};

// A peer may update its keys this many times with no application data
// between; the next KeyUpdate ends the connection with unexpected_message.
enum { KAV_TLS13_MAX_KEY_UPDATES_IN_A_ROW = 32 };

// The role's handler: one whole handshake message with its 4-byte header.
typedef kav_c_status_t (*KavCTls13ConnectionMessageFn)(void *owner, const uint8_t *message, size_t message_len);

typedef struct KavCTls13Connection {
    const char *role_name;         // "client" or "server", for log lines
    const char *peer_preposition;  // "to" or "from"
    char *peer_name;               // own copy, or null
    int role_phase;
    void *owner;
    KavCTls13ConnectionMessageFn on_handshake_message;
    KavCTls13ConnectionState_t state;
    bool peer_closed;               // an authenticated close_notify arrived
    uint8_t alert_sent;             // the fatal alert sent, 0 when none
    uint8_t alert_received;         // the alert that failed the connection, 0 when none
    bool compat_ccs_tolerated;      // one ChangeCipherSpec record may still arrive and is skipped; the
                                    // roles allow one before and one after the ServerHello
    bool compat_ccs_sent;
    bool plaintext_alert_tolerated;
    bool close_sent;                // our close_notify is queued: nothing more may be written
    unsigned key_updates_in_a_row;  // KeyUpdates received since the peer's last application data
    bool key_update_answered;       // our reply to a KeyUpdate request went out and no data has since
    KavCTls13HandshakeReassembler_t reassembler;
    KavCTls13TrafficKeys_t receive_keys;
    KavCTls13TrafficKeys_t send_keys;
    bool receive_protected;
    bool send_protected;
    KavCByteQueue_t *inbound;
    KavCByteQueue_t *outbound;
    KavCByteQueue_t *application;   // wiped as it is consumed
    uint8_t *scratch;               // one record's worth, for opening and sealing; wiped after each use
} KavCTls13Connection_t;

kav_c_status_t kav_tls13_connection_init(KavCTls13Connection_t *connection, const char *role_name,
                                         const char *peer_preposition, const char *peer_name, void *owner,
                                         KavCTls13ConnectionMessageFn on_handshake_message);
void kav_tls13_connection_deinit(KavCTls13Connection_t *connection);
const char *kav_tls13_connection_peerName(const KavCTls13Connection_t *connection);
// Fails the connection once (logs, queues the fatal alert, state FAILED);
// returns status, or 1 when status is 0, so a failure never reads as success.
kav_c_status_t kav_tls13_connection_failWith(KavCTls13Connection_t *connection, uint8_t alert_description,
                                             kav_c_status_t status);
// Feeds received bytes. A close_notify before the handshake finished (in
// plaintext or not) does not close the connection in order: it fails it at
// once with KAV_SHUTDOWN and sends nothing back.
kav_c_status_t kav_tls13_connection_receive(KavCTls13Connection_t *connection, const uint8_t *data, size_t data_len);
size_t kav_tls13_connection_pendingOutput(const KavCTls13Connection_t *connection, const uint8_t **out_data);
void kav_tls13_connection_consumeOutput(KavCTls13Connection_t *connection, size_t sent_len);
// 1 unless ESTABLISHED; KAV_SHUTDOWN after our own close_notify.
kav_c_status_t kav_tls13_connection_write(KavCTls13Connection_t *connection, const uint8_t *data, size_t data_len);
size_t kav_tls13_connection_read(KavCTls13Connection_t *connection, uint8_t *out, size_t cap);
size_t kav_tls13_connection_readable(const KavCTls13Connection_t *connection);
kav_c_status_t kav_tls13_connection_sendHandshakeMessage(KavCTls13Connection_t *connection, const uint8_t *message,
                                                         size_t message_len);
kav_c_status_t kav_tls13_connection_sendCompatChangeCipherSpec(KavCTls13Connection_t *connection, bool wanted);
bool kav_tls13_connection_messageIsLastBuffered(const KavCTls13Connection_t *connection, size_t message_len);
// A received KeyUpdate (RFC 8446 4.6.3): the receiving keys move on; a
// request is answered with one KeyUpdate of our own, and a run of requests
// while we send no application data with that one answer alone. More than
// KAV_TLS13_MAX_KEY_UPDATES_IN_A_ROW with no application data from the peer
// between them fail the connection (unexpected_message).
kav_c_status_t kav_tls13_connection_processKeyUpdate(KavCTls13Connection_t *connection, const uint8_t *message,
                                                     size_t message_len);
kav_c_status_t kav_tls13_connection_sendKeyUpdate(KavCTls13Connection_t *connection, bool request_peer_update);
// 1 when IDLE or FAILED; otherwise queues one warning close_notify (a second
// close queues nothing) and returns 0.
kav_c_status_t kav_tls13_connection_close(KavCTls13Connection_t *connection);
