// TLS 1.3 key schedule and record layer against the RFC 8448 example
// handshakes: the secrets derived from the published hellos and private keys
// must open the published server records and reproduce the client's records
// byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Strips the 5-byte record header (type, version, length), because the transcript hash covers
// handshake messages and not the records around them. The record must hold at least 5 bytes, or
// the size_t subtraction wraps.
std::vector<uint8_t> body(const std::vector<uint8_t> &record) { return kavtls::slice(record, 5, record.size() - 5); }

// The server's X25519 share from a ServerHello message.
std::vector<uint8_t> serverShare(const std::vector<uint8_t> &server_hello) {
    KavCTls13HandshakeMessage_t m;
    KavCTls13ServerHello_t sh;
    KavCTls13Extension_t e;
    KavCTls13KeyShareEntry_t entry;
    bool found = false;
    // The order matters, since each call reads what the one before filled in and the first failure
    // stops the chain. An absent extension is reported through found and not through the status,
    // so found is tested before e is read.
    if (KavCTls13HandshakeMessage_decode(server_hello.data(), server_hello.size(), &m) != KAV_OK ||
        KavCTls13ServerHello_decode(m.payload, m.payload_len, &sh) != KAV_OK ||
        KavCTls13Extension_find(sh.extensions, sh.extensions_len, KAV_TLS13_EXT_KEY_SHARE, &e, &found) != KAV_OK ||
        !found || KavCTls13KeyShare_decodeEntry(e.data, e.data_len, &entry) != KAV_OK) {
        return {};
    }
    return std::vector<uint8_t>(entry.key_exchange, entry.key_exchange + entry.key_exchange_len);
}

// Splits back-to-back handshake messages.
std::vector<std::vector<uint8_t>> messages(const uint8_t *p, size_t n) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (n - pos >= 4) {
        // The length excludes the header: bytes 14 00 00 20 give len = 32, so the message takes 36
        // bytes and the next one starts at pos + 36.
        const size_t len = (static_cast<size_t>(p[pos + 1]) << 16) | (static_cast<size_t>(p[pos + 2]) << 8) | p[pos + 3];
        // The loop condition guarantees n - pos >= 4, so this subtraction cannot wrap. It also
        // keeps pos <= n after the step below, which the loop condition relies on.
        if (len > n - pos - 4) break;
        out.emplace_back(p + pos, p + pos + 4 + len);
        pos += 4 + len;
    }
    return out;
}

