// kavCCoreLib/crypto/tls/KavCTls13Connection.cpp
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"

#include <cstring>

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// The largest record sent: a full plaintext fragment, one byte for the inner content type, the tag
// and the record header.
constexpr size_t kWriteRecordCap = KAV_TLS13_MAX_PLAINTEXT + 1 + KAV_TLS13_TAG_LEN + KAV_TLS13_RECORD_HEADER_LEN;

// Forwards to the exported function, so failures found here and in the role's handler share one
// rule: only the first one sends an alert.
kav_c_status_t failWith(KavCTls13Connection_t *c, uint8_t alert, kav_c_status_t status) {
    return kav_tls13_connection_failWith(c, alert, status);
}

// One record holding `body` of the given content type, plaintext or protected
// as the sending direction is, appended to the outbound queue.
kav_c_status_t queueRecord(KavCTls13Connection_t *c, uint8_t type, const uint8_t *body, size_t len, uint8_t *buf,
                           size_t cap) {
    // The caller keeps len within KAV_TLS13_MAX_PLAINTEXT, so the 16-bit cast below loses nothing.
    // It also sizes buf for the protected form, which is the longer one.
    size_t rec_len = 0;
    if (c->send_protected) {
        const kav_c_status_t st = KavCTls13TrafficKeys_sealRecord(&c->send_keys, type, body, len, buf, cap, &rec_len);
        if (st != KAV_OK) return st;
    } else {
        // 0x0303 is the legacy record version that TLS 1.3 keeps on the wire.
        const KavCTls13RecordHeader_t h{type, 0x0303, static_cast<uint16_t>(len)};
        const kav_c_status_t st = KavCTls13Record_encode(&h, body, len, buf, cap, &rec_len);
        if (st != KAV_OK) return st;
    }
    const kav_c_status_t st = KavCByteQueue_append(c->outbound, buf, rec_len);
    // The queue has its own copy by now. The wipe runs even if the append failed, as an
    // unprotected record still holds its body in the clear.
    kav_mem_secure_zero(buf, rec_len);
    return st;
}

// Protection follows the sending direction's current state, so an alert raised before the send
// keys are in use goes out in plaintext.
void queueAlert(KavCTls13Connection_t *c, uint8_t level, uint8_t description) {
    const uint8_t alert[2] = {level, description};
    uint8_t buf[2 + 1 + KAV_TLS13_TAG_LEN + KAV_TLS13_RECORD_HEADER_LEN];
    (void)queueRecord(c, KAV_TLS13_CONTENT_ALERT, alert, 2, buf, sizeof buf);  // failure is silent: we are ending
}

// Handles an alert by its description alone. A close_notify ends the handshake or marks the peer
// as closed; any other description is fatal. Neither case queues an alert in return, which is why
// the state is set here directly and not through failWith.
kav_c_status_t processAlert(KavCTls13Connection_t *c, const uint8_t *data, size_t len, bool authenticated) {
    KavCTls13Alert_t alert;
    if (KavCTls13Alert_decode(data, len, &alert) != KAV_OK) {
        return failWith(c, KAV_TLS13_ALERT_DECODE_ERROR, KAV_FORMAT_ERR);
    }
    if (alert.description == KAV_TLS13_ALERT_CLOSE_NOTIFY && c->state == KAV_TLS13_CONNECTION_HANDSHAKING) {
        // A handshake that the peer closed can never finish: waiting for it
        // would only run into the caller's time-out.
        const bool plaintext = !c->receive_protected || !authenticated;
        // Plaintext alerts that arrive before the receive keys are in use are passed in with
        // authenticated set, so the flag alone cannot tell whether this one was in the clear.
        KavCLog(1, "TLS 1.3 %s: '%s' closed the connection%s in phase %d, before the handshake finished\n",
                c->role_name, kav_tls13_connection_peerName(c), plaintext ? " in plaintext" : "", c->role_phase);
        c->state = KAV_TLS13_CONNECTION_FAILED;
        return KAV_SHUTDOWN;
    }
    if (alert.description == KAV_TLS13_ALERT_CLOSE_NOTIFY && authenticated) {
        // Closes only the receiving direction. The state stays as it is, so writing still works;
        // the receive loop stops on this flag and drops whatever is left in the inbound queue.
        c->peer_closed = true;
        return KAV_OK;
    }
    KavCLog(1, "TLS 1.3 %s: '%s' sent fatal alert %u in phase %d%s\n", c->role_name,
            kav_tls13_connection_peerName(c), static_cast<unsigned>(alert.description), c->role_phase,
            authenticated ? "" : " (unprotected: the peer gave up before it had keys to send with)");
    c->state = KAV_TLS13_CONNECTION_FAILED;
    c->alert_received = alert.description;
    return KAV_ERR;
}

