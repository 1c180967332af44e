// TLS 1.3 record layer: framing, protection round trips for every AEAD,
// tampering, sequence rules, size limits and KeyUpdate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavCTls13TestUtil.h"
#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/tls/KavCTls13KeySchedule.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// secret_len is the output length of the suite's hash, 32 for SHA-256 and 48 for SHA-384, and the
// traffic secret must have exactly that length.
struct Suite { const char *name; uint16_t code; size_t secret_len; };
const Suite kSuites[] = {
    {"TLS_AES_128_GCM_SHA256", 0x1301, 32},
    {"TLS_AES_256_GCM_SHA384", 0x1302, 48},
    {"TLS_CHACHA20_POLY1305_SHA256", 0x1303, 32},
};

// Gives two separate states from one secret, so one can seal what the other opens while each
// counts its own records. The secret is fixed by the suite code: for 0x1301 it starts 01, 08, 0f.
// Suites with a 32-byte secret use the first 32 bytes.
void keysFor(const Suite &s, KavCTls13TrafficKeys_t *a, KavCTls13TrafficKeys_t *b) {
    uint8_t secret[48];
    for (size_t i = 0; i < sizeof secret; ++i) secret[i] = static_cast<uint8_t>(i * 7 + s.code);
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(a, s.code, secret, s.secret_len, 0), KAV_OK);
    ASSERT_EQ(KavCTls13TrafficKeys_initForCipherSuite(b, s.code, secret, s.secret_len, 0), KAV_OK);
}

// A protected record whose inner plaintext is chosen byte for byte (for
// layouts protectWireInner never produces), sealed with AES-128-GCM.
std::vector<uint8_t> sealRaw(const KavCTls13RecordCipherState_t &st, uint64_t seq, const std::vector<uint8_t> &inner) {
    std::vector<uint8_t> rec(5 + inner.size() + 16);
    // The length field counts the ciphertext and the 16-byte tag but not the header. A one-byte
    // inner plaintext gives 17, so the header reads 17 03 03 00 11 and the whole record is 22
    // bytes.
    const size_t body = inner.size() + 16;
    rec[0] = 23;
    rec[1] = 3;
    rec[2] = 3;
    rec[3] = static_cast<uint8_t>(body >> 8);
    rec[4] = static_cast<uint8_t>(body);
    uint8_t nonce[12];
    std::memcpy(nonce, st.iv, 12);
    // The nonce is the IV with the record number XORed big-endian into its last 8 bytes. Number 0
    // leaves the IV as it is, number 1 changes just nonce[11].
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(seq >> (56 - 8 * i));
    // The 5 header bytes are the additional authenticated data, so they must be complete before
    // this call. The ciphertext follows the header directly and the tag follows the ciphertext.
    EXPECT_EQ(KavCAesGcm128_encrypt(st.key, nonce, inner.data(), inner.size(), rec.data(), 5, rec.data() + 5,
                                    rec.data() + 5 + inner.size()),
              KAV_OK);
    return rec;
}

TEST(KavCTls13Record, Framing) {
    KavCTls13RecordHeader_t h{22, 0x0303, 3};
    uint8_t out[16];
    size_t n = 0;
    const uint8_t payload[3] = {1, 2, 3};
    ASSERT_EQ(KavCTls13Record_encode(&h, payload, 3, out, sizeof out, &n), KAV_OK);
    EXPECT_EQ(toHex(out, n), "1603030003010203");
    // The record needs 5 + 3 = 8 bytes, so a capacity of 7 is one short. The next call has room
    // but passes 2 bytes of payload under a header that declares 3.
    EXPECT_EQ(KavCTls13Record_encode(&h, payload, 3, out, 7, &n), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCTls13Record_encode(&h, payload, 2, out, sizeof out, &n), KAV_PARAM_ERR);
    h.legacy_version = 0x0301;
    // The encoder treats a version other than 0x0303 as a caller's mistake, while the decoder
    // below reports the same version in received bytes as a format error.
    EXPECT_EQ(KavCTls13RecordHeader_encode(&h, out), KAV_PARAM_ERR);
    KavCTls13Record_t r;
    const std::vector<uint8_t> good = hex("1603030003010203"), v301 = hex("1603010003010203"), shortr = hex("16030300040102");
    ASSERT_EQ(KavCTls13Record_decode(good.data(), good.size(), &r), KAV_OK);
    // Decoding does not copy: the payload points into the input, which must therefore outlive r.
    EXPECT_EQ(r.payload, good.data() + 5);
    EXPECT_EQ(KavCTls13Record_decode(v301.data(), v301.size(), &r), KAV_FORMAT_ERR);
    // The header declares 4 payload bytes and 2 follow.
    EXPECT_EQ(KavCTls13Record_decode(shortr.data(), shortr.size(), &r), KAV_FORMAT_ERR);
}

