// tests/kavCMedia/image/KavCMediaImageFile_test.cpp
// The codecs' whole-file reader: sizes in 64 bits (a file past a uint32
// size is refused before anything is allocated), empty and missing files.
#include "kavCMedia/image/KavCMediaImageFile.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(KavCMediaImageFile, ReadWhole) {
    kavtest::TempDir dir;
    const std::string path = dir.file("f.bin");
    ASSERT_TRUE(kavtest::writeFile(path, "\xFF\xD8\x01", 3));
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(KavCMedia_ImageFile_readWhole(path.c_str(), &data, &size), KAV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), "\xFF\xD8\x01");
    kav_mem_free(data);
    data = nullptr;
    EXPECT_EQ(KavCMedia_ImageFile_readWhole(dir.file("missing").c_str(), &data, &size), KAV_IO_OPEN_ERR);
    ASSERT_TRUE(kavtest::writeFile(dir.file("empty"), "", 0));
    EXPECT_EQ(KavCMedia_ImageFile_readWhole(dir.file("empty").c_str(), &data, &size), KAV_FORMAT_ERR);
    // A sparse file of 4 GiB + 1 bytes costs no disk; its size must not be
    // cut to 32 bits (1 byte) nor be read at all.
    const std::string huge = dir.file("huge");
    ASSERT_TRUE(kavtest::writeFile(huge, "x", 1));
    std::error_code ec;
    std::filesystem::resize_file(huge, (uintmax_t{1} << 32) + 1, ec);
    if (!ec) {
        EXPECT_EQ(KavCMedia_ImageFile_readWhole(huge.c_str(), &data, &size), KAV_MEM_ERR);
        EXPECT_EQ(data, nullptr);
    }
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        uint8_t *d = nullptr;
        uint32_t n = 0;
        const kav_c_status_t st = KavCMedia_ImageFile_readWhole(path.c_str(), &d, &n);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(n, 3u);
            kav_mem_free(d);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        EXPECT_EQ(d, nullptr);
    });
}

}  // namespace