// Feeds one record's bytes to the reassembler and hands every completed message to the role's
// handler. One record may finish several messages, or none, in which case the partial one waits
// for the next record.
kav_c_status_t processHandshakeBytes(KavCTls13Connection_t *c, const uint8_t *data, size_t len) {
    kav_c_status_t st = KavCTls13HandshakeReassembler_feed(&c->reassembler, data, len);
    if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_DECODE_ERROR, st);
    for (;;) {
        const uint8_t *msg = nullptr;
        size_t msg_len = 0;
        bool available = false;
        st = KavCTls13HandshakeReassembler_peek(&c->reassembler, &msg, &msg_len, &available);
        if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_DECODE_ERROR, st);
        if (!available) return KAV_OK;
        // Tested for each message, not once per call, because the handler for the previous message
        // may have moved the state.
        if (c->state != KAV_TLS13_CONNECTION_HANDSHAKING && c->state != KAV_TLS13_CONNECTION_ESTABLISHED) {
            return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
        }
        // The message points into the reassembler, so it must be consumed after the handler
        // returns. The order also matters to messageIsLastBuffered, which expects the current
        // message to be counted in the buffered length.
        st = c->on_handshake_message(c->owner, msg, msg_len);
        KavCTls13HandshakeReassembler_consume(&c->reassembler);
        if (st != KAV_OK) {
            // A handler that called failWith has already queued its alert. One that merely
            // returned an error has not, and the peer is told internal_error on its behalf.
            if (c->state != KAV_TLS13_CONNECTION_FAILED) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
            return st;
        }
        // Catches a handler that failed the connection but still returned KAV_OK, so that no later
        // message is processed.
        if (c->state == KAV_TLS13_CONNECTION_FAILED) return KAV_ERR;
    }
}

// Opens one protected record and dispatches on the inner content type, which is only known after
// decryption; the outer type is application data in every case.
kav_c_status_t processProtected(KavCTls13Connection_t *c, const uint8_t *rec, size_t rec_len) {
    // The sequence number goes into the record nonce, so letting it wrap to zero would reuse a
    // nonce under the same key.
    if (c->receive_keys.record_state.sequence_number == UINT64_MAX) {
        return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, KAV_MEM_OVERRUN_ERR);  // never wrap: end first
    }
    // Allocated at the first protected record and kept until deinit. It has the maximum size from
    // the start, so later, longer records fit without a new allocation.
    if (c->scratch == nullptr) {
        c->scratch = static_cast<uint8_t *>(kav_mem_alloc(KAV_TLS13_MAX_CIPHERTEXT_BODY));
        if (c->scratch == nullptr) {
            KavCLog(0, "TLS 1.3 %s: unable to allocate %zu bytes to decrypt a record\n", c->role_name, rec_len);
            return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, KAV_MEM_ERR);
        }
    }
    size_t plen = 0;
    uint8_t type = 0;
    kav_c_status_t st = KavCTls13TrafficKeys_openRecord(&c->receive_keys, rec, rec_len, c->scratch,
                                                        KAV_TLS13_MAX_CIPHERTEXT_BODY, &plen, &type);
    // Runs on each return below, after the nested handler is done with the plaintext. It is set up
    // before the status checks so that a failed open leaves nothing behind either.
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(c->scratch, KAV_TLS13_MAX_CIPHERTEXT_BODY); });
    if (st == KAV_CRYPTO_AUTH_FAILED) return failWith(c, KAV_TLS13_ALERT_BAD_RECORD_MAC, st);
    // The overrun status is used for the alert choice only; callers see a too-long record as
    // malformed input.
    if (st == KAV_MEM_OVERRUN_ERR) return failWith(c, KAV_TLS13_ALERT_RECORD_OVERFLOW, KAV_FORMAT_ERR);
    if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, st);
    switch (type) {
    case KAV_TLS13_CONTENT_HANDSHAKE: return processHandshakeBytes(c, c->scratch, plen);
    case KAV_TLS13_CONTENT_ALERT: return processAlert(c, c->scratch, plen, true);
    case KAV_TLS13_CONTENT_APPLICATION_DATA:
        // Application data may not arrive before the handshake is complete, nor between the
        // fragments of a handshake message. A non-empty reassembler means that such a message is
        // still unfinished.
        if (c->state != KAV_TLS13_CONNECTION_ESTABLISHED || !KavCTls13HandshakeReassembler_isEmpty(&c->reassembler)) {
            return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
        }
        st = KavCByteQueue_append(c->application, c->scratch, plen);
        if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
        if (plen != 0) c->key_updates_in_a_row = 0;  // an empty record carries nothing to count as data
        return KAV_OK;
    default: return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
}