// Goes through empty content, both sides of the 16-byte block size and the 16384-byte maximum,
// with and without padding. One pair of states serves all rounds of a suite, so the record numbers
// have to stay in step.
TEST(KavCTls13Record, RoundTripEverySuiteAndLength) {
    for (const Suite &s : kSuites) {
        SCOPED_TRACE(s.name);
        KavCTls13TrafficKeys_t tx{}, rx{};
        keysFor(s, &tx, &rx);
        std::vector<uint8_t> data(16384);
        // The first byte is 0, so the round with len 1 and padding sends a zero byte as content.
        // It must survive the removal of the zero padding, which works because the type byte
        // stands between the two.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
        std::vector<uint8_t> rec(KAV_TLS13_MAX_RECORD + 64), plain(16384);
        uint64_t seq = 0;
        for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, size_t{16384}}) {
            for (size_t pad : {size_t{0}, size_t{7}}) {
                // Content and padding share the 16384-byte limit, so just the pair 16384 + 7 is
                // left out. It uses no number, and 13 records go through for each suite.
                if (len + pad > 16384) continue;
                SCOPED_TRACE(len);
                size_t rec_len = 0;
                ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, seq, 23, data.data(), len,
                                                                      pad, rec.data(), rec.size(), &rec_len),
                          KAV_OK);
                // The fixed cost is 22 bytes: header 5, inner type 1, tag 16. Content of 1000 with
                // padding of 7 gives 1029.
                ASSERT_EQ(rec_len, len + pad + 22);
                size_t plen = 0;
                uint8_t type = 0;
                ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, seq, rec.data(), rec_len,
                                                                        plain.data(), plain.size(), &plen, &type),
                          KAV_OK);
                EXPECT_EQ(type, 23);
                ASSERT_EQ(plen, len);
                EXPECT_EQ(std::memcmp(plain.data(), data.data(), len), 0);
                ++seq;
            }
        }
        // Both states count by themselves; the number passed in has to match theirs but does not
        // set it.
        EXPECT_EQ(tx.record_state.sequence_number, seq);
        EXPECT_EQ(rx.record_state.sequence_number, seq);
        // The caller's plaintext may already sit where the content goes.
        size_t rec_len = 0;
        // Offset 5 is where the ciphertext goes, so sealing here overwrites its own input.
        std::memcpy(rec.data() + 5, "hello", 5);
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, seq, 23, rec.data() + 5, 5, 0,
                                                              rec.data(), rec.size(), &rec_len),
                  KAV_OK);
        size_t plen = 0;
        uint8_t type = 0;
        ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, seq, rec.data(), rec_len,
                                                                plain.data(), plain.size(), &plen, &type),
                  KAV_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(plain.data()), plen), "hello");
    }
}

