/*
 * Tests the PEM writer and reader against fixed texts, against each other and against openssl
 * output. Two wrappers turn the C calls, which hand back allocated buffers, into strings and byte
 * vectors and release those buffers, so most tests just compare values. Data flows from bytes
 * through the writer to text and back through the reader; the tables of malformed blocks and
 * labels go straight to the reader, and expect a particular status instead of a result.
 */
#include "kavCCoreLib/asn1/KavCPem.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// The text is copied by the reported length, not up to a NUL, so a wrong length shows up in the
// size checks of the callers.
std::string encode(const char *label, const Bytes &der) {
    uint8_t *pem = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCPem_encode(label, der.data(), der.size(), &pem, &len), KAV_OK);
    std::string s(reinterpret_cast<char *>(pem), len);
    kav_mem_free(pem);
    return s;
}

// The label and bytes are stored only on KAV_OK; after a refusal the caller's objects keep their
// old contents. labelCap is the capacity reported to the reader and must not exceed the 256 bytes
// of buf.
kav_c_status_t decode(const std::string &text, std::string *label, Bytes *der, size_t labelCap = 64) {
    char buf[256];
    uint8_t *out = nullptr;
    // Starts at a non-zero value, so an empty body yields length 0 only if the reader really
    // writes it.
    size_t len = 77;
    const kav_c_status_t st =
        KavCPem_decode(reinterpret_cast<const uint8_t *>(text.data()), text.size(), buf, labelCap, &out, &len);
    if (st == KAV_OK) {
        *label = buf;
        der->assign(out, out + len);
        // An empty body is a success with no buffer: length 0 must come with a null pointer.
        if (len == 0) {
            EXPECT_EQ(out, nullptr);
        }
        kav_mem_free(out);
    }
    return st;
}

Bytes counting(size_t n) {
    Bytes b(n);
    // The values run 3, 10, 17 and so on modulo 256. As 7 is odd, they repeat only after 256
    // bytes, so a lost or swapped group changes the data.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

}  // namespace

TEST(KavCPem, EncodesLinesOf64) {
    // 48 bytes make 16 groups of three, so 64 characters: exactly one full line. The size is 28
    // for the begin line, 64 + 1 for the body and 26 for the end line, which rules out an extra
    // blank line.
    const std::string one = encode("CERTIFICATE", counting(48));
    EXPECT_EQ(one.substr(0, 28), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(one.size(), 28u + 65u + 26u);
    EXPECT_EQ(one.substr(28 + 64, 1), "\n");
    EXPECT_EQ(one.substr(one.size() - 26), "-----END CERTIFICATE-----\n");

    const std::string two = encode("X", counting(49));
    // 68 Base64 characters: one line of 64 and one of 4.
    EXPECT_EQ(two.size(), 18u + 65u + 5u + 16u);
    EXPECT_EQ(two.substr(18 + 65 + 4, 1), "\n");

    EXPECT_EQ(encode("EMPTY", {}), "-----BEGIN EMPTY-----\n-----END EMPTY-----\n");
    uint8_t *pem = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCPem_encode(nullptr, nullptr, 0, &pem, &len), KAV_PARAM_ERR);
    // A null data pointer is refused here because the length is 3.
    EXPECT_EQ(KavCPem_encode("X", nullptr, 3, &pem, &len), KAV_PARAM_ERR);
}

TEST(KavCPem, RoundTripsAndReadsForeignLayouts) {
    // 1, 2 and 3 cover both padding forms and none; 47, 48 and 49 sit around one full line; 200
    // and 1000 need several lines.
    for (size_t n : std::initializer_list<size_t>{1, 2, 3, 47, 48, 49, 200, 1000}) {
        SCOPED_TRACE(n);
        const Bytes der = counting(n);
        std::string label;
        Bytes back;
        ASSERT_EQ(decode(encode("PUBLIC KEY", der), &label, &back), KAV_OK);
        EXPECT_EQ(label, "PUBLIC KEY");
        EXPECT_EQ(back, der);
    }
    // Leading comment lines, CR LF line ends, odd line lengths and a trailer.
    const std::string text =
        "Subject: test\r\nissuer: nobody\r\n-----BEGIN CERTIFICATE-----\r\nAAEC\r\n  AwQF\tBgc=\r\n"
        "-----END CERTIFICATE-----\r\ntrailing text\r\n";
    std::string label;
    Bytes der;
    ASSERT_EQ(decode(text, &label, &der), KAV_OK);
    EXPECT_EQ(label, "CERTIFICATE");
    // AAEC gives 0 1 2, AwQF gives 3 4 5 and Bgc= gives 6 7, so the spaces and the tab between
    // groups were skipped.
    EXPECT_EQ(der, (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));

    // der still holds the eight bytes from above, so it ends up empty only if this result replaces
    // them.
    ASSERT_EQ(decode("-----BEGIN X-----\n-----END X-----\n", &label, &der), KAV_OK);
    EXPECT_TRUE(der.empty());
}

