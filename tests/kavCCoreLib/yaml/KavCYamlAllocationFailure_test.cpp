// Every allocation of a parse or a stringify may fail: the call then answers
// KAV_MEM_ERR and hands out nothing, and ASan sees no leak.
#include <gtest/gtest.h>

#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/yaml/KavCYaml.h"

namespace {
const std::string kDoc =
    "# settings\nserver:\n  host: example.org\n  port: 443\n  tags: [a, b, \"c d\"]\nlist:\n  - 1\n  - two\n"
    "  - {k: v, n: null}\nquoted: 'it''s'\nescaped: \"line\\nnext \\u00e9\"\nempty: {}\n";

std::string written(const KavCYamlValue_t *root, bool flow) {
    char *text = nullptr;
    if (KavCYaml_stringify(root, flow, &text) != KAV_OK) return "<failed>";
    return kavtest::takeText(text);
}
}  // namespace

TEST(KavCYamlAllocationFailure, ParseAndStringifyGiveAllOrNothing) {
    KavCYamlValue_t *ref = nullptr;
    ASSERT_EQ(KavCYaml_parse(kDoc.data(), kDoc.size(), &ref, nullptr, 0), KAV_OK);
    const std::string expected = written(ref, true);
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCYamlValue_t *root = nullptr;
        char err[128] = "unchanged";
        const kav_c_status_t st = KavCYaml_parse(kDoc.data(), kDoc.size(), &root, err, sizeof err);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(written(root, true), expected);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR) << err;
            EXPECT_EQ(root, nullptr);
        }
        KavCYaml_free(root);
    }), 10);
    for (const bool flow : {false, true}) {
        const std::string full = written(ref, flow);
        kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            char *text = nullptr;
            const kav_c_status_t st = KavCYaml_stringify(ref, flow, &text);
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
    KavCYaml_free(ref);
}