// Each bad record is tried on the same receiver, which must still expect number 0 afterwards. That
// is why every sealed case can use number 0, and why a good record still opens at the end.
TEST(KavCTls13Record, HostileRecords) {
    KavCTls13TrafficKeys_t tx{}, rx{};
    keysFor(kSuites[0], &tx, &rx);
    // Larger than the 16384-byte limit, so the record with 16385 bytes is refused for its content
    // length and not for lack of room.
    std::vector<uint8_t> plain(16400);
    size_t plen = 0;
    uint8_t type = 0;
    // Passes the number the receiver expects, so a refusal comes from the record or the capacity
    // and not from the sequence check.
    auto open = [&](const std::vector<uint8_t> &rec, size_t cap = 16400) {
        return KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, rx.record_state.sequence_number,
                                                             rec.data(), rec.size(), plain.data(), cap, &plen, &type);
    };
    struct Case { const char *name; std::vector<uint8_t> record; kav_c_status_t status; };
    std::vector<uint8_t> content16384(16384, 'a');
    // The inner plaintext ends with the content type, 23 for application data, so the content
    // itself stays at 16384 bytes.
    content16384.push_back(23);
    std::vector<uint8_t> content16385(16385, 'a');
    content16385.push_back(23);
    // A body of 0x10 bytes is all tag and leaves no room for the inner type; 0x11 is the smallest
    // possible. The wrong type and version carry no valid tag yet expect a format error, so the
    // header is judged before decryption. The all-zero inner plaintext does authenticate, but has
    // no nonzero byte to serve as the type.
    const Case cases[] = {
        {"body of the tag only", hex("1703030010" + std::string(32, '0')), KAV_FORMAT_ERR},
        {"outer type handshake", hex("1603030011" + std::string(34, '0')), KAV_FORMAT_ERR},
        {"outer version 0x0301", hex("1703010011" + std::string(34, '0')), KAV_FORMAT_ERR},
        {"inner plaintext all zeros", sealRaw(rx.record_state, 0, std::vector<uint8_t>(1, 0)), KAV_FORMAT_ERR},
        {"wrong tag", hex("1703030011" + std::string(34, '5')), KAV_CRYPTO_AUTH_FAILED},
        {"content of 16385 bytes", sealRaw(rx.record_state, 0, content16385), KAV_MEM_OVERRUN_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(c.record), c.status);
        EXPECT_EQ(rx.record_state.sequence_number, 0u);  // a failure does not advance
    }
    EXPECT_EQ(open(sealRaw(rx.record_state, 0, content16384)), KAV_OK);
    EXPECT_EQ(plen, 16384u);
    EXPECT_EQ(rx.record_state.sequence_number, 1u);

    // A tampered tag gives 42 and the same record number is still expected.
    std::vector<uint8_t> rec(64);
    size_t rec_len = 0;
    // The receiver already stands at 1, while tx has sealed nothing yet. This record 0 just moves
    // tx forward and is overwritten by record 1 below.
    ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, plain.data(), 3, 0, rec.data(),
                                                          rec.size(), &rec_len),
              KAV_OK);
    ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 1, 23, plain.data(), 3, 0, rec.data(),
                                                          rec.size(), &rec_len),
              KAV_OK);
    // Cut to the real length, 3 + 22 = 25 bytes, so that back() is the last byte of the tag and
    // the size passed to open matches the header.
    rec.resize(rec_len);
    std::vector<uint8_t> bad = rec;
    bad.back() ^= 0x80;
    EXPECT_EQ(open(bad), KAV_CRYPTO_AUTH_FAILED);
    // The record is intact, but the number 7 is not the 1 the receiver expects, so this is a
    // parameter error and not an authentication failure.
    EXPECT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, 7, rec.data(), rec.size(), plain.data(),
                                                            plain.size(), &plen, &type),
              KAV_PARAM_ERR);
    // A buffer too small for the 3 content bytes is refused without using up the number, so the
    // caller can retry the same record with more room, as the next open does.
    EXPECT_EQ(open(rec, 2), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(rx.record_state.sequence_number, 1u);
    EXPECT_EQ(open(rec), KAV_OK);
    EXPECT_EQ(rx.record_state.sequence_number, 2u);
}

