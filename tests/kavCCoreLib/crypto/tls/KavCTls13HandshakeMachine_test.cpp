// The handshake machine through its own interface: the order of messages
// each role may send and receive, and one protected handshake record at a
// time (sealed at the sending keys' next number, opened at the receiving
// keys', never twice).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"

using kavcrypto::hex;

namespace {

// The short names let a row of the order table read as one message sequence. They carry the
// handshake type numbers used on the wire, so CH and SH are the 01 and 02 that lead the raw
// messages written in hex further down.
constexpr uint8_t CH = KAV_TLS13_HS_CLIENT_HELLO, SH = KAV_TLS13_HS_SERVER_HELLO,
                  EE = KAV_TLS13_HS_ENCRYPTED_EXTENSIONS, CERT = KAV_TLS13_HS_CERTIFICATE,
                  CR = KAV_TLS13_HS_CERTIFICATE_REQUEST, CV = KAV_TLS13_HS_CERTIFICATE_VERIFY,
                  FIN = KAV_TLS13_HS_FINISHED, KU = KAV_TLS13_HS_KEY_UPDATE;

// One note: '>' a message the role sends, '<' one it receives.
struct Note { char way; uint8_t type; };

// One row, replayed on a freshly initialised machine. The index in refused_at counts from 0 over
// the whole row, shared prefix included; an index beyond the last note would match nothing, and
// the row would then demand that all its notes pass.
struct OrderCase {
    const char *name;
    KavCTls13HandshakeRole_t role;
    std::vector<Note> notes;
    int refused_at;  // index of the note refused, -1 when all pass
    bool complete;   // the flight ends ESTABLISHED
};

TEST(KavCTls13HandshakeMachine, MessageOrderTable) {
    const auto C = KAV_TLS13_HANDSHAKE_CLIENT;
    const auto S = KAV_TLS13_HANDSHAKE_SERVER;
    // This prefix and server_flight hold six notes each, so the first note appended to either has
    // index 6. Changing their length shifts refused_at in the rows built on them.
    const std::vector<Note> client_to_finished = {{'>', CH}, {'<', SH}, {'<', EE}, {'<', CERT}, {'<', CV}, {'<', FIN}};
    const std::vector<Note> server_flight = {{'<', CH}, {'>', SH}, {'>', EE}, {'>', CERT}, {'>', CV}, {'>', FIN}};
    // Seven notes, because of the CertificateRequest. In the row with a repeated CertificateVerify
    // the client's Certificate is therefore note 7, the first CertificateVerify 8 and the refused
    // one 9.
    const std::vector<Note> server_flight_asking = {{'<', CH}, {'>', SH},  {'>', EE}, {'>', CR},
                                                    {'>', CERT}, {'>', CV}, {'>', FIN}};
    // The vector is taken by value, so a row extends its own copy and the shared prefixes stay as
    // they are for the next row.
    auto plus = [](std::vector<Note> v, std::initializer_list<Note> more) {
        v.insert(v.end(), more);
        return v;
    };
    const OrderCase cases[] = {
        {"client: a whole handshake", C, plus(client_to_finished, {{'>', FIN}}), -1, true},
        {"client: a second server Finished", C, plus(client_to_finished, {{'<', FIN}}), 6, false},
        {"client: server Finished before its CertificateVerify", C,
         {{'>', CH}, {'<', SH}, {'<', EE}, {'<', CERT}, {'<', FIN}}, 4, false},
        {"client: Certificate before EncryptedExtensions", C, {{'>', CH}, {'<', SH}, {'<', CERT}}, 2, false},
        {"client: a second CertificateRequest", C, {{'>', CH}, {'<', SH}, {'<', EE}, {'<', CR}, {'<', CR}}, 4, false},
        {"client: a second ServerHello", C, {{'>', CH}, {'<', SH}, {'<', SH}}, 2, false},
        {"client: its Finished without the Certificate asked for", C,
         {{'>', CH}, {'<', SH}, {'<', EE}, {'<', CR}, {'<', CERT}, {'<', CV}, {'<', FIN}, {'>', FIN}}, 7, false},
        {"client: Certificate, CertificateVerify and Finished when asked", C,
         {{'>', CH}, {'<', SH}, {'<', EE}, {'<', CR}, {'<', CERT}, {'<', CV}, {'<', FIN}, {'>', CERT}, {'>', CV},
          {'>', FIN}},
         -1, true},
        {"client: nothing after the handshake", C, plus(client_to_finished, {{'>', FIN}, {'<', KU}}), 7, false},
        {"server: a whole handshake", S, plus(server_flight, {{'<', FIN}}), -1, true},
        {"server: a second ClientHello without a HelloRetryRequest", S, {{'<', CH}, {'<', CH}}, 1, false},
        {"server: a ClientHello after its ServerHello", S, {{'<', CH}, {'>', SH}, {'<', CH}}, 2, false},
        {"server: a client Certificate it did not ask for", S, plus(server_flight, {{'<', CERT}}), 6, false},
        {"server: the client answers its CertificateRequest with Finished alone", S,
         plus(server_flight_asking, {{'<', FIN}}), 7, false},
        {"server: a client Certificate and Finished without CertificateVerify", S,
         plus(server_flight_asking, {{'<', CERT}, {'<', FIN}}), 8, false},
        {"server: a client CertificateVerify twice", S,
         plus(server_flight_asking, {{'<', CERT}, {'<', CV}, {'<', CV}}), 9, false},
        {"server: a client that proves its certificate", S,
         plus(server_flight_asking, {{'<', CERT}, {'<', CV}, {'<', FIN}}), -1, true},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13HandshakeMachine_t m;
        KavCTls13HandshakeMachine_init(&m, c.role);
        // The suite comes first because without one the machine answers the later messages with
        // KAV_UNSUPPORTED, which would hide the order error the rows look for.
        ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&m, 0x1301), KAV_OK);
        for (size_t i = 0; i < c.notes.size(); ++i) {
            SCOPED_TRACE(i);
            const Note &n = c.notes[i];
            const kav_c_status_t st = n.way == '>' ? KavCTls13HandshakeMachine_noteSent(&m, n.type)
                                                   : KavCTls13HandshakeMachine_noteReceived(&m, n.type);
            // Notes ahead of the refused one must be accepted, or the refusal would prove nothing
            // about its own position. The index is cast to int so that -1 stays negative in the
            // comparison and matches no note.
            if (static_cast<int>(i) != c.refused_at) {
                ASSERT_EQ(st, KAV_OK);
                continue;
            }
            EXPECT_EQ(st, KAV_FORMAT_ERR);
            EXPECT_EQ(KavCTls13HandshakeMachine_lastError(&m), KAV_TLS13_ALERT_UNEXPECTED_MESSAGE);
            EXPECT_EQ(m.phase, KAV_TLS13_HANDSHAKE_PHASE_FAILED);
            break;
        }
        // Checked for refused rows too, since a failure takes completion back. In "client: nothing
        // after the handshake" the flight is complete after note 6, the client's Finished, and the
        // KeyUpdate at note 7 must leave it incomplete.
        EXPECT_EQ(KavCTls13HandshakeMachine_isFlightComplete(&m), c.complete);
        // Without the Finished verified the machine never calls it done.
        EXPECT_FALSE(KavCTls13HandshakeMachine_isEstablished(&m));
        KavCTls13HandshakeMachine_deinit(&m);
    }
    // Before a suite is chosen only the hellos may be noted; the rest is
    // refused without failing the machine.
    KavCTls13HandshakeMachine_t m;
    KavCTls13HandshakeMachine_init(&m, KAV_TLS13_HANDSHAKE_CLIENT);
    EXPECT_EQ(KavCTls13HandshakeMachine_noteSent(&m, CH), KAV_OK);
    // EncryptedExtensions would also be out of order here, as no ServerHello has come, yet the
    // missing suite decides the answer. The phase below shows that the machine is still waiting.
    EXPECT_EQ(KavCTls13HandshakeMachine_noteReceived(&m, EE), KAV_UNSUPPORTED);
    EXPECT_EQ(m.phase, KAV_TLS13_HANDSHAKE_PHASE_WAIT_SERVER_HELLO);
}

