// kavCCoreLib/crypto/tls/KavCTls13Codec.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/queue/KavCByteQueue.h"

// TLS 1.3 handshake wire formats (RFC 8446 section 4), apart from the
// certificate messages. Numbers on the wire are big-endian. Decoders never
// copy: what they return points into the caller's bytes. Encoders write into a
// caller buffer with a capacity and report the length written.
//
// Statuses: 0, 2 no memory, 3 output too small, 4 a length field would
// overflow, 8 missing or inconsistent arguments, 9 malformed input.

enum {
    // The value is the first byte of a handshake message. A 3-byte length follows, so every
    // message starts with a 4-byte header.
    KAV_TLS13_HS_CLIENT_HELLO = 1,
    // HelloRetryRequest shares this number on the wire; a fixed value in the random field tells
    // the two apart.
    KAV_TLS13_HS_SERVER_HELLO = 2,
    KAV_TLS13_HS_NEW_SESSION_TICKET = 4,
    KAV_TLS13_HS_END_OF_EARLY_DATA = 5,
    KAV_TLS13_HS_ENCRYPTED_EXTENSIONS = 8,
    KAV_TLS13_HS_CERTIFICATE = 11,
    KAV_TLS13_HS_CERTIFICATE_REQUEST = 13,
    KAV_TLS13_HS_CERTIFICATE_VERIFY = 15,
    KAV_TLS13_HS_FINISHED = 20,
    KAV_TLS13_HS_KEY_UPDATE = 24,
    // Not a message a peer sends: it labels the hash that stands in for the first ClientHello in
    // the transcript after a HelloRetryRequest.
    KAV_TLS13_HS_MESSAGE_HASH = 254,
};

// Extension types take two bytes on the wire, so KAV_TLS13_EXT_KEY_SHARE (51) appears as 00 33.
enum {
    KAV_TLS13_EXT_SERVER_NAME = 0,
    KAV_TLS13_EXT_SUPPORTED_GROUPS = 10,
    KAV_TLS13_EXT_SIGNATURE_ALGORITHMS = 13,
    KAV_TLS13_EXT_ALPN = 16,
    // In a ClientHello this extension has to come last, because its binders cover the bytes before
    // them. Code that builds the list must keep that order.
    KAV_TLS13_EXT_PRE_SHARED_KEY = 41,
    KAV_TLS13_EXT_SUPPORTED_VERSIONS = 43,
    KAV_TLS13_EXT_COOKIE = 44,
    KAV_TLS13_EXT_SIGNATURE_ALGORITHMS_CERT = 50,
    KAV_TLS13_EXT_KEY_SHARE = 51,
};

// The group fixes the key share size: an X25519 public key is 32 bytes, an uncompressed secp256r1
// point 65.
enum { KAV_TLS13_GROUP_SECP256R1 = 0x0017, KAV_TLS13_GROUP_X25519 = 0x001d };

// One message split at its header. The bytes 14 00 00 20 announce type 20 with a payload of 32
// bytes, 36 bytes in all; payload and payload_len leave the header out.
typedef struct KavCTls13HandshakeMessage {
    uint8_t type;
    const uint8_t *payload;
    size_t payload_len;
} KavCTls13HandshakeMessage_t;

// The pointers borrow the decoded buffer and die with it, while random is an array inside the
// struct and survives.
typedef struct KavCTls13ClientHello {
    // TLS 1.3 freezes this at 0x0303; the version really offered is in the supported_versions
    // extension.
    uint16_t legacy_version;
    uint8_t random[32];
    // At most 32 bytes, and the server has to echo them unchanged.
    const uint8_t *session_id;
    size_t session_id_len;
    const uint8_t *cipher_suites;  // raw big-endian pairs
    // Counted in bytes, not suites: a length of 6 means three suites, and an odd length cannot be
    // valid.
    size_t cipher_suites_len;
    // A TLS 1.3 ClientHello carries exactly one method here, the zero byte for no compression.
    const uint8_t *compression_methods;
    size_t compression_methods_len;
    const uint8_t *extensions;
    size_t extensions_len;
} KavCTls13ClientHello_t;

// Unlike the ClientHello, this holds one chosen suite and one compression byte by value, since the
// server answers with a single pick.
typedef struct KavCTls13ServerHello {
    uint16_t legacy_version;
    uint8_t random[32];
    const uint8_t *session_id;
    size_t session_id_len;
    uint16_t cipher_suite;
    uint8_t compression_method;
    const uint8_t *extensions;
    size_t extensions_len;
} KavCTls13ServerHello_t;