// Expects a whole record: receive has checked that the header and all len bytes are present. What
// is allowed depends on whether the receiving direction is protected yet.
kav_c_status_t processRecord(KavCTls13Connection_t *c, const uint8_t *rec, size_t rec_len) {
    const uint8_t type = rec[0];
    const uint8_t *body = rec + KAV_TLS13_RECORD_HEADER_LEN;
    const size_t len = rec_len - KAV_TLS13_RECORD_HEADER_LEN;
    // Comes before the protection check because this record is sent in the clear even when keys
    // are already in use.
    if (type == KAV_TLS13_CONTENT_CHANGE_CIPHER_SPEC) {
        // Middlebox compatibility (RFC 8446 D.4) needs one such record on
        // either side of the ServerHello; a peer that sends more is not
        // being compatible and is not given a free stream of records.
        if (c->state == KAV_TLS13_CONNECTION_HANDSHAKING && c->compat_ccs_tolerated && len == 1 && body[0] == 1) {
            // Uses up the one allowance. The record is dropped without touching keys or sequence
            // numbers.
            c->compat_ccs_tolerated = false;
            return KAV_OK;
        }
        if (c->state == KAV_TLS13_CONNECTION_HANDSHAKING && len == 1 && body[0] == 1) {
            KavCLog(1, "TLS 1.3 %s: '%s' sent one compatibility ChangeCipherSpec too many in phase %d\n", c->role_name,
                    kav_tls13_connection_peerName(c), c->role_phase);
        }
        return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    if (c->receive_protected) {
        // A peer that fails before it has its send keys can only report that in the clear. The
        // alert is passed on as unauthenticated and is accepted during the handshake only, since
        // later anyone on the path could inject one.
        if (type == KAV_TLS13_CONTENT_ALERT && c->plaintext_alert_tolerated &&
            c->state == KAV_TLS13_CONNECTION_HANDSHAKING) {
            return processAlert(c, body, len, false);
        }
        if (type == KAV_TLS13_CONTENT_APPLICATION_DATA) return processProtected(c, rec, rec_len);
        // With keys in use, handshake messages must arrive inside application data records, so a
        // bare handshake record ends up here.
        return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    if (type == KAV_TLS13_CONTENT_HANDSHAKE) return processHandshakeBytes(c, body, len);
    if (type == KAV_TLS13_CONTENT_ALERT) return processAlert(c, body, len, true);
    return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
}

}  // namespace

// Expects storage with no live connection in it, because the old contents are overwritten without
// being released. The role name, preposition and owner are kept as pointers and must outlive the
// connection; the peer name is copied.
kav_c_status_t kav_tls13_connection_init(KavCTls13Connection_t *c, const char *role_name, const char *preposition,
                                         const char *peer_name, void *owner, KavCTls13ConnectionMessageFn handler) {
    if (c == nullptr || role_name == nullptr || preposition == nullptr || handler == nullptr) return KAV_PARAM_ERR;
    // Zeroing first gives the failure path below null pointers for whatever was not allocated, so
    // deinit can take a half-built connection.
    std::memset(c, 0, sizeof *c);
    c->role_name = role_name;
    c->peer_preposition = preposition;
    c->owner = owner;
    c->on_handshake_message = handler;
    c->state = KAV_TLS13_CONNECTION_IDLE;
    KavCTls13HandshakeReassembler_init(&c->reassembler, 0);
    c->inbound = KavCByteQueue_create(0, true);
    c->outbound = KavCByteQueue_create(0, true);
    c->application = KavCByteQueue_create(0, true);
    bool ok = c->inbound != nullptr && c->outbound != nullptr && c->application != nullptr;
    // An empty name is treated like a missing one, and peerName then supplies the placeholder.
    if (ok && peer_name != nullptr && peer_name[0] != '\0') {
        const size_t n = std::strlen(peer_name);
        c->peer_name = static_cast<char *>(kav_mem_alloc(n + 1));
        ok = c->peer_name != nullptr;
        if (ok) std::memcpy(c->peer_name, peer_name, n + 1);
    }
    if (!ok) {
        KavCLog(0, "TLS 1.3 %s: unable to allocate connection state\n", role_name);
        kav_tls13_connection_deinit(c);
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}

// Releases what init and the first protected record allocated. Queued output that was not sent and
// application data that was not read are lost.
void kav_tls13_connection_deinit(KavCTls13Connection_t *c) {
    if (c == nullptr) return;
    KavCTls13HandshakeReassembler_deinit(&c->reassembler);
    KavCByteQueue_destroy(&c->inbound);
    KavCByteQueue_destroy(&c->outbound);
    KavCByteQueue_destroy(&c->application);
    kav_mem_free(c->peer_name);
    KavCTls13TrafficKeys_wipe(&c->receive_keys);
    KavCTls13TrafficKeys_wipe(&c->send_keys);
    if (c->scratch != nullptr) {
        kav_mem_secure_zero(c->scratch, KAV_TLS13_MAX_CIPHERTEXT_BODY);
        kav_mem_free(c->scratch);
    }
    // Clears the remaining state and leaves null pointers, so nothing refers to the freed buffers.
    kav_mem_secure_zero(c, sizeof *c);
}

// Never returns null, so the result can go straight into a log format.
const char *kav_tls13_connection_peerName(const KavCTls13Connection_t *c) {
    return (c == nullptr || c->peer_name == nullptr) ? "(unnamed peer)" : c->peer_name;
}

// Ends the connection on the first call: logs, queues a fatal alert and sets the failed state.
// Later calls only pass the status through, so a failure reported at several levels sends one
// alert. KAV_OK becomes KAV_ERR, so returning this result can never look like success.
kav_c_status_t kav_tls13_connection_failWith(KavCTls13Connection_t *c, uint8_t alert, kav_c_status_t status) {
    if (c == nullptr) return status == KAV_OK ? static_cast<kav_c_status_t>(KAV_ERR) : status;
    if (c->state != KAV_TLS13_CONNECTION_FAILED) {
        KavCLog(1, "TLS 1.3 %s: connection %s '%s' failed in phase %d -- sending fatal alert %u (status %d)\n",
                c->role_name, c->peer_preposition, kav_tls13_connection_peerName(c), c->role_phase,
                static_cast<unsigned>(alert), static_cast<int>(status));
        // The alert is only queued. The caller still has to send the pending output after a
        // failure, or the peer will not learn the reason.
        queueAlert(c, KAV_TLS13_ALERT_FATAL, alert);
        c->alert_sent = alert;
        c->state = KAV_TLS13_CONNECTION_FAILED;
    }
    return status == KAV_OK ? static_cast<kav_c_status_t>(KAV_ERR) : status;
}

// Takes bytes in pieces of any size, collects them in the inbound queue and processes each record
// once it is whole. An incomplete record is no error: the call returns KAV_OK and the next one
// goes on from there.
kav_c_status_t kav_tls13_connection_receive(KavCTls13Connection_t *c, const uint8_t *data, size_t data_len) {
    if (c == nullptr || (data == nullptr && data_len != 0)) return KAV_PARAM_ERR;
    if (c->state == KAV_TLS13_CONNECTION_IDLE || c->state == KAV_TLS13_CONNECTION_FAILED) return KAV_ERR;
    // Bytes that follow the peer's close_notify are ignored, not treated as a failure.
    if (c->peer_closed) return KAV_OK;
    kav_c_status_t st = KavCByteQueue_append(c->inbound, data, data_len);
    if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    while (KavCByteQueue_size(c->inbound) >= KAV_TLS13_RECORD_HEADER_LEN && !c->peer_closed) {
        const uint8_t *front = KavCByteQueue_front(c->inbound);
        // The length is in header bytes 3 and 4. With 17 03 03 01 02 it is 258, so the record is
        // complete once 263 bytes are queued.
        const size_t len = kav_load_be16(front + 3);
        // Protected records may carry 256 bytes of expansion; plaintext ones
        // (TLSPlaintext) no more than 2^14 (RFC 8446 5.1, 5.2).
        const bool ciphertext = c->receive_protected && front[0] == KAV_TLS13_CONTENT_APPLICATION_DATA;
        // Worked out again for each record, because processing the one before may have switched on
        // protection for this direction.
        const size_t limit = ciphertext ? KAV_TLS13_MAX_CIPHERTEXT_BODY : KAV_TLS13_MAX_PLAINTEXT;
        // Checked before waiting for the body, so an oversized record is refused as soon as its
        // header is in.
        if (len > limit) return failWith(c, KAV_TLS13_ALERT_RECORD_OVERFLOW, KAV_FORMAT_ERR);
        if (KavCByteQueue_size(c->inbound) - KAV_TLS13_RECORD_HEADER_LEN < len) return KAV_OK;
        st = processRecord(c, front, KAV_TLS13_RECORD_HEADER_LEN + len);
        if (st != KAV_OK) return st;
        // The record is processed in place, so it can leave the queue only now. On an error it
        // stays there, which does no harm since a failed connection takes no more input.
        KavCByteQueue_consume(c->inbound, KAV_TLS13_RECORD_HEADER_LEN + len);
        if (c->state == KAV_TLS13_CONNECTION_FAILED) return KAV_ERR;
    }
    if (c->peer_closed) KavCByteQueue_clear(c->inbound);
    return KAV_OK;
}

// Lends the front of the outbound queue without removing anything. The caller sends what it can
// and reports the amount through consumeOutput; the rest is offered again.
size_t kav_tls13_connection_pendingOutput(const KavCTls13Connection_t *c, const uint8_t **out_data) {
    if (c == nullptr || out_data == nullptr) return 0;
    *out_data = KavCByteQueue_front(c->outbound);
    return KavCByteQueue_size(c->outbound);
}

void kav_tls13_connection_consumeOutput(KavCTls13Connection_t *c, size_t sent_len) {
    if (c == nullptr) return;
    const size_t n = KavCByteQueue_size(c->outbound);
    // Clamped to what is queued: reporting 100 bytes with 40 pending removes 40.
    KavCByteQueue_consume(c->outbound, sent_len < n ? sent_len : n);
}

// Splits the data into records and queues them; 40000 bytes become records of 16384, 16384 and
// 7232. Nothing is sent here. The peer's close_notify does not stop writing, since each direction
// closes on its own.
kav_c_status_t kav_tls13_connection_write(KavCTls13Connection_t *c, const uint8_t *data, size_t data_len) {
    if (c == nullptr || (data == nullptr && data_len != 0)) return KAV_PARAM_ERR;
    if (c->state != KAV_TLS13_CONNECTION_ESTABLISHED) return KAV_ERR;
    if (c->close_sent) return KAV_SHUTDOWN;  // after our close_notify nothing may follow (RFC 8446 6.1)
    if (data_len == 0) return KAV_OK;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(kWriteRecordCap));
    if (buf == nullptr) {
        KavCLog(0, "TLS 1.3 %s: unable to allocate a record buffer for %zu bytes of application data\n",
                c->role_name, data_len);
        return KAV_MEM_ERR;
    }
    // One buffer serves all chunks, and this wipes and frees it on every way out of the loop.
    auto free_buf = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, kWriteRecordCap);
        kav_mem_free(buf);
    });
    size_t pos = 0;
    while (pos < data_len) {
        const size_t chunk = data_len - pos < KAV_TLS13_MAX_PLAINTEXT ? data_len - pos : KAV_TLS13_MAX_PLAINTEXT;
        const kav_c_status_t st = queueRecord(c, KAV_TLS13_CONTENT_APPLICATION_DATA, data + pos, chunk, buf,
                                              kWriteRecordCap);
        if (st == KAV_MEM_OVERRUN_ERR) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);  // sequence exhausted
        if (st != KAV_OK) return st;
        c->key_update_answered = false;  // these keys protect data now: the next request gets its own reply
        pos += chunk;
    }
    return KAV_OK;
}