TEST(KavCPem, RefusesMalformedBlocks) {
    struct Case { const char *name; std::string text; kav_c_status_t status; };
    const Case cases[] = {
        {"no begin line", "AAAA\n-----END X-----\n", KAV_PEM_FORMAT_ERR},
        {"empty label", "-----BEGIN -----\nAAAA\n-----END -----\n", KAV_PEM_FORMAT_ERR},
        {"no dashes after the label", "-----BEGIN X\nAAAA\n", KAV_PEM_FORMAT_ERR},
        {"mismatched end label", "-----BEGIN X-----\nAAAA\n-----END Y-----\n", KAV_PEM_FORMAT_ERR},
        {"no end line", "-----BEGIN X-----\nAAAA\n", KAV_PEM_FORMAT_ERR},
        {"end line cut short", "-----BEGIN X-----\nAAAA\n-----END X--", KAV_PEM_FORMAT_ERR},
        {"count not a multiple of 4", "-----BEGIN X-----\nAAA\n-----END X-----\n", KAV_PEM_FORMAT_ERR},
        {"header line", "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nAAAA\n-----END X-----\n", KAV_PEM_FORMAT_ERR},
        {"padding in the middle", "-----BEGIN X-----\nAA==AAAA\n-----END X-----\n", KAV_PEM_FORMAT_ERR},
        {"bad character", "-----BEGIN X-----\nAA*A\n-----END X-----\n", KAV_PEM_FORMAT_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string label;
        Bytes der;
        EXPECT_EQ(decode(c.text, &label, &der), c.status);
    }
    std::string label;
    Bytes der;
    // CERTIFICATE has 11 characters and the terminating NUL needs one more: capacity 11 is too
    // small, 12 just fits. Capacity 0 is a parameter error, not a short buffer.
    EXPECT_EQ(decode("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", &label, &der, 11),
              KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(decode("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", &label, &der, 12), KAV_OK);
    EXPECT_EQ(decode("-----BEGIN X-----\n-----END X-----\n", &label, &der, 0), KAV_PARAM_ERR);
}

// Labels follow RFC 7468 on both sides: the reader refuses a block whose
// label is not one, and the writer refuses to write one.
TEST(KavCPem, LabelGrammar) {
    // The label is a std::string so that one case can carry a NUL in the middle.
    struct Case { const char *name; std::string label; bool valid; };
    const Case cases[] = {
        {"plain", "CERTIFICATE", true},
        {"words", "RSA PRIVATE KEY", true},
        {"hyphenated", "X509-CRL", true},
        {"one character", "X", true},
        {"punctuation", "A.B,C~D", true},
        {"empty", "", false},
        {"NUL inside", std::string("CERTIFICATE\0junk", 16), false},
        {"line feed", "CERT\nIFICATE", false},
        {"carriage return", "CERT\rIFICATE", false},
        {"tab", "CERT\tIFICATE", false},
        {"control character", "CERT\x01IFICATE", false},
        {"delete", "CERT\x7fIFICATE", false},
        {"high byte", "CERT\xc3\xa9", false},
        {"trailing hyphen", "CERTIFICATE-", false},
        {"leading hyphen", "-CERTIFICATE", false},
        {"trailing space", "CERTIFICATE ", false},
        {"leading space", " CERTIFICATE", false},
        {"two spaces", "RSA  KEY", false},
        {"space and hyphen", "RSA -KEY", false},
    };
    // These two bytes encode to MAA=, the body written into the text below.
    const Bytes der = {0x30, 0x00};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "-----BEGIN " + c.label + "-----\nMAA=\n-----END " + c.label + "-----\n";
        std::string label;
        Bytes back;
        EXPECT_EQ(decode(text, &label, &back), c.valid ? KAV_OK : KAV_PEM_FORMAT_ERR);
        if (c.valid) {
            EXPECT_EQ(label, c.label);
            EXPECT_EQ(back, der);
        }
        if (c.label.find('\0') != std::string::npos) continue;  // the writer takes a C string
        uint8_t *pem = nullptr;
        size_t len = 0;
        // The same bad label gives a different status on each side: a format error from the
        // reader, a parameter error from the writer.
        EXPECT_EQ(KavCPem_encode(c.label.c_str(), der.data(), der.size(), &pem, &len),
                  c.valid ? KAV_OK : KAV_PARAM_ERR);
        if (c.valid) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(pem), len), text);
        }
        // A refused call must leave the output pointer null, which is also what makes the release
        // below apply to both outcomes.
        EXPECT_EQ(pem == nullptr, !c.valid);
        kav_mem_free(pem);
    }
}

TEST(KavCPem, ReadsOpensslOutput) {
    for (const auto &c : kavtest::oracleCases("pem_openssl", 2, 3)) {
        const std::string pem = kavtest::oracleBytes(c[0]), der = kavtest::oracleBytes(c[1]);
        SCOPED_TRACE(pem);
        std::string label;
        Bytes back;
        ASSERT_EQ(decode(pem, &label, &back), KAV_OK);
        EXPECT_EQ(label, "PRIVATE KEY");
        EXPECT_EQ(back, Bytes(der.begin(), der.end()));
        // Writing the decoded bytes again must give the input text, which also pins the line width
        // and line ends.
        EXPECT_EQ(encode("PRIVATE KEY", back), pem) << "the same bytes as openssl writes";
    }
}
