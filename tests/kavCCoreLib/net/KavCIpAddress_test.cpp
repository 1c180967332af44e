/*
 * Checks parsing and printing of IPv4 and IPv6 addresses, first on plain byte arrays and then
 * through a record that holds a family and a pointer to the address bytes. Tables pair texts with
 * the bytes or the printed form they must give, and IPv6 results are parsed again to show that
 * printing loses nothing. A larger set of IPv6 cases comes from Python. The record test is one
 * sequence in which later steps depend on the state that earlier ones left, above all on whether
 * the record still holds bytes.
 */
#include "kavCCoreLib/net/KavCIpAddress.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;
}

TEST(KavCIp4Address, ParsesDottedQuads) {
    struct Case { const char *text; bool ok; Bytes bytes; };
    const Case cases[] = {
        {"10.20.30.40", true, {0x0a, 0x14, 0x1e, 0x28}},
        {"01.02.03.004", false, {}},  // leading zeros: octal to other readers
        {"010.0.0.1", false, {}},
        {"1.2.3.00", false, {}},
        {"1.2.03.4", false, {}},
        {"10.0.100.0", true, {10, 0, 100, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2.3", false, {}},
        {".1.2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1.2.3.a", false, {}},
        {"1.2.3.-4", false, {}},
        {"0001.2.3.4", false, {}},
        {"000000001.2.3.44", false, {}},   // 16 characters
        {"0000000001.2.3.44", false, {}},  // 17: too long
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[4] = {9, 9, 9, 9};
        const uint8_t *r = KavCIp4Address_fromStr(out, c.text);
        EXPECT_EQ(r != nullptr, c.ok);
        if (c.ok) {
            EXPECT_EQ(Bytes(out, out + 4), c.bytes);
        }
    }
    uint8_t out[4];
    EXPECT_NE(KavCIp4Address_fromBuf(out, "1.2.3.4xyz", 7), nullptr);  // exactly the given bytes
    EXPECT_EQ(KavCIp4Address_fromBuf(out, nullptr, 7), nullptr);
    {
        // Captures standard output, descriptor 1, because a null result buffer is reported there
        // as well as through the return value.
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCIp4Address_fromBuf(nullptr, "1.2.3.4", 7), nullptr);
        EXPECT_EQ(log.text(), "KavCIp4Address_fromBuf => result NULL failed\nKavCIp4Address_fromBuf => failed\n");
    }
    char text[16];
    const uint8_t addr[4] = {10, 0, 200, 7};
    ASSERT_NE(KavCIp4Address_toStr(text, addr, sizeof text), nullptr);
    EXPECT_STREQ(text, "10.0.200.7");
    EXPECT_EQ(KavCIp4Address_toStr(text, addr, 15), nullptr);
}

TEST(KavCIp6Address, ParsesAndPrints) {
    struct Case { const char *text; const char *printed; };  // printed null: refused
    const Case cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:DB8::0001", "2001:db8::1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:2:0:3:0:4:5", "1:0:2:0:3:0:4:5"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"::10.1.2.3", "::10.1.2.3"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"00ff:1::", "ff:1::"},
        {"00000ff:1::", nullptr},  // five digits in a group
        {"0ffff::", nullptr},
        {"1:2:3:4:5:6:7:00008", nullptr},
        {":1:2:3:4:5:6:7:8", nullptr},  // a single leading colon
        {":1::", nullptr},
        {"::ffff:010.1.2.3", nullptr},  // leading zero in the embedded IPv4 part
        // The longest text an address can take: 45 characters.
        {"0000:0000:0000:0000:0000:ffff:255.255.255.255", "::ffff:255.255.255.255"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {":1", nullptr},
        {"1:", nullptr},
        {"1:2:3:4:5:6:7:8:", nullptr},
        {":::", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"10000::", nullptr},
        {"g::", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"::1.2.3", nullptr},
        {"::ffff:256.1.1.1", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t bytes[16];
        const bool ok = KavCIp6Address_fromStr(bytes, c.text) != nullptr;
        ASSERT_EQ(ok, c.printed != nullptr);
        // A refused text leaves no address to print, so the row ends here.
        if (!ok) continue;
        char text[47];
        ASSERT_NE(KavCIp6Address_toStr(text, bytes, sizeof text), nullptr);
        EXPECT_STREQ(text, c.printed);
        uint8_t again[16];
        ASSERT_NE(KavCIp6Address_fromStr(again, text), nullptr);
        // The comparison is on bytes, since the printed text may differ from the input while
        // naming the same address.
        EXPECT_TRUE(KavCIp6Address_isEqual(bytes, again));
    }
    const std::string long47 = "0000:0000:0000:0000:0000:0000:0000:0000:000000";
    ASSERT_EQ(long47.size(), 46u);
    uint8_t bytes[16];
    EXPECT_EQ(KavCIp6Address_fromStr(bytes, (long47 + "0").c_str()), nullptr);  // 47 characters
    char small[3];
    uint8_t one[16] = {};
    one[15] = 1;
    // The text ::1 takes three characters and a terminator, so 3 bytes are refused and 4 are
    // enough.
    EXPECT_EQ(KavCIp6Address_toStr(small, one, 3), nullptr);
    char fits[4];
    EXPECT_NE(KavCIp6Address_toStr(fits, one, 4), nullptr);
}

// Every address printed and read back, against python3's ipaddress module.
TEST(KavCIp6Address, AgreesWithPythonIpaddress) {
    // A case holds the 16 address bytes and their full-length text. The text must parse to those
    // bytes, and the bytes must survive printing and parsing. The shortened text itself is not
    // compared with Python's.
    const auto cases = kavtest::oracleCases("ipv6_exploded", 2, 400);
    for (const auto &c : cases) {
        const std::string raw = kavtest::oracleBytes(c[0]);
        ASSERT_EQ(raw.size(), 16u);
        const Bytes b(raw.begin(), raw.end());
        const std::string &exploded = c[1];
        uint8_t parsed[16];
        ASSERT_NE(KavCIp6Address_fromStr(parsed, exploded.c_str()), nullptr) << exploded;
        EXPECT_EQ(Bytes(parsed, parsed + 16), b) << exploded;
        char text[47];
        ASSERT_NE(KavCIp6Address_toStr(text, b.data(), sizeof text), nullptr);
        ASSERT_NE(KavCIp6Address_fromStr(parsed, text), nullptr) << text;
        EXPECT_EQ(Bytes(parsed, parsed + 16), b) << text;
    }
}

TEST(KavCIpAddress, Records) {
    KavCIpAddress_t *v4 = KavCIpAddress_tryCreate("192.168.1.20", 12);
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(KavCIpAddress_getFamily(v4), KAV_IP_ADDRESS_FAMILY_IPV4);
    const uint8_t expected4[4] = {192, 168, 1, 20};
    uint32_t net;
    std::memcpy(&net, expected4, 4);
    EXPECT_EQ(KavCIpAddress_net4Ip(v4), net);
    char text[64];
    ASSERT_NE(KavCIpAddress_toStr(text, v4, sizeof text), nullptr);
    EXPECT_STREQ(text, "192.168.1.20");

    KavCIpAddress_t *v6 = KavCIpAddress_tryCreate("fe80::1", 7);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(KavCIpAddress_getFamily(v6), KAV_IP_ADDRESS_FAMILY_IPV6);
    uint8_t b16[16];
    EXPECT_TRUE(KavCIpAddress_net6Ip(v6, b16));
    EXPECT_FALSE(KavCIpAddress_net6Ip(v4, b16));
    EXPECT_EQ(KavCIpAddress_net4Ip(v6), 0u);
    EXPECT_FALSE(KavCIpAddress_equal(v4, v6));
    EXPECT_TRUE(KavCIpAddress_equal(v4, v4));
    EXPECT_FALSE(KavCIpAddress_equal(v4, nullptr));

    KavCIpAddress_t *made = KavCIpAddress_makeAddress(expected4, 4);
    EXPECT_TRUE(KavCIpAddress_equal(v4, made));
    EXPECT_EQ(KavCIpAddress_makeAddress(expected4, 5), nullptr);

    EXPECT_EQ(KavCIpAddress_tryCreate("box.example", 11), nullptr);
    EXPECT_EQ(KavCIpAddress_tryCreate("1.2.3.4.5.6.7.8.9", 17), nullptr);  // taken as IPv6 by its length
    EXPECT_EQ(KavCIpAddress_getFamily(nullptr), -1);

    // Re-parsing in the record's own family; a failure leaves it empty.
    EXPECT_EQ(KavCIpAddress_fromStr(v4, "10.0.0.1"), v4);
    ASSERT_NE(KavCIpAddress_toStr(text, v4, sizeof text), nullptr);
    EXPECT_STREQ(text, "10.0.0.1");
    // The record itself is returned even though parsing failed, so the return value does not
    // signal success; the null ip_impl does.
    EXPECT_EQ(KavCIpAddress_fromStr(v4, "nonsense"), v4);
    EXPECT_EQ(v4->ip_impl, nullptr);
    {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCIpAddress_fromStr(v4, "10.0.0.1"), nullptr);  // holds no bytes
        EXPECT_EQ(log.text(), "KavCIpAddress_fromStr failed\n");
    }
    // An empty IPv4 record counts as 0.0.0.0.
    const uint8_t zero4[4] = {};
    KavCIpAddress_t *zero = KavCIpAddress_makeAddress(zero4, 4);
    // Equality accepts the empty record, while printing it is refused on the next line.
    EXPECT_TRUE(KavCIpAddress_equal(v4, zero));
    EXPECT_EQ(KavCIpAddress_toStr(text, v4, sizeof text), nullptr);
    // Unlike KavCIpAddress_fromStr, which needs bytes already in place, this call can fill an
    // empty record again.
    EXPECT_EQ(KavCIpAddress_fromBuf(v4, "10.1.1.1", 8), v4);
    EXPECT_NE(v4->ip_impl, nullptr);
    // Without a known family there is no parser to choose, so the record comes back still empty.
    // It lives on the stack and is left out of the cleanup loop.
    KavCIpAddress_t unknown{KAV_IP_ADDRESS_FAMILY_UNKNOWN, nullptr};
    EXPECT_EQ(KavCIpAddress_fromBuf(&unknown, "10.1.1.1", 8), &unknown);
    EXPECT_EQ(unknown.ip_impl, nullptr);
    EXPECT_EQ(KavCIpAddress_toStr(text, &unknown, sizeof text), nullptr);

    for (KavCIpAddress_t *r : {v4, v6, made, zero}) {
        // Two steps are needed: the first call leaves the record's own memory allocated, and
        // kav_mem_free then releases it.
        KavCIpAddress_free(r);
        kav_mem_free(r);
    }
}
