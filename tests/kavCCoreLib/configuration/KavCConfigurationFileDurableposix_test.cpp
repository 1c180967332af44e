// A save that fails half-way through its write leaves the previous file as
// it was: the file-size limit of the process makes the write fail after the
// first bytes have gone out.
#include "kavCCoreLib/configuration/KavCConfigurationFile.h"

#include <gtest/gtest.h>

#include "KavTestSupport.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>

namespace {

using Loader = KavCConfiguration_t *(*)(const char *path);
using Saver = kav_c_status_t (*)(KavCConfiguration_t *self, const char *path);

// Lowers the file-size limit for its scope; writes past it fail with EFBIG
// instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

struct Format {
    const char *file;
    const char *original;
    Loader load;
    Saver save;
};
const Format kFormats[] = {
    {"a.properties", "keep=me\n", KavCPropertyConfigurationFile_create, KavCPropertyConfigurationFile_save},
    {"a.json", "{\"keep\": \"me\"}", KavCJSONConfigurationFile_create, KavCJSONConfigurationFile_save},
    {"a.xml", "<config><keep>me</keep></config>", KavCXMLConfigurationFile_create, KavCXMLConfigurationFile_save},
    {"a.yaml", "keep: me\n", KavCYAMLConfigurationFile_create, KavCYAMLConfigurationFile_save},
};

TEST(KavCConfigurationFileDurable, FailedSaveKeepsThePreviousFile) {
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.file);
        kavtest::TempDir dir;
        const std::string path = dir.file(f.file);
        ASSERT_TRUE(kavtest::writeFile(path, f.original, std::char_traits<char>::length(f.original)));
        KavCConfiguration_t *c = f.load(path.c_str());
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < 2000; ++i) {
            const std::string key = "k" + std::to_string(i);
            ASSERT_EQ(KavCConfiguration_setString(c, key.c_str(), "a value long enough to pass the limit"), KAV_OK);
        }
        kav_c_status_t st = KAV_OK;
        {
            FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.ok());
            st = f.save(c, path.c_str());
        }
        EXPECT_NE(st, KAV_OK);
        std::string now;
        ASSERT_TRUE(kavtest::readFile(path, &now));
        EXPECT_EQ(now, f.original);
        size_t files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1u);  // no temporary file is left behind
        // Without the limit the same save goes through.
        EXPECT_EQ(f.save(c, path.c_str()), KAV_OK);
        KavCConfiguration_release(c);
    }
}

}  // namespace