// compat: the client sent its compatibility ChangeCipherSpec in front of its
// Finished (RFC 8446 D.4).
void replayOneRoundTrip(const kavtls::Section &s, const std::vector<uint8_t> &client_hello_record, bool compat) {
    const std::vector<uint8_t> ch = body(client_hello_record);
    const std::vector<uint8_t> client_private = kavtls::poolKeyFor(s.at("Client_RNG_Pool"), ch);
    // The X25519 call below gets bare pointers without lengths, so both keys are checked for 32
    // bytes first.
    ASSERT_EQ(client_private.size(), 32u);
    const std::vector<uint8_t> &sh = s.at("Message_ServerHello");
    const std::vector<uint8_t> peer = serverShare(sh);
    ASSERT_EQ(peer.size(), 32u);
    uint8_t shared[32];
    ASSERT_EQ(KavCTls13KeyShare_computeX25519(KAV_X25519_BACKEND_INHOUSE, client_private.data(), peer.data(), shared),
              KAV_OK);

    KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
    ASSERT_NE(state, nullptr);
    auto destroy = kav::scope_exit([&] { KavCTls13HandshakeState_destroy(&state); });
    // The handshake traffic secrets cover exactly ClientHello and ServerHello, in this order. They
    // must be derived before any message of the encrypted flight is appended.
    ASSERT_TRUE(KavCTls13HandshakeState_appendMessage(state, ch.data(), ch.size(), KAV_TLS13_HS_CLIENT_HELLO));
    ASSERT_TRUE(KavCTls13HandshakeState_appendMessage(state, sh.data(), sh.size(), KAV_TLS13_HS_SERVER_HELLO));
    uint8_t c_hs[64], s_hs[64], hs[64];
    size_t c_len = 0, s_len = 0, hs_len = 0;
    ASSERT_EQ(KavCTls13HandshakeState_deriveHandshakeTrafficSecrets(state, 23, nullptr, 0, shared, 32, c_hs, 64,
                                                                    &c_len, s_hs, 64, &s_len),
              KAV_OK);
    // The handshake secret itself is kept as well, because the application secrets are derived
    // from it further down, once the transcript has grown.
    ASSERT_EQ(KavCTls13HandshakeState_deriveHandshakeSecret(state, 23, nullptr, 0, shared, 32, hs, 64, &hs_len),
              KAV_OK);
    ASSERT_EQ(c_len, 32u);

    KavCTls13TrafficKeys_t server_keys{}, client_keys{};
    // Each direction has its own keys and its own record number starting at 0: server_keys opens
    // what the server sent, client_keys seals what the client sends. 0x1301 is
    // TLS_AES_128_GCM_SHA256, hence the 32-byte secrets.
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&server_keys, 0x1301, s_hs, s_len, 0), KAV_OK);
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&client_keys, 0x1301, c_hs, c_len, 0), KAV_OK);

    std::vector<uint8_t> flight = s.at("Record_ServerHandshakeMessages");
    if (compat) {
        // The server's compatibility ChangeCipherSpec leads its flight.
        ASSERT_EQ(toHex(flight.data(), 6), "140303000101");
        // The ChangeCipherSpec is an unencrypted record of 5 header bytes and one body byte. It
        // has to go before decryption and uses up no record number, so the protected record behind
        // it is still number 0.
        flight.erase(flight.begin(), flight.begin() + 6);
    }
    // This buffer is reused for the later server records, so their content has to fit into the
    // size of this flight too.
    std::vector<uint8_t> plain(flight.size());
    size_t plain_len = 0;
    uint8_t type = 0;
    ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&server_keys.record_state, 0, flight.data(), flight.size(),
                                                            plain.data(), plain.size(), &plain_len, &type),
              KAV_OK);
    EXPECT_EQ(type, KAV_TLS13_CONTENT_HANDSHAKE);
    const auto msgs = messages(plain.data(), plain_len);
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(toHex(msgs[0]), toHex(s.at("Message_EncryptedExtensions")));
    EXPECT_EQ(toHex(msgs.back()), toHex(s.at("Message_Server_Finished")));
    // Leaves out the last message: the server's Finished is a MAC over the transcript before it,
    // so appending it now would make verification fail. With four messages, indexes 0 to 2 are
    // appended.
    for (size_t i = 0; i + 1 < msgs.size(); ++i) {
        ASSERT_TRUE(KavCTls13HandshakeState_append(state, msgs[i].data(), msgs[i].size()));
    }
    const std::vector<uint8_t> &fin = msgs.back();
    // The verify data starts after the 4-byte handshake header and is as long as the hash, 32
    // bytes here.
    EXPECT_TRUE(KavCTls13HandshakeState_verifyFinished(state, 23, s_hs, s_len, fin.data() + 4, fin.size() - 4));
    std::vector<uint8_t> wrong(fin.begin() + 4, fin.end());
    // One flipped bit must be enough for a refusal. The check after it uses correct data with the
    // client's secret, which shows that the result depends on the sender's secret as well as on
    // the transcript.
    wrong[5] ^= 1;
    EXPECT_FALSE(KavCTls13HandshakeState_verifyFinished(state, 23, s_hs, s_len, wrong.data(), wrong.size()));
    EXPECT_FALSE(KavCTls13HandshakeState_verifyFinished(state, 23, c_hs, c_len, fin.data() + 4, fin.size() - 4));
    // From here the transcript runs through the server's Finished. Both the application traffic
    // secrets and the client's Finished are computed over exactly this state.
    ASSERT_TRUE(KavCTls13HandshakeState_append(state, fin.data(), fin.size()));

    uint8_t c_ap[64], s_ap[64];
    ASSERT_EQ(KavCTls13HandshakeState_deriveApplicationTrafficSecrets(state, 23, hs, hs_len, c_ap, 64, &c_len, s_ap,
                                                                      64, &s_len),
              KAV_OK);

    // The client's Finished, protected under its handshake keys: the published record.
    uint8_t vd[64];
    size_t vd_len = 0;
    ASSERT_EQ(KavCTls13HandshakeState_computeFinished(state, 23, c_hs, 32, vd, sizeof vd, &vd_len), KAV_OK);
    // Room for the 4-byte header and the largest verify data that vd can hold, 4 + 64. With
    // SHA-256 the message is 36 bytes.
    uint8_t msg[68];
    size_t msg_len = 0;
    ASSERT_EQ(KavCTls13HandshakeMessage_encode(KAV_TLS13_HS_FINISHED, vd, vd_len, msg, sizeof msg, &msg_len), KAV_OK);
    uint8_t rec[KAV_TLS13_MAX_RECORD];
    size_t rec_len = 0;
    // This is the client's first record under its handshake keys, so its number is 0. A 36-byte
    // message without padding becomes 36 + 22 = 58 bytes on the wire: header 5, inner type 1, tag
    // 16.
    ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&client_keys.record_state, 0, KAV_TLS13_CONTENT_HANDSHAKE,
                                                          msg, msg_len, 0, rec, sizeof rec, &rec_len),
              KAV_OK);
    EXPECT_EQ((compat ? "140303000101" : "") + toHex(rec, rec_len), toHex(s.at("Record_ClientFinished")));

    KavCTls13TrafficKeys_t server_ap{}, client_ap{};
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&server_ap, 0x1301, s_ap, 32, 0), KAV_OK);
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&client_ap, 0x1301, c_ap, 32, 0), KAV_OK);
    // Counts records opened under the server's application keys, which start again at 0. With a
    // ticket and application data the ticket is 0, the data 1 and the close_notify 2; with
    // neither, the close_notify is 0.
    uint64_t server_seq = 0;
    if (s.count("Record_NewSessionTicket") != 0) {
        const std::vector<uint8_t> &nst = s.at("Record_NewSessionTicket");
        ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&server_ap.record_state, server_seq++, nst.data(),
                                                                nst.size(), plain.data(), plain.size(), &plain_len,
                                                                &type),
                  KAV_OK);
        // A ticket is a handshake message sent after the handshake, so its inner type is handshake
        // although it is protected with application keys.
        EXPECT_EQ(type, KAV_TLS13_CONTENT_HANDSHAKE);
        EXPECT_EQ(plain[0], KAV_TLS13_HS_NEW_SESSION_TICKET);
    }
    // Follows the same rule for the client: the close_notify is number 1 after application data
    // and number 0 without it.
    uint64_t client_seq = 0;
    if (s.count("Client_AppData") != 0) {
        const std::vector<uint8_t> &data = s.at("Client_AppData");
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&client_ap.record_state, client_seq++,
                                                              KAV_TLS13_CONTENT_APPLICATION_DATA, data.data(),
                                                              data.size(), 0, rec, sizeof rec, &rec_len),
                  KAV_OK);
        EXPECT_EQ(toHex(rec, rec_len), toHex(s.at("Record_Client_AppData")));
        const std::vector<uint8_t> &srec = s.at("Record_Server_AppData");
        ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&server_ap.record_state, server_seq++, srec.data(),
                                                                srec.size(), plain.data(), plain.size(), &plain_len,
                                                                &type),
                  KAV_OK);
        EXPECT_EQ(type, KAV_TLS13_CONTENT_APPLICATION_DATA);
        EXPECT_EQ(toHex(plain.data(), plain_len), toHex(s.at("Server_AppData")));
    }
    // Alert level 1 (warning) and description 0 (close_notify). These are the last records in each
    // direction, so the numbers are used below without being advanced.
    const uint8_t close_notify[2] = {1, 0};
    ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&client_ap.record_state, client_seq,
                                                          KAV_TLS13_CONTENT_ALERT, close_notify, 2, 0, rec,
                                                          sizeof rec, &rec_len),
              KAV_OK);
    EXPECT_EQ(toHex(rec, rec_len), toHex(s.at("Record_Client_CloseNotify")));
    const std::vector<uint8_t> &scn = s.at("Record_Server_CloseNotify");
    ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&server_ap.record_state, server_seq, scn.data(),
                                                            scn.size(), plain.data(), plain.size(), &plain_len,
                                                            &type),
              KAV_OK);
    EXPECT_EQ(type, KAV_TLS13_CONTENT_ALERT);
    EXPECT_EQ(toHex(plain.data(), plain_len), "0100");
}