// On the wire an extension is a 2-byte type, a 2-byte length and the data, so data_len cannot
// exceed 65535. The bytes 00 2b 00 02 03 04 give type 43 and the data 03 04.
typedef struct KavCTls13Extension {
    uint16_t type;
    const uint8_t *data;
    size_t data_len;
} KavCTls13Extension_t;

// The wire form is group, 2-byte length, key. An X25519 entry therefore takes 2 + 2 + 32 = 36
// bytes.
typedef struct KavCTls13KeyShareEntry {
    uint16_t group;
    const uint8_t *key_exchange;
    size_t key_exchange_len;
} KavCTls13KeyShareEntry_t;

// Two bytes on the wire. The connection code acts on the description and does not consult the
// level.
typedef struct KavCTls13Alert {
    uint8_t level;
    uint8_t description;
} KavCTls13Alert_t;

typedef struct KavCTls13EncryptedExtensions {
    const uint8_t *extensions;
    size_t extensions_len;
} KavCTls13EncryptedExtensions_t;

// The message has no inner length field, so the payload length is the length of verify_data. It
// must equal the handshake hash size, such as 32 for SHA-256 or 48 for SHA-384.
typedef struct KavCTls13Finished {
    const uint8_t *verify_data;
    size_t verify_data_len;
} KavCTls13Finished_t;

// Cuts a stream of handshake bytes into whole messages. max_message bounds one
// message including its 4-byte header; the queue holds at most max_message +
// 16384 bytes and wipes what it lets go of.
typedef struct KavCTls13HandshakeReassembler {
    KavCByteQueue_t *queue;  // made on first use
    size_t max_message;
} KavCTls13HandshakeReassembler_t;

// With the default maximum, the reassembler's queue bound works out to 131072 + 16384 = 147456
// bytes. One full record's plaintext is 16384 bytes.
enum { KAV_TLS13_REASSEMBLER_DEFAULT_MAX = 131072, KAV_TLS13_MAX_FRAGMENT = 16384 };

