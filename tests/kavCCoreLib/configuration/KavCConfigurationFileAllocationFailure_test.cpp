// Configuration files under failing allocations: loading gives KAV_MEM_ERR
// and no store, saving gives KAV_MEM_ERR and leaves the file as it was, and
// nothing leaks; with no failure every key comes back.
#include <gtest/gtest.h>

#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/configuration/KavCConfigurationFile.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

struct Format {
    const char *file;
    const char *text;
    // Null for a format that is only loaded; the test then skips the saving half.
    kav_c_status_t (*save)(KavCConfiguration_t *, const char *);
};

// Each text spells the same three settings in its own syntax, so expectKeys can check them all
// with the same dotted keys.
const Format kFormats[] = {
    {"a.ini", "top = 1\n[server]\nhost = example.org\nport = 443\n", nullptr},
    {"a.properties", "top=1\nserver.host=example.org\nserver.port=443\n", KavCPropertyConfigurationFile_save},
    {"a.json", R"({"top":"1","server":{"host":"example.org","port":"443"}})", KavCJSONConfigurationFile_save},
    {"a.xml", "<config><top>1</top><server><host>example.org</host><port>443</port></server></config>",
     KavCXMLConfigurationFile_save},
    {"a.yaml", "top: 1\nserver:\n  host: example.org\n  port: 443\n", KavCYAMLConfigurationFile_save},
};

std::string value(KavCConfiguration_t *c, const char *key) {
    char *v = nullptr;
    if (KavCConfiguration_getString(c, key, &v) != KAV_OK) return "<none>";
    return kavtest::takeText(v);
}

void expectKeys(KavCConfiguration_t *c) {
    EXPECT_EQ(value(c, "top"), "1");
    EXPECT_EQ(value(c, "server.host"), "example.org");
    EXPECT_EQ(value(c, "server.port"), "443");
}

}  // namespace

TEST(KavCConfigurationFileAllocationFailure, LoadAndSaveGiveAllOrNothing) {
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.file);
        kavtest::TempDir dir;
        const std::string path = dir.file(f.file);
        ASSERT_TRUE(kavtest::writeFile(path, f.text, std::string(f.text).size()));
        // The result must be above zero, so a load during which no allocation was made to fail
        // does not pass unnoticed.
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCConfiguration_t *c = nullptr;
            const kav_c_status_t st = KavCConfiguration_loadFile(path.c_str(), &c);
            // A false disarm() marks the run in which nothing failed: there the load must succeed
            // with all keys, while in the other runs it must give no store.
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                expectKeys(c);
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(c, nullptr);
            }
            if (c != nullptr) KavCConfiguration_release(c);
        }), 0);
        if (f.save == nullptr) continue;

        KavCConfiguration_t *c = nullptr;
        ASSERT_EQ(KavCConfiguration_loadFile(path.c_str(), &c), KAV_OK);
        const std::string saved = dir.file(std::string("saved-") + f.file);
        ASSERT_EQ(f.save(c, saved.c_str()), KAV_OK);
        // Taken once, before the loop, as the reference for each failed save.
        std::string before;
        ASSERT_TRUE(kavtest::readFile(saved, &before));
        // Changes the store after the good save, so that a new save would write different text.
        // Without this, a failed save that had overwritten the file could still compare equal to
        // the old content.
        ASSERT_EQ(KavCConfiguration_setString(c, "server.port", "8443"), KAV_OK);
        kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            const kav_c_status_t st = f.save(c, saved.c_str());
            std::string now;
            // Read after every attempt, since the file's content matters as much as the status.
            ASSERT_TRUE(kavtest::readFile(saved, &now));
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                // The run without a failure must really replace the file: the new port comes back,
                // and the untouched host shows that the rest was written too.
                KavCConfiguration_t *back = nullptr;
                ASSERT_EQ(KavCConfiguration_loadFile(saved.c_str(), &back), KAV_OK);
                EXPECT_EQ(value(back, "server.port"), "8443");
                EXPECT_EQ(value(back, "server.host"), "example.org");
                KavCConfiguration_release(back);
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(now, before) << "a failed save must leave the file as it was";
            }
        });
        KavCConfiguration_release(c);
    }
}