// The refused seals at the start leave tx at number 0, which the later calls depend on.
TEST(KavCTls13Record, LimitsAndSequenceEnd) {
    KavCTls13TrafficKeys_t tx{}, rx{};
    keysFor(kSuites[0], &tx, &rx);
    std::vector<uint8_t> data(16385), rec(16500);
    size_t n = 0;
    uint8_t tag[16];
    // One byte over the limit, first as content alone, then as 16000 bytes of content with 385 of
    // padding, which also makes 16385.
    EXPECT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, data.data(), 16385, 0, rec.data(),
                                                          rec.size(), &n),
              KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, data.data(), 16000, 385,
                                                          rec.data(), rec.size(), &n),
              KAV_MEM_OVERRUN_ERR);
    // 100 bytes of content need 122 on the wire, so 121 is one short.
    EXPECT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, data.data(), 100, 0, rec.data(),
                                                          121, &n),
              KAV_MEM_BUFFER_ERR);
    // Type 0 cannot be sent: the receiver finds the type as the last nonzero byte, so a zero type
    // would look like padding.
    EXPECT_EQ(KavCTls13RecordCipherState_protectInner(&tx.record_state, 0, 0, data.data(), 1, 0, nullptr, 0,
                                                      rec.data(), rec.size(), &n, tag),
              KAV_PARAM_ERR);
    // The state still expects 0, so number 3 would leave a gap.
    EXPECT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 3, 23, data.data(), 1, 0, rec.data(),
                                                          rec.size(), &n),
              KAV_PARAM_ERR);
    // Sequence numbers never wrap: the last number is refused both ways.
    tx.record_state.sequence_number = UINT64_MAX - 1;
    // The last number that can be used. Success moves the state to UINT64_MAX, which is then
    // refused even though it matches what the state expects.
    ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, UINT64_MAX - 1, 23, data.data(), 1, 0,
                                                          rec.data(), rec.size(), &n),
              KAV_OK);
    EXPECT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, UINT64_MAX, 23, data.data(), 1, 0,
                                                          rec.data(), rec.size(), &n),
              KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(tx.record_state.sequence_number, UINT64_MAX);
    rx.record_state.sequence_number = UINT64_MAX;
    // The same end applies when opening. The first byte of tag serves as the output for the
    // content type here.
    EXPECT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, UINT64_MAX, rec.data(), 23,
                                                            data.data(), data.size(), &n, tag),
              KAV_MEM_OVERRUN_ERR);
    // A zeroed state that was never given keys must refuse to seal.
    KavCTls13RecordCipherState_t uninit{};
    EXPECT_EQ(KavCTls13RecordCipherState_protectWireInner(&uninit, 0, 23, data.data(), 1, 0, rec.data(), rec.size(),
                                                          &n),
              KAV_PARAM_ERR);
    uint8_t secret[32] = {};
    KavCTls13TrafficKeys_t keys{};
    // The three calls differ in one point each: an unknown suite, a secret one byte shorter than
    // the hash, and a key size of 24 bytes. As none succeeds, keys stays unset, and the update and
    // the seal after them are refused too.
    EXPECT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&keys, 0x1304, secret, 32, 0), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCTls13TrafficKeys_initForCipherSuite(&keys, 0x1301, secret, 31, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCTls13TrafficKeys_initWithBackendAndKeySize(&keys, 23, KAV_HMAC_BACKEND_INHOUSE, secret, 32, 24, 0),
              KAV_PARAM_ERR);
    EXPECT_EQ(KavCTls13TrafficKeys_update(&keys), KAV_PARAM_ERR);
    EXPECT_EQ(KavCTls13TrafficKeys_protectInner(&keys, 0, 23, data.data(), 1, 0, nullptr, 0, rec.data(), rec.size(),
                                                &n, tag),
              KAV_PARAM_ERR);
}

