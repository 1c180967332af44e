// Every allocation of a parse or a stringify may fail: the result is then
// nothing at all (no half-built tree) and ASan sees no leak; with no failure
// the result is the full one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

const char kDoc[] =
    R"({"name":"viewer","list":[1,2.5,"three",{"k":null}],"nested":{"a":[true,false],"b":{}},)"
    R"("esc":"\u00e9\n\ud83d\ude00","empty":[],"big":123456789012345678901234567890})";

std::string stringified(const KavCJsonValue_t *v, bool pretty) { return kavtest::takeText(KavCJson_stringify(v, pretty)); }

}  // namespace

TEST(KavCJsonAllocationFailure, ParseGivesAllOrNothing) {
    KavCJsonValue_t *ref = KavCJson_parse(kDoc, sizeof kDoc - 1, nullptr, 0);
    ASSERT_NE(ref, nullptr);
    const std::string expected = stringified(ref, false);
    KavCJson_free(ref);
    const int64_t runs = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        char err[128];
        std::memset(err, 'x', sizeof err);
        err[sizeof err - 1] = '\0';
        KavCJsonValue_t *v = KavCJson_parse(kDoc, sizeof kDoc - 1, err, sizeof err);
        if (!fail.disarm()) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(stringified(v, false), expected);
        } else {
            EXPECT_EQ(v, nullptr);
            // A node that cannot be had leaves the buffer emptied; any other
            // shortage says so. Never what was there before.
            const std::string msg(err);
            EXPECT_TRUE(msg.empty() || msg.rfind("out of memory at offset ", 0) == 0) << msg;
        }
        KavCJson_free(v);
    });
    EXPECT_GT(runs, 10);
}

TEST(KavCJsonAllocationFailure, StringifyGivesAllOrNothing) {
    KavCJsonValue_t *doc = KavCJson_parse(kDoc, sizeof kDoc - 1, nullptr, 0);
    ASSERT_NE(doc, nullptr);
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const std::string expected = stringified(doc, pretty);
        const int64_t runs = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            char *text = KavCJson_stringify(doc, pretty);
            if (!fail.disarm()) {
                EXPECT_EQ(kavtest::takeText(text), expected);
            } else {
                EXPECT_EQ(text, nullptr);
                kav_mem_free(text);
            }
        });
        EXPECT_GT(runs, 0);
    }
    KavCJson_free(doc);
}