// Does not look at the state, so data decrypted before a failure or a close can still be fetched.
// A return of 0 means that nothing is there now, not that the stream has ended.
size_t kav_tls13_connection_read(KavCTls13Connection_t *c, uint8_t *out, size_t cap) {
    if (c == nullptr || out == nullptr || cap == 0) return 0;
    return KavCByteQueue_read(c->application, out, cap);
}

size_t kav_tls13_connection_readable(const KavCTls13Connection_t *c) {
    return c == nullptr ? 0 : KavCByteQueue_size(c->application);
}

// Queues one encoded message, header included, which is why fewer than 4 bytes are refused. Longer
// messages are spread over several records, all under the keys in use at the call; a caller that
// changes keys does so afterwards.
kav_c_status_t kav_tls13_connection_sendHandshakeMessage(KavCTls13Connection_t *c, const uint8_t *message,
                                                         size_t message_len) {
    if (c == nullptr || message == nullptr || message_len < 4) return KAV_PARAM_ERR;
    // The first chunk is the longest, so a buffer made for it fits the others. A 20000-byte
    // message goes out as 16384 and 3616 bytes.
    const size_t first = message_len < KAV_TLS13_MAX_PLAINTEXT ? message_len : KAV_TLS13_MAX_PLAINTEXT;
    // The 22 bytes are the 5-byte header, the inner content type and a 16-byte tag.
    const size_t cap = first + 22;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(cap));
    if (buf == nullptr) {
        KavCLog(0, "TLS 1.3 %s: unable to allocate a record for a %zu-byte handshake message\n", c->role_name,
                message_len);
        return KAV_MEM_ERR;
    }
    auto free_buf = kav::scope_exit([&] {
        kav_mem_secure_zero(buf, cap);
        kav_mem_free(buf);
    });
    for (size_t pos = 0; pos < message_len;) {
        const size_t chunk =
            message_len - pos < KAV_TLS13_MAX_PLAINTEXT ? message_len - pos : KAV_TLS13_MAX_PLAINTEXT;
        const kav_c_status_t st = queueRecord(c, KAV_TLS13_CONTENT_HANDSHAKE, message + pos, chunk, buf, cap);
        if (st != KAV_OK) return st;
        pos += chunk;
    }
    return KAV_OK;
}

