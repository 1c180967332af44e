// Every allocation of a parse or a stringify may fail: the call then answers
// KAV_MEM_ERR and hands out nothing, and ASan sees no leak.
#include <gtest/gtest.h>

#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/xml/KavCXml.h"

namespace {
const std::string kDoc =
    "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\" b='two &amp; three'>"
    "<server host=\"example.org\" port=\"443\"/><name>viewer &lt;1&gt; &#233;</name>"
    "<list><i>1</i><i>2</i><i/></list></config>";

std::string written(const KavCXmlNode_t *root, bool pretty) {
    char *text = nullptr;
    if (KavCXml_stringify(root, pretty, &text) != KAV_OK) return "<failed>";
    return kavtest::takeText(text);
}
}  // namespace

TEST(KavCXmlAllocationFailure, ParseAndStringifyGiveAllOrNothing) {
    KavCXmlNode_t *ref = nullptr;
    ASSERT_EQ(KavCXml_parse(kDoc.data(), kDoc.size(), &ref, nullptr, 0), KAV_OK);
    const std::string expected = written(ref, false);
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCXmlNode_t *root = nullptr;
        char err[128] = "unchanged";
        const kav_c_status_t st = KavCXml_parse(kDoc.data(), kDoc.size(), &root, err, sizeof err);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(written(root, false), expected);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR) << err;
            EXPECT_EQ(root, nullptr);
        }
        KavCXml_free(root);
    }), 10);
    for (const bool pretty : {false, true}) {
        const std::string full = written(ref, pretty);
        kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            char *text = nullptr;
            const kav_c_status_t st = KavCXml_stringify(ref, pretty, &text);
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_EQ(kavtest::takeText(text), full);
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(text, nullptr);
                kav_mem_free(text);
            }
        });
    }
    KavCXml_free(ref);
}