// Each direction takes only its next record number: a lower one would seal a
// second record under a nonce already used, or open a record again (replay);
// a higher one would skip records. A refusal leaves the number where it was.
TEST(KavCTls13Record, SequenceNumbersOnlyMoveForward) {
    enum Op { kSealWire, kOpenWire, kSealRaw, kOpenRaw };
    // The offset is counted from the next expected number, which is 2 when the tested call is
    // made: -2 means record 0, -1 record 1, 0 record 2 and 1 record 3.
    struct Case { const char *name; Op op; int offset; kav_c_status_t status; };
    const Case cases[] = {
        {"seal again with the number just used", kSealWire, -1, KAV_PARAM_ERR},
        {"seal again with the first number", kSealWire, -2, KAV_PARAM_ERR},
        {"seal with the next number", kSealWire, 0, KAV_OK},
        {"seal skipping a number", kSealWire, 1, KAV_PARAM_ERR},
        {"open the last record again", kOpenWire, -1, KAV_PARAM_ERR},
        {"open the first record again", kOpenWire, -2, KAV_PARAM_ERR},
        {"open the next record", kOpenWire, 0, KAV_OK},
        {"open a record further on", kOpenWire, 1, KAV_PARAM_ERR},
        {"raw seal with the number just used", kSealRaw, -1, KAV_PARAM_ERR},
        {"raw seal with the next number", kSealRaw, 0, KAV_OK},
        {"raw open of the last record again", kOpenRaw, -1, KAV_PARAM_ERR},
        {"raw open of the next record", kOpenRaw, 0, KAV_OK},
    };
    const uint8_t msg[5] = {'h', 'e', 'l', 'l', 'o'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCTls13TrafficKeys_t tx{}, rx{}, source{}, unused{};
        keysFor(kSuites[0], &tx, &rx);
        // A second pair with the same secret prepares the records to open, so tx and rx start each
        // case at 0. One state cannot seal numbers 0 to 3 twice, so source makes the wire records
        // and unused makes the raw ones.
        keysFor(kSuites[0], &source, &unused);
        // Four records of the same keys, numbers 0..3, in both forms.
        std::vector<std::vector<uint8_t>> wire(4, std::vector<uint8_t>(64)), raw(4, std::vector<uint8_t>(5 + 16));
        for (uint64_t i = 0; i < 4; ++i) {
            size_t n = 0;
            ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&source.record_state, i, 23, msg, 5, 0,
                                                                  wire[i].data(), wire[i].size(), &n),
                      KAV_OK);
            // Opening takes the vector's size as the record length, so the 64-byte buffer is cut
            // to the 27 bytes written.
            wire[i].resize(n);
        }
        for (uint64_t i = 0; i < 4; ++i) {
            // The raw form has no header and no inner type byte: 5 bytes of ciphertext, with the
            // tag stored right behind them at offset 5.
            ASSERT_EQ(KavCTls13RecordCipherState_protect(&unused.record_state, 23, i, msg, 5, nullptr, 0,
                                                         raw[i].data(), raw[i].data() + 5),
                      KAV_OK);
        }
        uint8_t out[64], tag[16];
        size_t n = 0;
        uint8_t type = 0;
        // Records 0 and 1 go through as they should; the next number is 2.
        for (uint64_t i = 0; i < 2; ++i) {
            switch (c.op) {
            case kSealWire:
                ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, i, 23, msg, 5, 0, out,
                                                                      sizeof out, &n),
                          KAV_OK);
                break;
            case kOpenWire:
                ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, i, wire[i].data(),
                                                                        wire[i].size(), out, sizeof out, &n, &type),
                          KAV_OK);
                break;
            case kSealRaw:
                ASSERT_EQ(KavCTls13RecordCipherState_protect(&tx.record_state, 23, i, msg, 5, nullptr, 0, out, tag),
                          KAV_OK);
                break;
            case kOpenRaw:
                ASSERT_EQ(KavCTls13RecordCipherState_unprotect(&rx.record_state, 23, i, raw[i].data(), 5, nullptr, 0,
                                                               raw[i].data() + 5, out),
                          KAV_OK);
                break;
            }
        }
        // The offsets run from -2 to 1, so seq lies between 0 and 3 and is a valid index into wire
        // and raw.
        const uint64_t seq = static_cast<uint64_t>(2 + c.offset);
        // Starts as a status that no case expects, so a branch that set nothing could not pass.
        kav_c_status_t st = KAV_ERR;
        // Points at the state the operation acts on. The open cases switch it to rx, so that the
        // number checked at the end belongs to the right direction.
        KavCTls13RecordCipherState_t *state = &tx.record_state;
        switch (c.op) {
        case kSealWire:
            st = KavCTls13RecordCipherState_protectWireInner(state, seq, 23, msg, 5, 0, out, sizeof out, &n);
            break;
        case kOpenWire:
            state = &rx.record_state;
            st = KavCTls13RecordCipherState_unprotectWireInner(state, seq, wire[seq].data(), wire[seq].size(), out,
                                                               sizeof out, &n, &type);
            break;
        case kSealRaw: st = KavCTls13RecordCipherState_protect(state, 23, seq, msg, 5, nullptr, 0, out, tag); break;
        case kOpenRaw:
            state = &rx.record_state;
            st = KavCTls13RecordCipherState_unprotect(state, 23, seq, raw[seq].data(), 5, nullptr, 0,
                                                      raw[seq].data() + 5, out);
            break;
        }
        EXPECT_EQ(st, c.status);
        // Success moves the number from 2 to 3; a refusal leaves it at 2.
        EXPECT_EQ(state->sequence_number, c.status == KAV_OK ? 3u : 2u);
    }
    // Through the direction's own calls the number is always the next one:
    // the same content never gives the same record twice, and a record
    // opened once does not open again.
    KavCTls13TrafficKeys_t tx{}, rx{};
    keysFor(kSuites[2], &tx, &rx);
    uint8_t first[64], second[64], out[64];
    size_t n1 = 0, n2 = 0, n = 0;
    uint8_t type = 0;
    ASSERT_EQ(KavCTls13TrafficKeys_sealRecord(&tx, 23, msg, 5, first, sizeof first, &n1), KAV_OK);
    ASSERT_EQ(KavCTls13TrafficKeys_sealRecord(&tx, 23, msg, 5, second, sizeof second, &n2), KAV_OK);
    ASSERT_EQ(n1, n2);
    // Content and length are equal, so the difference comes from the record number in the nonce.
    EXPECT_NE(toHex(first, n1), toHex(second, n2));
    ASSERT_EQ(KavCTls13TrafficKeys_openRecord(&rx, first, n1, out, sizeof out, &n, &type), KAV_OK);
    // No number is passed here, so the replayed record is tried as number 1 and fails
    // authentication instead of giving a parameter error. The failure does not advance rx, and the
    // real record 1 still opens after it.
    EXPECT_EQ(KavCTls13TrafficKeys_openRecord(&rx, first, n1, out, sizeof out, &n, &type), KAV_CRYPTO_AUTH_FAILED);
    EXPECT_EQ(KavCTls13TrafficKeys_openRecord(&rx, second, n2, out, sizeof out, &n, &type), KAV_OK);
    KavCTls13TrafficKeys_t unset{};
    EXPECT_EQ(KavCTls13TrafficKeys_sealRecord(&unset, 23, msg, 5, first, sizeof first, &n1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCTls13TrafficKeys_openRecord(&unset, second, n2, out, sizeof out, &n, &type), KAV_PARAM_ERR);
}

