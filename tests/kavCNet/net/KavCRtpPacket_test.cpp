#include "kavCNet/net/KavCRtpPacket.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string csrcText(const KavCRtpPacket_t &p) {
    std::string s;
    for (uint8_t i = 0; i < p.csrc_count; ++i) s += (i ? ":" : "") + std::to_string(p.csrc[i]);
    return s.empty() ? "-" : s;
}

std::string hexOr(const uint8_t *p, size_t n) { return n == 0 ? "-" : kavtest::hexOf(p, n); }

// Random and edge packets read by python's struct: every field and the
// verdict agree.
TEST(KavCRtpPacket, ParseAgreesWithPythonStruct) {
    const auto cases = kavtest::oracleCases("rtp_headers", 15, 300);
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        const std::vector<uint8_t> b = kavtest::bytesOf(kavtest::oracleBytes(c[0]));
        KavCRtpPacket_t p{};
        p.sequence_number = 4242;
        const kav_c_status_t st = KavCRtpPacket_parse(b.empty() ? reinterpret_cast<const uint8_t *>("") : b.data(),
                                                      b.size(), &p);
        if (c[1] == "bad") {
            EXPECT_EQ(st, KAV_PARAM_ERR);
            EXPECT_EQ(p.sequence_number, 4242);  // untouched
            continue;
        }
        ASSERT_EQ(st, KAV_OK);
        const std::vector<std::string> got = {
            std::to_string(p.version), std::to_string(p.padding), std::to_string(p.has_extension),
            std::to_string(p.csrc_count), csrcText(p), std::to_string(p.marker), std::to_string(p.payload_type),
            std::to_string(p.sequence_number), std::to_string(p.timestamp), std::to_string(p.ssrc),
            std::to_string(p.extension_profile), hexOr(p.extension_data, p.extension_len),
            hexOr(p.payload, p.payload_len)};
        EXPECT_EQ(got, std::vector<std::string>(c.begin() + 2, c.end()));
    }
}

TEST(KavCRtpPacket, EdgeCases) {
    struct Case { const char *name; std::string hex; kav_c_status_t st; size_t payload; };
    const Case cases[] = {
        {"12 bytes, version 2", "800000000000000000000000", KAV_OK, 0},
        {"11 bytes", "8000000000000000000000", KAV_PARAM_ERR, 0},
        {"version 1", "400000000000000000000000", KAV_PARAM_ERR, 0},
        {"version 3", "c00000000000000000000000", KAV_PARAM_ERR, 0},
        {"padding 4", "a00000000000000000000000aabbccdd11223304", KAV_OK, 4},
        {"padding 0", "a00000000000000000000000aabbccdd11223300", KAV_PARAM_ERR, 0},
        {"padding, nothing after header", "a00000000000000000000000", KAV_PARAM_ERR, 0},
        {"padding larger than payload", "a00000000000000000000000aa03", KAV_PARAM_ERR, 0},
        {"padding equal to payload", "a00000000000000000000000aa02", KAV_OK, 0},
        {"CSRC past end", "820000000000000000000000000000010000", KAV_PARAM_ERR, 0},
        {"extension header past end", "90000000000000000000000000aa", KAV_PARAM_ERR, 0},
        {"extension data past end", "90000000000000000000000000000002aabbccdd", KAV_PARAM_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> b = kavtest::bytesOf(kavtest::oracleBytes(c.hex));
        KavCRtpPacket_t p{};
        EXPECT_EQ(KavCRtpPacket_parse(b.data(), b.size(), &p), c.st);
        if (c.st == KAV_OK) {
            EXPECT_EQ(p.payload_len, c.payload);
        }
    }
    KavCRtpPacket_t p{};
    EXPECT_EQ(KavCRtpPacket_parse(nullptr, 12, &p), KAV_PARAM_ERR);
    const uint8_t twelve[12] = {0x80};
    EXPECT_EQ(KavCRtpPacket_parse(twelve, 12, nullptr), KAV_PARAM_ERR);
}

TEST(KavCRtpPacket, SerializeRoundTripsAndChecksRoom) {
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    KavCRtpPacket_t p{};
    p.version = 2;
    p.csrc_count = 3;
    p.csrc[0] = 1;
    p.csrc[1] = 0xDEADBEEF;
    p.csrc[2] = 3;
    p.marker = 1;
    p.payload_type = 96;
    p.sequence_number = 65535;
    p.timestamp = 0x01020304;
    p.ssrc = 0xCAFEF00D;
    p.padding = 1;        // never written
    p.has_extension = 1;  // never written
    p.payload = payload.data();
    p.payload_len = payload.size();
    std::vector<uint8_t> buf(124);
    size_t len = 0;
    EXPECT_EQ(KavCRtpPacket_serialize(&p, buf.data(), 123, &len), KAV_MEM_ERR);
    ASSERT_EQ(KavCRtpPacket_serialize(&p, buf.data(), buf.size(), &len), KAV_OK);
    EXPECT_EQ(len, 124u);
    EXPECT_EQ(buf[0], 0x83);
    KavCRtpPacket_t back{};
    ASSERT_EQ(KavCRtpPacket_parse(buf.data(), len, &back), KAV_OK);
    EXPECT_EQ(back.padding, 0);
    EXPECT_EQ(back.has_extension, 0);
    EXPECT_EQ(back.csrc[1], 0xDEADBEEFu);
    EXPECT_EQ(back.marker, 1);
    EXPECT_EQ(back.payload_type, 96);
    EXPECT_EQ(back.sequence_number, 65535);
    EXPECT_EQ(back.timestamp, 0x01020304u);
    EXPECT_EQ(back.ssrc, 0xCAFEF00Du);
    EXPECT_EQ(std::vector<uint8_t>(back.payload, back.payload + back.payload_len), payload);

    struct Case { const char *name; uint8_t version; uint8_t cc; bool nullPayload; kav_c_status_t st; };
    const Case bad[] = {
        {"version 1", 1, 0, false, KAV_PARAM_ERR},
        {"16 CSRCs", 2, 16, false, KAV_PARAM_ERR},
        {"payload length without bytes", 2, 0, true, KAV_PARAM_ERR},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        KavCRtpPacket_t q = p;
        q.version = c.version;
        q.csrc_count = c.cc;
        if (c.nullPayload) q.payload = nullptr;
        std::vector<uint8_t> big(200);
        EXPECT_EQ(KavCRtpPacket_serialize(&q, big.data(), big.size(), &len), c.st);
    }
    EXPECT_EQ(KavCRtpPacket_serialize(nullptr, buf.data(), buf.size(), &len), KAV_PARAM_ERR);
}

}  // namespace