kav_c_status_t kav_tls13_connection_sendCompatChangeCipherSpec(KavCTls13Connection_t *c, bool wanted) {
    if (c == nullptr) return KAV_PARAM_ERR;
    if (!wanted || c->compat_ccs_sent) return KAV_OK;
    // A finished record: type 20, version 0x0303, length 1, body 1. It is appended directly
    // because queueRecord would encrypt it once the send keys are in use.
    static const uint8_t ccs[6] = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01};
    const kav_c_status_t st = KavCByteQueue_append(c->outbound, ccs, sizeof ccs);
    // Set only on success, so a failed append can be tried again.
    if (st == KAV_OK) c->compat_ccs_sent = true;
    return st;
}

// Meant to be called from within the message handler, while the message still counts as buffered.
// Equal lengths mean that nothing follows it, which a message that changes the receive keys
// requires.
bool kav_tls13_connection_messageIsLastBuffered(const KavCTls13Connection_t *c, size_t message_len) {
    return c != nullptr && KavCTls13HandshakeReassembler_bufferedLength(&c->reassembler) == message_len;
}

// Validates the peer's KeyUpdate, answers it if asked and then moves the receive keys on. The
// role's handler has to pass the whole message, header included.
kav_c_status_t kav_tls13_connection_processKeyUpdate(KavCTls13Connection_t *c, const uint8_t *message,
                                                     size_t message_len) {
    if (c == nullptr) return KAV_PARAM_ERR;
    // The single valid shape is type 24, length 00 00 01 and a request byte of 0 or 1, five bytes
    // in all.
    if (message == nullptr || message_len != 5 || message[0] != KAV_TLS13_HS_KEY_UPDATE || message[1] != 0 ||
        message[2] != 0 || message[3] != 1 || message[4] > 1) {
        return failWith(c, KAV_TLS13_ALERT_ILLEGAL_PARAMETER, KAV_FORMAT_ERR);
    }
    // Bytes behind the KeyUpdate would have come under the old keys, although everything after it
    // must use the new ones.
    if (!kav_tls13_connection_messageIsLastBuffered(c, message_len)) {
        return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    // Counts before comparing, so the permitted maximum passes and the next one fails. Non-empty
    // application data from the peer sets the count back to zero.
    if (++c->key_updates_in_a_row > KAV_TLS13_MAX_KEY_UPDATES_IN_A_ROW) {
        KavCLog(1, "TLS 1.3 %s: '%s' sent more than %d KeyUpdates with no application data between them\n",
                c->role_name, kav_tls13_connection_peerName(c), KAV_TLS13_MAX_KEY_UPDATES_IN_A_ROW);
        return failWith(c, KAV_TLS13_ALERT_UNEXPECTED_MESSAGE, KAV_FORMAT_ERR);
    }
    kav_c_status_t st;
    // One reply answers every request that comes while our keys protect no
    // new data (RFC 8446 4.6.3): a peer that asks again and again without
    // reading gets no queue of replies.
    if (message[4] == 1 && !c->close_sent && !c->key_update_answered) {
        static const uint8_t reply[5] = {KAV_TLS13_HS_KEY_UPDATE, 0, 0, 1, 0};
        // The reply must leave under the old send keys, as the peer changes its receive keys only
        // after reading it. Its request byte is 0, so the two sides do not keep answering each
        // other.
        st = kav_tls13_connection_sendHandshakeMessage(c, reply, sizeof reply);
        if (st == KAV_OK) st = KavCTls13TrafficKeys_update(&c->send_keys);
        if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
        c->key_update_answered = true;
    }
    st = KavCTls13TrafficKeys_update(&c->receive_keys);
    if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    return KAV_OK;
}

// Changes our send keys, and asks the peer to change its own if wanted. The receive keys stay as
// they are until the peer's KeyUpdate arrives.
kav_c_status_t kav_tls13_connection_sendKeyUpdate(KavCTls13Connection_t *c, bool request_peer_update) {
    if (c == nullptr) return KAV_PARAM_ERR;
    if (c->state != KAV_TLS13_CONNECTION_ESTABLISHED) return KAV_ERR;
    if (c->close_sent) return KAV_SHUTDOWN;
    const uint8_t msg[5] = {KAV_TLS13_HS_KEY_UPDATE, 0, 0, 1, static_cast<uint8_t>(request_peer_update ? 1 : 0)};
    kav_c_status_t st = kav_tls13_connection_sendHandshakeMessage(c, msg, sizeof msg);
    if (st == KAV_OK) st = KavCTls13TrafficKeys_update(&c->send_keys);
    // After a partial failure it is unclear to the peer which keys apply, so the connection ends
    // here.
    if (st != KAV_OK) return failWith(c, KAV_TLS13_ALERT_INTERNAL_ERROR, st);
    return KAV_OK;
}

// Queues our close_notify and closes the sending direction only. The state is kept, so receive and
// read go on working until the peer closes too.
kav_c_status_t kav_tls13_connection_close(KavCTls13Connection_t *c) {
    if (c == nullptr) return KAV_PARAM_ERR;
    if (c->state == KAV_TLS13_CONNECTION_IDLE || c->state == KAV_TLS13_CONNECTION_FAILED) return KAV_ERR;
    if (c->close_sent) return KAV_OK;  // one close_notify per connection
    queueAlert(c, KAV_TLS13_ALERT_WARNING, KAV_TLS13_ALERT_CLOSE_NOTIFY);
    c->close_sent = true;
    return KAV_OK;
}