TEST(KavCTls13KeySchedule, Rfc8448SimpleHandshakeRecords) {
    const auto vec = kavtls::loadRfc8448();
    // Without the vectors there is nothing to compare, and the run shows as skipped instead of
    // passed.
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("Simple_1RTT_Handshake");
    replayOneRoundTrip(s, s.at("Record_ClientHello_1"), false);
}

TEST(KavCTls13KeySchedule, Rfc8448MiddleboxCompatibilityRecords) {
    const auto vec = kavtls::loadRfc8448();
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    const kavtls::Section &s = vec.at("Middlebox_Compatibility_Mode");
    replayOneRoundTrip(s, s.at("Record_ClientHello_1"), true);
}

// The limits come from the encoding of the HKDF label: label and context each have a one-byte
// length, the output length has two bytes. The rest covers argument checks of the derivation,
// transcript and handshake state calls.
TEST(KavCTls13KeySchedule, HkdfLabelAndLimits) {
    uint8_t *info = nullptr;
    size_t info_len = 0;
    ASSERT_EQ(KavCTls13KeySchedule_buildExpandLabel("finished", nullptr, 0, 32, &info, &info_len), KAV_OK);
    // Reads as 0020 for 32 output bytes, 0e for a 14-byte label ("tls13 " is 6, "finished" is 8),
    // the label's ASCII bytes and 00 for an empty context.
    EXPECT_EQ(toHex(info, info_len), "00200e746c73313320" "66696e697368656400");
    kav_mem_free(info);

    // The "tls13 " prefix counts towards the one-byte length: 249 + 6 = 255 still fits, 250 + 6 =
    // 256 does not. The cases keep pointers into these strings, so the strings must outlive the
    // table.
    const std::string l249(249, 'x'), l250(250, 'x');
    const std::vector<uint8_t> ctx256(256, 1);
    struct Case { const char *name; const char *label; size_t ctx_len; size_t out_len; kav_c_status_t status; };
    const Case cases[] = {
        {"label of 249 bytes", l249.c_str(), 0, 32, KAV_OK},
        {"label of 250 bytes", l250.c_str(), 0, 32, KAV_MEM_OVERRUN_ERR},
        {"context of 255 bytes", "c", 255, 32, KAV_OK},
        {"context of 256 bytes", "c", 256, 32, KAV_MEM_OVERRUN_ERR},
        {"output of 65535", "c", 0, 65535, KAV_OK},
        {"output of 65536", "c", 0, 65536, KAV_MEM_OVERRUN_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a refused call cannot leave the pointer freed in the previous round to
        // be freed again.
        info = nullptr;
        EXPECT_EQ(KavCTls13KeySchedule_buildExpandLabel(c.label, ctx256.data(), c.ctx_len, c.out_len, &info,
                                                        &info_len),
                  c.status);
        kav_mem_free(info);
    }

    uint8_t secret[48] = {1};
    uint8_t hash[48] = {2};
    uint8_t out[64];
    size_t out_len = 0;
    // Id 24 goes with 48-byte hashes, so a 32-byte transcript hash is a parameter error. An output
    // buffer one byte short and an unknown hash id each have a status of their own.
    EXPECT_EQ(KavCTls13KeySchedule_deriveSecret(24, secret, 48, "derived", hash, 32, out, sizeof out, &out_len),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCTls13KeySchedule_deriveSecret(24, secret, 48, "derived", hash, 48, out, 47, &out_len),
              KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCTls13KeySchedule_deriveSecret(22, secret, 48, "derived", hash, 48, out, 64, &out_len),
              KAV_UNSUPPORTED);
    ASSERT_EQ(KavCTls13KeySchedule_deriveSecret(24, secret, 48, "derived", hash, 48, out, 48, &out_len), KAV_OK);
    EXPECT_EQ(out_len, 48u);

    KavCTls13Transcript_t *t = KavCTls13Transcript_create();
    ASSERT_NE(t, nullptr);
    // A null pointer is accepted with length 0 and refused with any bytes claimed, here 1. The
    // length check after it shows that neither call added anything.
    EXPECT_TRUE(KavCTls13Transcript_append(t, nullptr, 0));
    EXPECT_FALSE(KavCTls13Transcript_append(t, nullptr, 1));
    EXPECT_EQ(KavCTls13Transcript_length(t), 0u);
    ASSERT_EQ(KavCTls13Transcript_hash(t, 23, out, 32, &out_len), KAV_OK);
    // The SHA-256 digest of empty input: a transcript without messages still has a hash.
    EXPECT_EQ(toHex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(KavCTls13Transcript_hash(t, 24, out, 47, &out_len), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCTls13Transcript_hash(t, 25, out, 64, &out_len), KAV_UNSUPPORTED);
    KavCTls13Transcript_destroy(&t);
    EXPECT_EQ(t, nullptr);

    KavCTls13HandshakeState_t *state = KavCTls13HandshakeState_create();
    ASSERT_NE(state, nullptr);
    uint8_t random[33] = {};
    EXPECT_FALSE(KavCTls13HandshakeState_setClientRandom(state, random, 33));
    EXPECT_TRUE(KavCTls13HandshakeState_setServerRandom(state, random, 32));
    // A whole handshake message: type 0x14 (Finished), length 1, body ff. It is refused first for
    // a different expected type, then when cut to 4 bytes while its header still declares one body
    // byte. The length of 5 at the end shows that the refusals left the transcript alone.
    const std::vector<uint8_t> fin = hex("14000001ff");
    EXPECT_FALSE(KavCTls13HandshakeState_appendMessage(state, fin.data(), fin.size(), KAV_TLS13_HS_CLIENT_HELLO));
    EXPECT_FALSE(KavCTls13HandshakeState_appendMessage(state, fin.data(), fin.size() - 1, KAV_TLS13_HS_FINISHED));
    EXPECT_TRUE(KavCTls13HandshakeState_appendMessage(state, fin.data(), fin.size(), KAV_TLS13_HS_FINISHED));
    EXPECT_EQ(KavCTls13HandshakeState_length(state), 5u);
    EXPECT_EQ(KavCTls13HandshakeState_deriveHandshakeSecret(state, 23, nullptr, 3, secret, 32, out, 64, &out_len),
              KAV_PARAM_ERR);
    KavCTls13HandshakeState_destroy(&state);
}

}  // namespace