TEST(KavCTls13HandshakeMachine, OneHelloRetryRequest) {
    // Each is a type byte, a three-byte length of 2 and the two bytes 0303. The retry request has
    // type 02 because on the wire it is a ServerHello; the caller tells the two apart by the
    // function it calls.
    const std::vector<uint8_t> ch = hex("010000020303"), hrr = hex("020000020303");
    KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
    ASSERT_NE(state, nullptr);
    KavCTls13HandshakeMachine_t client;
    KavCTls13HandshakeMachine_init(&client, KAV_TLS13_HANDSHAKE_CLIENT);
    ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&client, 0x1301), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_processSentMessage(&client, state, ch.data(), ch.size()), KAV_OK);
    // Accepting the retry request puts the client back where a ClientHello may be sent, so the
    // same bytes pass a second time in the next call.
    ASSERT_EQ(KavCTls13HandshakeMachine_processHelloRetryRequest(&client, state, hrr.data(), hrr.size()), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_processSentMessage(&client, state, ch.data(), ch.size()), KAV_OK);
    // The client is waiting for the server again, just as before the first retry request, so it is
    // the earlier one that makes this a refusal.
    EXPECT_EQ(KavCTls13HandshakeMachine_processHelloRetryRequest(&client, state, hrr.data(), hrr.size()),
              KAV_FORMAT_ERR);
    EXPECT_EQ(KavCTls13HandshakeMachine_lastError(&client), KAV_TLS13_ALERT_UNEXPECTED_MESSAGE);

    // The server: a second ClientHello only after its HelloRetryRequest, a
    // third never.
    KavCTls13HandshakeState_reset(state);
    KavCTls13HandshakeMachine_t server;
    KavCTls13HandshakeMachine_init(&server, KAV_TLS13_HANDSHAKE_SERVER);
    ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&server, 0x1301), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_noteReceived(&server, CH), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_processSentHelloRetryRequest(&server, state, hrr.data(), hrr.size()), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_noteReceived(&server, CH), KAV_OK);
    EXPECT_EQ(KavCTls13HandshakeMachine_processSentHelloRetryRequest(&server, state, hrr.data(), hrr.size()),
              KAV_FORMAT_ERR);
    // The machine has just refused a step, so the third ClientHello is tried on one initialised
    // again and led through the same steps.
    KavCTls13HandshakeMachine_init(&server, KAV_TLS13_HANDSHAKE_SERVER);
    ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&server, 0x1301), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_noteReceived(&server, CH), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_processSentHelloRetryRequest(&server, state, hrr.data(), hrr.size()), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_noteReceived(&server, CH), KAV_OK);
    EXPECT_EQ(KavCTls13HandshakeMachine_noteReceived(&server, CH), KAV_FORMAT_ERR);
    KavCTls13HandshakeState_destroy(&state);
}

