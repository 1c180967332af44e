// TLS 1.3 handshake codecs: hostile byte tables, round trips, the RFC 8448
// hellos and the reassembler's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// A ClientHello body: version, random, session id, suites, methods, extensions.
std::vector<uint8_t> clientHelloBody(const std::string &sid, const std::string &suites, const std::string &methods,
                                     const std::string &ext, const std::string &version = "0303") {
    // The pieces are hex strings that bring their own length prefixes, so a table row can state a
    // false length. The 64 digits make 32 random bytes. The minimal row comes to 2+32+1+4+2+2 = 43
    // bytes.
    return hex(version + std::string(64, 'a') + sid + suites + methods + ext);
}

// suite_method joins the two-byte suite and the one-byte compression method, so "130100" is suite
// 0x1301 with method 0. The smallest body is 2+32+1+3+2 = 40 bytes, one more than the 39-byte row
// of the table.
std::vector<uint8_t> serverHelloBody(const std::string &sid, const std::string &suite_method,
                                     const std::string &ext) {
    return hex("0303" + std::string(64, 'b') + sid + suite_method + ext);
}

TEST(KavCTls13Codec, ClientHelloDecodeTable) {
    // 0x21 is 33, followed by 66 digits or 33 bytes, one more than the 32 that TLS allows. The
    // length prefix is truthful, so the size itself is what is being tried.
    const std::string sid33 = "21" + std::string(66, '1');
    struct Case { const char *name; std::vector<uint8_t> body; kav_c_status_t status; };
    // The good rows differ from the bad ones in as little as a byte. The odd suite list has a
    // correct length of 3, which is not a whole number of two-byte suites. The row with "000000"
    // declares zero extension bytes and leaves one over. The 34-byte row holds a valid version and
    // random and stops right before the session id length.
    const Case cases[] = {
        {"minimal", clientHelloBody("00", "00021301", "0100", "0000"), KAV_OK},
        {"33-byte session id is decoded (the server refuses it)", clientHelloBody(sid33, "00021301", "0100", "0000"),
         KAV_OK},
        {"extensions present", clientHelloBody("00", "00021301", "0100", "0004002b0000"), KAV_OK},
        {"only compression method 1", clientHelloBody("00", "00021301", "0101", "0000"), KAV_FORMAT_ERR},
        {"no compression methods", clientHelloBody("00", "00021301", "00", "0000"), KAV_FORMAT_ERR},
        {"empty suite list", clientHelloBody("00", "0000", "0100", "0000"), KAV_FORMAT_ERR},
        {"odd suite list", clientHelloBody("00", "000313010a", "0100", "0000"), KAV_FORMAT_ERR},
        {"legacy version 0x0301", clientHelloBody("00", "00021301", "0100", "0000", "0301"), KAV_FORMAT_ERR},
        {"no extensions length", clientHelloBody("00", "00021301", "0100", ""), KAV_FORMAT_ERR},
        {"extensions short of the rest", clientHelloBody("00", "00021301", "0100", "000000"), KAV_FORMAT_ERR},
        {"extension body overruns", clientHelloBody("00", "00021301", "0100", "0005000000050000"), KAV_FORMAT_ERR},
        {"session id overruns", clientHelloBody("ff", "", "", ""), KAV_FORMAT_ERR},
        {"34 bytes", std::vector<uint8_t>(34, 3), KAV_FORMAT_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13ClientHello_t h;
        // EXPECT lets the remaining rows run after a mismatch, and the trace above tells which row
        // it was.
        EXPECT_EQ(KavCTls13ClientHello_decode(c.body.data(), c.body.size(), &h), c.status);
    }
}

TEST(KavCTls13Codec, ServerHelloDecodeTable) {
    // The same id that the ClientHello decoder lets through is refused in a ServerHello, so the
    // two decoders differ on this limit.
    const std::string sid33 = "21" + std::string(66, '1');
    struct Case { const char *name; std::vector<uint8_t> body; kav_c_status_t status; };
    // The extension block has to end exactly where the body ends: a length of 4 with two bytes
    // left fails, and so does a length of 0 with one byte left. The 39-byte row is filled with 3,
    // so its version reads as 0x0303 and passes; the length is what fails.
    const Case cases[] = {
        {"minimal", serverHelloBody("00", "130100", "0000"), KAV_OK},
        {"33-byte session id", serverHelloBody(sid33, "130100", "0000"), KAV_FORMAT_ERR},
        {"compression 1", serverHelloBody("00", "130101", "0000"), KAV_FORMAT_ERR},
        {"extensions longer than the rest", serverHelloBody("00", "130100", "0004002b"), KAV_FORMAT_ERR},
        {"trailing byte", serverHelloBody("00", "130100", "000000"), KAV_FORMAT_ERR},
        {"39 bytes", std::vector<uint8_t>(39, 3), KAV_FORMAT_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13ServerHello_t h;
        EXPECT_EQ(KavCTls13ServerHello_decode(c.body.data(), c.body.size(), &h), c.status);
    }
}

TEST(KavCTls13Codec, HellosRoundTrip) {
    const uint8_t suites[] = {0x13, 0x01, 0x13, 0x03};
    const uint8_t methods[] = {0};
    const uint8_t sid[5] = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> ext = hex("002b0003020304");
    // The struct holds pointers to the arrays above and owns nothing, so they have to outlive the
    // encode calls.
    KavCTls13ClientHello_t ch{};
    ch.legacy_version = 0x0303;
    std::memset(ch.random, 0x5a, 32);
    ch.session_id = sid;
    ch.session_id_len = 5;
    ch.cipher_suites = suites;
    ch.cipher_suites_len = 4;
    ch.compression_methods = methods;
    ch.compression_methods_len = 1;
    ch.extensions = ext.data();
    ch.extensions_len = ext.size();
    uint8_t buf[128];
    size_t n = 0;
    // The fixed 40 bytes are version 2, random 32, and the length fields for session id 1, suites
    // 2, methods 1 and extensions 2. With 5+4+1 bytes of content and 7 of extensions the message
    // takes 57 bytes.
    const size_t need = 40 + 5 + 4 + 1 + ext.size();
    // A buffer of 56 bytes pins the size check to the exact boundary.
    EXPECT_EQ(KavCTls13ClientHello_encode(&ch, buf, need - 1, &n), KAV_MEM_BUFFER_ERR);
    ASSERT_EQ(KavCTls13ClientHello_encode(&ch, buf, sizeof buf, &n), KAV_OK);
    EXPECT_EQ(n, need);
    KavCTls13ClientHello_t back;
    ASSERT_EQ(KavCTls13ClientHello_decode(buf, n, &back), KAV_OK);
    EXPECT_EQ(toHex(back.session_id, back.session_id_len), "0102030405");
    EXPECT_EQ(toHex(back.cipher_suites, back.cipher_suites_len), "13011303");
    EXPECT_EQ(toHex(back.extensions, back.extensions_len), toHex(ext));
    // Extensions come last, so they start at 57-7 = offset 50. The decoded view depends on buf,
    // which is why these checks stand before the next encode into it.
    EXPECT_EQ(back.extensions, buf + n - ext.size());  // points into the input, no copy

    // The encoder refuses what the decoder would refuse: no compression method at all, then a
    // suite list of odd byte length.
    ch.compression_methods_len = 0;
    EXPECT_EQ(KavCTls13ClientHello_encode(&ch, buf, sizeof buf, &n), KAV_PARAM_ERR);
    // Put back so that the next refusal can have the suite length as its sole cause.
    ch.compression_methods_len = 1;
    ch.cipher_suites_len = 3;
    EXPECT_EQ(KavCTls13ClientHello_encode(&ch, buf, sizeof buf, &n), KAV_PARAM_ERR);

    // Zero initialisation also sets compression_method to 0, the value the encoder accepts; the
    // test sets it to 1 further down to see it refused.
    KavCTls13ServerHello_t sh{};
    sh.legacy_version = 0x0303;
    sh.cipher_suite = 0x1302;
    sh.session_id = sid;
    sh.session_id_len = 5;
    sh.extensions = ext.data();
    sh.extensions_len = ext.size();
    ASSERT_EQ(KavCTls13ServerHello_encode(&sh, buf, sizeof buf, &n), KAV_OK);
    KavCTls13ServerHello_t sback;
    ASSERT_EQ(KavCTls13ServerHello_decode(buf, n, &sback), KAV_OK);
    EXPECT_EQ(sback.cipher_suite, 0x1302);
    sh.compression_method = 1;
    EXPECT_EQ(KavCTls13ServerHello_encode(&sh, buf, sizeof buf, &n), KAV_PARAM_ERR);
}

TEST(KavCTls13Codec, ExtensionLists) {
    struct Case { const char *name; std::string list; kav_c_status_t status; bool duplicates; };
    // An entry is a two-byte type, a two-byte length and the body. "0000000500" claims five body
    // bytes and has one. In the last row the repeated type 0x2b is not adjacent, so comparing
    // neighbours would miss it. That row is still well formed: validateList returns KAV_OK, and a
    // caller who cares about repeats has to ask hasDuplicates as well.
    const Case cases[] = {
        {"empty list", "", KAV_OK, false},
        {"server_name with an empty body", "00000000", KAV_OK, false},
        {"body overruns", "0000000500", KAV_FORMAT_ERR, false},
        {"header cut", "000000", KAV_FORMAT_ERR, false},
        {"two types", "0000000000330000", KAV_OK, false},
        {"one type twice", "002b0000" "00000000" "002b0000", KAV_OK, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> l = hex(c.list);
        // data() of an empty vector may be null. The empty row is meant to test a zero length, so
        // it passes a pointer that is not null.
        const uint8_t *p = l.empty() ? reinterpret_cast<const uint8_t *>("") : l.data();
        EXPECT_EQ(KavCTls13Extension_validateList(p, l.size()), c.status);
        // For the malformed rows the expected answer is false, so false alone does not say that a
        // list is well formed.
        EXPECT_EQ(KavCTls13Extension_hasDuplicates(p, l.size()), c.duplicates);
    }
    // Type 0x2b occurs twice with different bodies, 0304 and 03, so the result shows which one was
    // picked.
    const std::vector<uint8_t> l = hex("002b00020304" "00330001ff" "002b000103");
    KavCTls13Extension_t e;
    bool found = false;
    ASSERT_EQ(KavCTls13Extension_find(l.data(), l.size(), 0x2b, &e, &found), KAV_OK);
    ASSERT_TRUE(found);
    EXPECT_EQ(toHex(e.data, e.data_len), "0304");  // the first wins
    // An absent type is not an error: the status is KAV_OK and found carries the answer. found is
    // still true from the search before, so this also shows that the call clears it.
    ASSERT_EQ(KavCTls13Extension_find(l.data(), l.size(), 0x0a, &e, &found), KAV_OK);
    EXPECT_FALSE(found);
    // A null pointer with a nonzero length counts as a bad argument, not as a malformed list.
    EXPECT_EQ(KavCTls13Extension_validateList(nullptr, 3), KAV_PARAM_ERR);
}

TEST(KavCTls13Codec, SmallBodies) {
    uint8_t buf[300];
    size_t n = 0;
    ASSERT_EQ(KavCTls13ServerName_encodeHostName("box.example", buf, sizeof buf, &n), KAV_OK);
    // The name has 11 bytes (000b). With one type byte and two length bytes the list is 14 long
    // (000e), and the whole body 16.
    EXPECT_EQ(toHex(buf, n), "000e00000b626f782e6578616d706c65");
    const uint8_t *name = nullptr;
    size_t name_len = 0;
    ASSERT_EQ(KavCTls13ServerName_decodeHostName(buf, n, &name, &name_len), KAV_OK);
    // The decoder returns a pointer and a length, so the string is built from both and does not
    // rely on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), name_len), "box.example");
    EXPECT_EQ(KavCTls13ServerName_encodeHostName("", buf, sizeof buf, &n), KAV_PARAM_ERR);
    // The 300-byte buffer would hold this name with its 5 bytes of framing, 261 in all, so the
    // refusal is about the name length and not about space.
    EXPECT_EQ(KavCTls13ServerName_encodeHostName(std::string(256, 'a').c_str(), buf, sizeof buf, &n), KAV_PARAM_ERR);

    struct Sni { const char *name; std::string body; kav_c_status_t status; };
    // The good row reads as list length 4, type 0, name length 1 and one letter, where 1+2+1 = 4.
    // The off-by-one row has the same entry but declares 5.
    const Sni snis[] = {
        {"name type 1", "0004010001" "61", KAV_FORMAT_ERR},
        {"empty name", "0003000000", KAV_FORMAT_ERR},
        {"list length off by one", "0005000001" "61", KAV_FORMAT_ERR},
        {"two names", "0008000001610000016200", KAV_FORMAT_ERR},
        {"four bytes", "00040000", KAV_FORMAT_ERR},
        {"one name", "000400000161", KAV_OK},
    };
    for (const Sni &c : snis) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> b = hex(c.body);
        EXPECT_EQ(KavCTls13ServerName_decodeHostName(b.data(), b.size(), &name, &name_len), c.status);
    }

    const uint16_t versions[] = {0x0304, 0x0303};
    ASSERT_EQ(KavCTls13SupportedVersions_encodeClient(versions, 2, buf, sizeof buf, &n), KAV_OK);
    // The client form starts with one byte that counts bytes, not versions: 04 for two versions.
    EXPECT_EQ(toHex(buf, n), "0403040303");
    uint16_t back[4];
    size_t count = 0;
    ASSERT_EQ(KavCTls13SupportedVersions_decodeClient(buf, n, back, 4, &count), KAV_OK);
    // The list was encoded with 0x0304 first, and contains is given the decoded count, not the
    // capacity of 4.
    EXPECT_TRUE(KavCTls13SupportedVersions_contains(back, count, 0x0304));
    // A null list contains nothing, even when the count says 2.
    EXPECT_FALSE(KavCTls13SupportedVersions_contains(nullptr, 2, 0x0304));
    // The capacity is counted in versions. Two do not fit in one slot, and the call reports that
    // as a buffer error, apart from the format errors below.
    EXPECT_EQ(KavCTls13SupportedVersions_decodeClient(buf, n, back, 1, &count), KAV_MEM_BUFFER_ERR);
    // The length byte 3 matches the bytes that follow, but three bytes are not a whole number of
    // versions.
    const std::vector<uint8_t> odd = hex("030304ff");
    EXPECT_EQ(KavCTls13SupportedVersions_decodeClient(odd.data(), odd.size(), back, 4, &count), KAV_FORMAT_ERR);
    // A list with no versions is refused on decode, and the encoder refuses a count of zero to
    // match.
    const std::vector<uint8_t> zero = hex("00");
    EXPECT_EQ(KavCTls13SupportedVersions_decodeClient(zero.data(), zero.size(), back, 4, &count), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCTls13SupportedVersions_encodeClient(versions, 0, buf, sizeof buf, &n), KAV_PARAM_ERR);
    uint16_t sel = 0;
    // The server form is one bare two-byte version without a length byte, so three bytes are wrong
    // whatever they hold.
    EXPECT_EQ(KavCTls13SupportedVersions_decodeServer(buf, 3, &sel), KAV_FORMAT_ERR);

    // Group 0x001d, length 2, then the two key bytes. Dropping the last byte below leaves the
    // length claiming more than is there.
    const std::vector<uint8_t> ks = hex("001d0002abcd");
    KavCTls13KeyShareEntry_t entry;
    ASSERT_EQ(KavCTls13KeyShare_decodeEntry(ks.data(), ks.size(), &entry), KAV_OK);
    EXPECT_EQ(entry.group, 0x1d);
    EXPECT_EQ(entry.key_exchange_len, 2u);
    EXPECT_EQ(KavCTls13KeyShare_decodeEntry(ks.data(), ks.size() - 1, &entry), KAV_FORMAT_ERR);

    KavCTls13Alert_t alert;
    // An alert is a level byte and a description byte. Level 3 is outside the warning (1) and
    // fatal (2) levels, and a single byte is half an alert.
    const std::vector<uint8_t> a1 = hex("0300"), a2 = hex("0100"), a3 = hex("02");
    EXPECT_EQ(KavCTls13Alert_decode(a1.data(), a1.size(), &alert), KAV_FORMAT_ERR);
    ASSERT_EQ(KavCTls13Alert_decode(a2.data(), a2.size(), &alert), KAV_OK);
    EXPECT_EQ(alert.level, 1);
    EXPECT_EQ(alert.description, 0);
    EXPECT_EQ(KavCTls13Alert_decode(a3.data(), a3.size(), &alert), KAV_FORMAT_ERR);
    // The encoder applies the same level check, and its two-byte buffer is large enough for an
    // alert, so space is not the cause.
    alert = {3, 0};
    EXPECT_EQ(KavCTls13Alert_encode(&alert, buf, 2, &n), KAV_PARAM_ERR);

    const char *protos[] = {"h2", "http/1.1"};
    ASSERT_EQ(KavCTls13Alpn_encodeList(protos, 2, buf, sizeof buf, &n), KAV_OK);
    // An entry is one length byte and the name: 1+2 for h2 and 1+8 for http/1.1, 12 bytes
    // together. This list has no outer length.
    EXPECT_EQ(toHex(buf, n), "02683208687474702f312e31");
    bool found = false;
    ASSERT_EQ(KavCTls13Alpn_find(buf, n, "http/1.1", &found), KAV_OK);
    EXPECT_TRUE(found);
    // "http" is a prefix of an entry in the list and must not match, so the comparison has to
    // cover the entry's full length.
    ASSERT_EQ(KavCTls13Alpn_find(buf, n, "http", &found), KAV_OK);
    EXPECT_FALSE(found);
    const std::vector<uint8_t> zero_entry = hex("000268");
    EXPECT_EQ(KavCTls13Alpn_validateList(zero_entry.data(), zero_entry.size()), KAV_FORMAT_ERR);
    // The entry claims five bytes and one follows.
    const std::vector<uint8_t> over = hex("0568");
    EXPECT_EQ(KavCTls13Alpn_validateList(over.data(), over.size()), KAV_FORMAT_ERR);
    // A protocol name has to have at least one byte, so the encoder refuses to write an entry of
    // length zero.
    const char *bad[] = {""};
    EXPECT_EQ(KavCTls13Alpn_encodeList(bad, 1, buf, sizeof buf, &n), KAV_PARAM_ERR);

    KavCTls13EncryptedExtensions_t ee;
    // In both bad bodies the outer length agrees with what follows, 3 and 1 bytes. They fail
    // because that is too little for a four-byte extension header, which shows that the decoder
    // looks inside the block too.
    const std::vector<uint8_t> ee_ok = hex("0000"), ee_bad = hex("0003000000"), ee_len = hex("000100");
    EXPECT_EQ(KavCTls13EncryptedExtensions_decode(ee_ok.data(), ee_ok.size(), &ee), KAV_OK);
    EXPECT_EQ(KavCTls13EncryptedExtensions_decode(ee_bad.data(), ee_bad.size(), &ee), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCTls13EncryptedExtensions_decode(ee_len.data(), ee_len.size(), &ee), KAV_FORMAT_ERR);
    KavCTls13Finished_t fin;
    // Empty verify data is refused in both directions, as a format error when decoding and as a
    // parameter error when encoding.
    EXPECT_EQ(KavCTls13Finished_decode(buf, 0, &fin), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCTls13Finished_encode(buf, 0, buf, sizeof buf, &n), KAV_PARAM_ERR);

    KavCTls13HandshakeMessage_t m;
    // Type 0x14 is 20, followed by a three-byte length of 2 and the payload. The message takes 4+2
    // = 6 bytes, so the five-byte input and the five-byte output buffer below are each one short.
    const std::vector<uint8_t> hm = hex("14000002abcd");
    ASSERT_EQ(KavCTls13HandshakeMessage_decode(hm.data(), hm.size(), &m), KAV_OK);
    EXPECT_EQ(m.type, 20);
    EXPECT_EQ(KavCTls13HandshakeMessage_decode(hm.data(), hm.size() - 1, &m), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCTls13HandshakeMessage_encode(20, hm.data(), 2, buf, 5, &n), KAV_MEM_BUFFER_ERR);
}

TEST(KavCTls13Codec, Rfc8448Hellos) {
    const auto vec = kavtls::loadRfc8448();
    // The vectors come from shared data that may not be installed, so their absence skips the test
    // and does not fail it.
    if (vec.empty()) GTEST_SKIP() << "shared test data absent";
    for (const char *name : {"Simple_1RTT_Handshake", "HelloRetryRequest_Handshake", "Middlebox_Compatibility_Mode"}) {
        SCOPED_TRACE(name);
        const kavtls::Section &s = vec.at(name);
        const std::vector<uint8_t> &rec = s.at("Record_ClientHello_1");
        KavCTls13HandshakeMessage_t m;
        // The vector is a whole TLS record. The first 5 bytes are its header (type, version,
        // length), and the handshake message starts after them.
        ASSERT_EQ(KavCTls13HandshakeMessage_decode(rec.data() + 5, rec.size() - 5, &m), KAV_OK);
        ASSERT_EQ(m.type, KAV_TLS13_HS_CLIENT_HELLO);
        KavCTls13ClientHello_t ch;
        ASSERT_EQ(KavCTls13ClientHello_decode(m.payload, m.payload_len, &ch), KAV_OK);
        // The random field is compared with the first 32 bytes of the recorded pool.
        EXPECT_EQ(toHex(ch.random, 32), toHex(s.at("Client_RNG_Pool").data(), 32));
        EXPECT_FALSE(KavCTls13Extension_hasDuplicates(ch.extensions, ch.extensions_len));
        KavCTls13Extension_t e;
        bool found = false;
        ASSERT_EQ(KavCTls13Extension_find(ch.extensions, ch.extensions_len, KAV_TLS13_EXT_SUPPORTED_VERSIONS, &e,
                                          &found),
                  KAV_OK);
        // Stops here when the extension is missing, because e would hold nothing to decode.
        ASSERT_TRUE(found);
        uint16_t versions[8];
        size_t count = 0;
        ASSERT_EQ(KavCTls13SupportedVersions_decodeClient(e.data, e.data_len, versions, 8, &count), KAV_OK);
        EXPECT_TRUE(KavCTls13SupportedVersions_contains(versions, count, 0x0304));

        const std::vector<uint8_t> &sh = s.at("Message_ServerHello");
        // Unlike the ClientHello vector this one is the bare handshake message, so no record
        // header is skipped. m is reused, which is fine because the ClientHello checks are
        // finished.
        ASSERT_EQ(KavCTls13HandshakeMessage_decode(sh.data(), sh.size(), &m), KAV_OK);
        KavCTls13ServerHello_t shd;
        ASSERT_EQ(KavCTls13ServerHello_decode(m.payload, m.payload_len, &shd), KAV_OK);
        EXPECT_EQ(toHex(shd.random, 32), toHex(s.at("Server_RNG_Pool").data(), 32));
    }
}

TEST(KavCTls13Reassembler, SplitsAndJoins) {
    KavCTls13HandshakeReassembler_t r;
    // A limit of 0 selects the default, checked on the next line as 131072 bytes.
    KavCTls13HandshakeReassembler_init(&r, 0);
    EXPECT_EQ(r.max_message, 131072u);
    // The header declares 0x0a = 10 payload bytes, and with its own 4 bytes that makes 14.
    const std::vector<uint8_t> msg = hex("0800000a" "00080000000400000000");  // 14 bytes
    const uint8_t *out = nullptr;
    size_t out_len = 0;
    // Starts as true so that the first peek has to write false for the check to pass.
    bool available = true;
    // Split over three records: whole after the third.
    ASSERT_EQ(KavCTls13HandshakeReassembler_feed(&r, msg.data(), 3), KAV_OK);
    // Three bytes do not even complete the header. Waiting for more is a normal state, so the
    // status stays KAV_OK.
    ASSERT_EQ(KavCTls13HandshakeReassembler_peek(&r, &out, &out_len, &available), KAV_OK);
    EXPECT_FALSE(available);
    // Now 8 bytes are queued: the header is complete and asks for 14, so 6 are still missing.
    ASSERT_EQ(KavCTls13HandshakeReassembler_feed(&r, msg.data() + 3, 5), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeReassembler_peek(&r, &out, &out_len, &available), KAV_OK);
    EXPECT_FALSE(available);
    ASSERT_EQ(KavCTls13HandshakeReassembler_feed(&r, msg.data() + 8, msg.size() - 8), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeReassembler_peek(&r, &out, &out_len, &available), KAV_OK);
    ASSERT_TRUE(available);
    // The returned message includes its 4-byte header, ready for KavCTls13HandshakeMessage_decode.
    EXPECT_EQ(toHex(out, out_len), toHex(msg));
    // Peeking leaves the message queued; consume is what drops it and moves on to the next.
    KavCTls13HandshakeReassembler_consume(&r);
    EXPECT_TRUE(KavCTls13HandshakeReassembler_isEmpty(&r));
    // Two messages in one record, one after the other.
    const std::vector<uint8_t> two = hex("1400000101" "1400000202" "02");
    ASSERT_EQ(KavCTls13HandshakeReassembler_feed(&r, two.data(), two.size()), KAV_OK);
    ASSERT_EQ(KavCTls13HandshakeReassembler_peek(&r, &out, &out_len, &available), KAV_OK);
    ASSERT_TRUE(available);
    EXPECT_EQ(out_len, 5u);
    // Both messages are still counted after the peek, 5+6 = 11 bytes, although peek reported the
    // length of the first alone.
    EXPECT_EQ(KavCTls13HandshakeReassembler_bufferedLength(&r), 11u);
    KavCTls13HandshakeReassembler_consume(&r);
    ASSERT_EQ(KavCTls13HandshakeReassembler_peek(&r, &out, &out_len, &available), KAV_OK);
    ASSERT_TRUE(available);
    EXPECT_EQ(toHex(out, out_len), "140000020202");
    // The second message has not been consumed, so deinit is tried on a queue that still holds
    // data.
    KavCTls13HandshakeReassembler_deinit(&r);
    EXPECT_EQ(r.queue, nullptr);
}

TEST(KavCTls13Reassembler, Bounds) {
    struct Case { const char *name; std::string header; kav_c_status_t status; };
    // The default ceiling is 131072 bytes including the 4-byte header.
    const Case cases[] = {
        {"exactly the ceiling", "0b01fffc", KAV_OK},
        {"one byte over, refused at its header", "0b01fffd", KAV_FORMAT_ERR},
        {"a 16 MiB claim", "0bffffff", KAV_FORMAT_ERR},
    };
    // The three-byte length excludes the header: 0x01fffc is 131068, plus 4 gives 131072, while
    // 0x01fffd gives 131073. Four header bytes are all that is fed, so an oversized claim is
    // refused before any of its body arrives.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13HandshakeReassembler_t r;
        KavCTls13HandshakeReassembler_init(&r, 0);
        const std::vector<uint8_t> h = hex(c.header);
        EXPECT_EQ(KavCTls13HandshakeReassembler_feed(&r, h.data(), h.size()), c.status);
        // Runs after refused feeds too, so that state has to be one deinit can handle.
        KavCTls13HandshakeReassembler_deinit(&r);
    }
    KavCTls13HandshakeReassembler_t r;
    KavCTls13HandshakeReassembler_init(&r, 0);
    // One byte more than 16384, the largest plaintext a TLS record may carry.
    std::vector<uint8_t> big(16385, 0);
    EXPECT_EQ(KavCTls13HandshakeReassembler_feed(&r, big.data(), big.size()), KAV_FORMAT_ERR);
    // An empty fragment is refused as well. The same reassembler then takes a full message below,
    // so neither refusal may leave bytes in the queue.
    EXPECT_EQ(KavCTls13HandshakeReassembler_feed(&r, big.data(), 0), KAV_FORMAT_ERR);
    // A whole message at the ceiling arrives in fragments and comes out whole.
    std::vector<uint8_t> msg(131072, 0x42);
    // The header declares 131068 payload bytes, the largest length the table above accepts.
    msg[0] = 0x0b;
    msg[1] = 0x01;
    msg[2] = 0xff;
    msg[3] = 0xfc;
    // 131072 / 16384 gives exactly 8 full fragments, so the last read ends at the end of msg.
    for (size_t off = 0; off < msg.size(); off += 16384) {
        ASSERT_EQ(KavCTls13HandshakeReassembler_feed(&r, msg.data() + off, 16384), KAV_OK);
    }
    const uint8_t *out = nullptr;
    size_t out_len = 0;
    bool available = false;
    ASSERT_EQ(KavCTls13HandshakeReassembler_peek(&r, &out, &out_len, &available), KAV_OK);
    ASSERT_TRUE(available);
    EXPECT_EQ(out_len, msg.size());
    // The queue bound: ceiling plus one fragment; past it the peer is refused.
    ASSERT_EQ(KavCTls13HandshakeReassembler_feed(&r, big.data(), 16384), KAV_OK);
    // The message was peeked but not consumed, so the queue holds 131072+16384 = 147456 bytes and
    // one more goes over the bound. A caller that keeps feeding without consuming will run into
    // this.
    EXPECT_EQ(KavCTls13HandshakeReassembler_feed(&r, big.data(), 1), KAV_FORMAT_ERR);
    KavCTls13HandshakeReassembler_deinit(&r);
}

}  // namespace