// Follows one key update from the sender to the receiver: until both have updated, their keys
// differ although their record numbers agree.
TEST(KavCTls13Record, KeyUpdateMovesBothEnds) {
    for (const Suite &s : kSuites) {
        SCOPED_TRACE(s.name);
        KavCTls13TrafficKeys_t tx{}, rx{};
        keysFor(s, &tx, &rx);
        // Copied first, because the update replaces the secret in place and the expected value is
        // derived from the old one.
        const std::vector<uint8_t> old_secret(tx.traffic_secret, tx.traffic_secret + tx.traffic_secret_len);
        uint8_t rec[64];
        size_t n = 0;
        // Seals an empty record to move the number to 1; otherwise the check for 0 after the
        // update would prove nothing.
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, rec, 0, 0, rec, sizeof rec, &n),
                  KAV_OK);
        ASSERT_EQ(KavCTls13TrafficKeys_update(&tx), KAV_OK);
        EXPECT_EQ(tx.record_state.sequence_number, 0u);
        // The next secret is HKDF-Expand-Label(secret, "traffic upd", "", L).
        uint8_t expect[48];
        // The hash id follows the suite: 24 for the 48-byte secret, 23 for the 32-byte ones.
        ASSERT_EQ(KavCTls13KeySchedule_expandLabel(s.secret_len == 48 ? 24 : 23, old_secret.data(), old_secret.size(),
                                                   "traffic upd", nullptr, 0, expect, s.secret_len),
                  KAV_OK);
        EXPECT_EQ(toHex(tx.traffic_secret, tx.traffic_secret_len), toHex(expect, s.secret_len));
        const uint8_t msg[4] = {9, 8, 7, 6};
        ASSERT_EQ(KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, msg, 4, 0, rec, sizeof rec, &n),
                  KAV_OK);
        uint8_t out[16];
        size_t plen = 0;
        uint8_t type = 0;
        // The old generation cannot read it; the updated one can.
        EXPECT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, 0, rec, n, out, sizeof out, &plen,
                                                                &type),
                  KAV_CRYPTO_AUTH_FAILED);
        ASSERT_EQ(KavCTls13TrafficKeys_update(&rx), KAV_OK);
        ASSERT_EQ(KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, 0, rec, n, out, sizeof out, &plen,
                                                                &type),
                  KAV_OK);
        EXPECT_EQ(toHex(out, plen), "09080706");
        // After the wipe both the flag and the start of the secret are checked, since clearing the
        // flag alone would leave key material in memory.
        KavCTls13TrafficKeys_wipe(&tx);
        EXPECT_FALSE(tx.initialized);
        EXPECT_EQ(toHex(tx.traffic_secret, 8), "0000000000000000");
    }
}

}  // namespace