// Single protected records: what one machine seals the other opens, once.
TEST(KavCTls13HandshakeMachine, ProtectedRecordsOneAtATime) {
    uint8_t secret[32];
    for (int i = 0; i < 32; ++i) secret[i] = static_cast<uint8_t>(3 * i + 1);
    KavCTls13TrafficKeys_t tx{}, rx{};
    // Both key sets come from the same secret and advance separately: tx counts the records sealed
    // and rx the records opened. They stand for the two ends of one direction, so a record opens
    // while the two counts agree.
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&tx, 0x1303, secret, 32, 0), KAV_OK);
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&rx, 0x1303, secret, 32, 0), KAV_OK);
    KavCTls13HandshakeState_t *client_state = KavCTls13HandshakeState_create();
    KavCTls13HandshakeState_t *server_state = KavCTls13HandshakeState_create();
    ASSERT_TRUE(client_state != nullptr && server_state != nullptr);
    KavCTls13HandshakeMachine_t client, server;
    KavCTls13HandshakeMachine_init(&client, KAV_TLS13_HANDSHAKE_CLIENT);
    KavCTls13HandshakeMachine_init(&server, KAV_TLS13_HANDSHAKE_SERVER);
    ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&client, 0x1303), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&server, 0x1303), KAV_OK);
    const std::vector<uint8_t> ch = hex("0100000403030000");
    // Large enough for the longest record below: two messages of 8 bytes make 16, and 22 bytes of
    // protection bring that to 38.
    uint8_t rec[64], plain[64];
    size_t rec_len = 0;
    ASSERT_EQ(KavCTls13HandshakeMachine_processSentRecord(&client, client_state, &tx, ch.data(), ch.size(), rec,
                                                          sizeof rec, &rec_len),
              KAV_OK);
    // The 22 bytes are the 5-byte record header, the inner content type byte and the 16-byte
    // authentication tag, so the 8-byte message becomes a record of 30.
    EXPECT_EQ(rec_len, ch.size() + 22);
    EXPECT_EQ(tx.record_state.sequence_number, 1u);
    EXPECT_EQ(KavCTls13HandshakeState_length(client_state), ch.size());
    // The server opens the record, checks the message against its phase and adds it to its own
    // transcript, which therefore grows by the same 8 bytes as the client's.
    ASSERT_EQ(KavCTls13HandshakeMachine_processReceivedRecord(&server, server_state, &rx, rec, rec_len, plain,
                                                              sizeof plain),
              KAV_OK);
    EXPECT_EQ(server.client_hello_count, 1u);
    EXPECT_EQ(KavCTls13HandshakeState_length(server_state), ch.size());
    // The same record again is a replay: the keys expect the next number.
    EXPECT_EQ(KavCTls13HandshakeMachine_processReceivedRecord(&server, server_state, &rx, rec, rec_len, plain,
                                                              sizeof plain),
              KAV_CRYPTO_AUTH_FAILED);
    // The replay fails at authentication, so the count stays at one. It leaves the number in rx at
    // 1 as well, which the step check in the loop below relies on.
    EXPECT_EQ(server.client_hello_count, 1u);
    // A second ClientHello is out of phase for the client: nothing is sealed
    // and no record number is spent.
    EXPECT_EQ(KavCTls13HandshakeMachine_processSentRecord(&client, client_state, &tx, ch.data(), ch.size(), rec,
                                                          sizeof rec, &rec_len),
              KAV_FORMAT_ERR);
    // A number spent on a refused message would put tx ahead of rx, and the next record would not
    // open.
    EXPECT_EQ(tx.record_state.sequence_number, 1u);
    EXPECT_EQ(KavCTls13HandshakeMachine_lastError(&client), KAV_TLS13_ALERT_UNEXPECTED_MESSAGE);

    // Records that do not hold exactly one handshake message.
    struct Case { const char *name; uint8_t type; std::string content; kav_c_status_t status; };
    // The first row holds a complete ClientHello under type 23, so the record type alone is wrong.
    // The last row has a header that announces 4 bytes and then ends.
    const Case cases[] = {
        {"application data", 23, "0100000403030000", KAV_FORMAT_ERR},
        {"two messages", 22, "0100000403030000" "0100000403030000", KAV_FORMAT_ERR},
        {"half a message", 22, "01000004", KAV_FORMAT_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new machine, because one that has failed could refuse the next record
        // for that reason alone.
        KavCTls13HandshakeMachine_t fresh;
        KavCTls13HandshakeMachine_init(&fresh, KAV_TLS13_HANDSHAKE_SERVER);
        ASSERT_EQ(KavCTls13HandshakeMachine_setCipherSuite(&fresh, 0x1303), KAV_OK);
        const std::vector<uint8_t> content = hex(c.content);
        ASSERT_EQ(KavCTls13TrafficKeys_sealRecord(&tx, c.type, content.data(), content.size(), rec, sizeof rec,
                                                  &rec_len),
                  KAV_OK);
        // Opened in step with the sender, so only the content is at fault.
        ASSERT_EQ(rx.record_state.sequence_number + 1, tx.record_state.sequence_number);
        // These records authenticate and are then refused for what they hold, so rx moves on by
        // one although the call fails. In the first row tx goes from 1 to 2 and rx follows here;
        // if it did not, the step check would stop the second row.
        EXPECT_EQ(KavCTls13HandshakeMachine_processReceivedRecord(&fresh, server_state, &rx, rec, rec_len, plain,
                                                                  sizeof plain),
                  c.status);
        // Even the row whose first message is a whole ClientHello must leave the count at 0: the
        // record is judged in full before a message is taken from it.
        EXPECT_EQ(fresh.client_hello_count, 0u);
    }
    KavCTls13HandshakeState_destroy(&client_state);
    KavCTls13HandshakeState_destroy(&server_state);
}

}  // namespace