// The length field has three bytes, so a payload can be at most 16777215 bytes long. A payload of
// 100 bytes needs an out_cap of 104.
kav_c_status_t KavCTls13HandshakeMessage_encode(uint8_t type, const uint8_t *payload, size_t payload_len,
                                                uint8_t *out, size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13HandshakeMessage_decode(const uint8_t *encoded, size_t encoded_len,
                                                KavCTls13HandshakeMessage_t *out_message);

kav_c_status_t KavCTls13ClientHello_encode(const KavCTls13ClientHello_t *hello, uint8_t *out, size_t out_cap,
                                           size_t *out_len);
kav_c_status_t KavCTls13ClientHello_decode(const uint8_t *encoded, size_t encoded_len,
                                           KavCTls13ClientHello_t *out_hello);
kav_c_status_t KavCTls13ServerHello_encode(const KavCTls13ServerHello_t *hello, uint8_t *out, size_t out_cap,
                                           size_t *out_len);
kav_c_status_t KavCTls13ServerHello_decode(const uint8_t *encoded, size_t encoded_len,
                                           KavCTls13ServerHello_t *out_hello);

// Checks framing only; an empty list is valid. Duplicates are the business of
// KavCTls13Extension_hasDuplicates.
kav_c_status_t KavCTls13Extension_validateList(const uint8_t *encoded, size_t encoded_len);
// The first extension of the type wins; *out_found false when there is none.
kav_c_status_t KavCTls13Extension_find(const uint8_t *encoded, size_t encoded_len, uint16_t wanted_type,
                                       KavCTls13Extension_t *out_extension, bool *out_found);
// True when a valid list names one type twice (RFC 8446 4.2 forbids it in
// every message).
bool KavCTls13Extension_hasDuplicates(const uint8_t *encoded, size_t encoded_len);
// Needs data_len + 4 bytes of room.
kav_c_status_t KavCTls13Extension_encode(uint16_t type, const uint8_t *data, size_t data_len, uint8_t *out,
                                         size_t out_cap, size_t *out_len);

// The server_name format puts five bytes before the name: list length, name type and name length.
// A 9-byte name takes 14 bytes and has a list length of 12.
kav_c_status_t KavCTls13ServerName_encodeHostName(const char *hostname, uint8_t *out, size_t out_cap,
                                                  size_t *out_len);
// The result is a slice of the input without a terminating NUL, so use it only together with its
// length.
kav_c_status_t KavCTls13ServerName_decodeHostName(const uint8_t *encoded, size_t encoded_len,
                                                  const uint8_t **out_hostname, size_t *out_hostname_len);

// The client form is a list with a 1-byte length in front: 0x0304 and 0x0303 become 04 03 04 03
// 03.
kav_c_status_t KavCTls13SupportedVersions_encodeClient(const uint16_t *versions, size_t count, uint8_t *out,
                                                       size_t out_cap, size_t *out_len);
// The versions go into the caller's array as numbers, so this result does not depend on the input
// staying alive.
kav_c_status_t KavCTls13SupportedVersions_decodeClient(const uint8_t *encoded, size_t encoded_len,
                                                       uint16_t *versions, size_t versions_cap, size_t *out_count);
// The server form is the bare 2-byte version with no list length, which is why client and server
// need separate functions.
kav_c_status_t KavCTls13SupportedVersions_encodeServer(uint16_t selected_version, uint8_t *out, size_t out_cap,
                                                       size_t *out_len);
kav_c_status_t KavCTls13SupportedVersions_decodeServer(const uint8_t *encoded, size_t encoded_len,
                                                       uint16_t *out_selected_version);
bool KavCTls13SupportedVersions_contains(const uint16_t *versions, size_t count, uint16_t wanted);

kav_c_status_t KavCTls13KeyShare_encodeEntry(uint16_t group, const uint8_t *key_exchange, size_t len, uint8_t *out,
                                             size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13KeyShare_decodeEntry(const uint8_t *encoded, size_t encoded_len,
                                             KavCTls13KeyShareEntry_t *out_entry);
// The key buffers come without lengths. X25519 fixes both at 32 bytes, and the caller must provide
// that much.
kav_c_status_t KavCTls13KeyShare_generateX25519(KavCX25519Backend_t backend, uint8_t *out_private_key,
                                                uint8_t *out_public_key);
// Both keys and the shared secret are 32 bytes. The output is key material for the caller to wipe.
kav_c_status_t KavCTls13KeyShare_computeX25519(KavCX25519Backend_t backend, const uint8_t *private_key,
                                               const uint8_t *peer_public_key, uint8_t *out_shared_secret);

kav_c_status_t KavCTls13Alert_encode(const KavCTls13Alert_t *alert, uint8_t *out, size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13Alert_decode(const uint8_t *encoded, size_t encoded_len, KavCTls13Alert_t *out_alert);

// Each name gets a 1-byte length, so it must have 1 to 255 bytes, and the whole list a 2-byte
// length. "h2" and "http/1.1" take 3 + 9 = 12 bytes, 14 with the list length.
kav_c_status_t KavCTls13Alpn_encodeList(const char *const *protocols, size_t count, uint8_t *out, size_t out_cap,
                                        size_t *out_len);
kav_c_status_t KavCTls13Alpn_validateList(const uint8_t *encoded, size_t encoded_len);
kav_c_status_t KavCTls13Alpn_find(const uint8_t *encoded, size_t encoded_len, const char *wanted_protocol,
                                  bool *out_found);

kav_c_status_t KavCTls13EncryptedExtensions_encode(const uint8_t *extensions, size_t len, uint8_t *out,
                                                   size_t out_cap, size_t *out_len);
kav_c_status_t KavCTls13EncryptedExtensions_decode(const uint8_t *encoded, size_t encoded_len,
                                                   KavCTls13EncryptedExtensions_t *out_extensions);

kav_c_status_t KavCTls13Finished_encode(const uint8_t *verify_data, size_t len, uint8_t *out, size_t out_cap,
                                        size_t *out_len);
kav_c_status_t KavCTls13Finished_decode(const uint8_t *encoded, size_t encoded_len,
                                        KavCTls13Finished_t *out_finished);

void KavCTls13HandshakeReassembler_init(KavCTls13HandshakeReassembler_t *reassembler, size_t max_message);
kav_c_status_t KavCTls13HandshakeReassembler_feed(KavCTls13HandshakeReassembler_t *reassembler,
                                                  const uint8_t *data, size_t data_len);
// The first whole message (header included) when *out_available; the pointer
// stays valid until the next feed or consume.
kav_c_status_t KavCTls13HandshakeReassembler_peek(KavCTls13HandshakeReassembler_t *reassembler,
                                                  const uint8_t **out_message, size_t *out_message_len,
                                                  bool *out_available);
// Call this only after a peek that found a message, and only when its bytes are no longer needed.
void KavCTls13HandshakeReassembler_consume(KavCTls13HandshakeReassembler_t *reassembler);
bool KavCTls13HandshakeReassembler_isEmpty(const KavCTls13HandshakeReassembler_t *reassembler);
// Includes the message last peeked until it is consumed. The connection code compares this with a
// message's length to learn whether more bytes follow it.
size_t KavCTls13HandshakeReassembler_bufferedLength(const KavCTls13HandshakeReassembler_t *reassembler);
void KavCTls13HandshakeReassembler_deinit(KavCTls13HandshakeReassembler_t *reassembler);
