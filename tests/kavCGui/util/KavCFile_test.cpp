// tests/kavCGui/util/KavCFile_test.cpp
#include "kavCGui/util/KavCFile.h"

#include "KavTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// Rebuilds the file layer around each case, so that drivers, which are locals of the cases, do not
// stay listed for the next one.
class KavCFileTest : public ::testing::Test {
protected:
    void SetUp() override { _kav_fs_init(); }
    void TearDown() override { _kav_fs_deinit(); }
};

TEST_F(KavCFileTest, PathFunctions) {
    // After the path come the expected extension, parent and last part. A dot in a folder name
    // gives no extension ("dir.v2/file"), nor does one that opens the whole path (".bin"), but one
    // that opens a later part does ("a/.hidden"). A trailing separator stays with the last part,
    // so "a/b/" splits into "a" and "b/". A path without a separator is its own parent, and a
    // backslash separates like a slash.
    struct Case { const char *path, *ext, *up, *last; };
    const Case kCases[] = {
        {"dir.v2/file", "", "dir.v2", "file"},
        {"a/b.tar.gz", "gz", "a", "b.tar.gz"},
        {".bin", "", ".bin", ".bin"},
        {"a/b/c", "", "a/b", "c"},
        {"a/b/", "", "a", "b/"},
        {"abc", "", "abc", "abc"},
        {"name", "", "name", "name"},
        {"S:/img/logo.png", "png", "S:/img", "logo.png"},
        {"x\\y.bmp\\", "", "x", "y.bmp\\"},
        {"/", "", "/", "/"},
        {"", "", "", ""},
        {"a/.hidden", "hidden", "a", ".hidden"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(kav_fs_get_ext(c.path), c.ext);
        EXPECT_STREQ(kav_fs_get_last(c.path), c.last);
        // kav_fs_up shortens the path in the caller's buffer, so it gets a writable copy with its
        // own terminator; for the empty path that is a single zero byte.
        std::string up = c.path;
        std::vector<char> buf(up.begin(), up.end());
        buf.push_back('\0');
        EXPECT_STREQ(kav_fs_up(buf.data()), c.up);
    }
}

// A driver over bytes in memory that counts its calls.
struct MemFile {
    std::string data;
    // May lie beyond the end of data, since the seek callback sets it without a limit.
    uint32_t pos = 0;
};
struct MemDrv {
    KavCGuiFsDrv_t drv;
    MemFile file;
    int reads = 0;
    bool ready = true;
};
MemDrv *memOf(KavCGuiFsDrv_t *d) { return static_cast<MemDrv *>(d->user_data); }

// Fills in the callbacks as lambdas without captures, which convert to plain function pointers and
// find their state through user_data. No write or directory callback is set, and the tests rely on
// that to get KAV_FS_RES_NOT_SUPPORTED.
void initMemDrv(MemDrv *m, char letter, uint16_t cache) {
    kav_fs_drv_init(&m->drv);
    m->drv.letter = letter;
    m->drv.cache_size = cache;
    m->drv.user_data = m;
    m->drv.ready_cb = [](KavCGuiFsDrv_t *d) { return memOf(d)->ready; };
    m->drv.open_cb = [](KavCGuiFsDrv_t *d, const char *path, kav_fs_mode_t) -> void * {
        // A pointer with all bits set is the second way for an open callback to fail; the caller
        // must report it just like null.
        if (std::strcmp(path, "bad") == 0) return reinterpret_cast<void *>(~uintptr_t{0});
        // The path arrives without the drive letter and the optional colon, so both "A:data.bin"
        // and "Adata.bin" match here.
        if (std::strcmp(path, "data.bin") != 0) return nullptr;
        memOf(d)->file.pos = 0;
        return &memOf(d)->file;
    };
    m->drv.close_cb = [](KavCGuiFsDrv_t *, void *) -> kav_fs_res_t { return KAV_FS_RES_OK; };
    m->drv.read_cb = [](KavCGuiFsDrv_t *d, void *fp, void *buf, uint32_t btr, uint32_t *br) -> kav_fs_res_t {
        auto *f = static_cast<MemFile *>(fp);
        memOf(d)->reads++;
        // The position is compared with the size first, because the unsigned subtraction would
        // wrap to a huge count past the end. With 3000 bytes, position 2990 and a request for 90
        // give 10, and position 3050 gives 0.
        const uint32_t n = f->pos >= f->data.size() ? 0 : std::min<uint32_t>(btr, static_cast<uint32_t>(f->data.size()) - f->pos);
        std::memcpy(buf, f->data.data() + f->pos, n);
        f->pos += n;
        *br = n;
        return KAV_FS_RES_OK;
    };
    m->drv.seek_cb = [](KavCGuiFsDrv_t *, void *fp, uint32_t pos, kav_fs_whence_t w) -> kav_fs_res_t {
        auto *f = static_cast<MemFile *>(fp);
        // Positions past the end are accepted in all three modes; a read from there then reports 0
        // bytes.
        if (w == KAV_FS_SEEK_SET) f->pos = pos;
        else if (w == KAV_FS_SEEK_CUR) f->pos += pos;
        else f->pos = static_cast<uint32_t>(f->data.size()) + pos;
        return KAV_FS_RES_OK;
    };
    m->drv.tell_cb = [](KavCGuiFsDrv_t *, void *fp, uint32_t *pos) -> kav_fs_res_t {
        *pos = static_cast<MemFile *>(fp)->pos;
        return KAV_FS_RES_OK;
    };
}

TEST_F(KavCFileTest, DriverSelectionAndResults) {
    MemDrv a, b;
    initMemDrv(&a, 'A', 0);
    initMemDrv(&b, 'B', 0);
    ASSERT_TRUE(kav_fs_drv_register(&a.drv));
    ASSERT_TRUE(kav_fs_drv_register(&b.drv));
    char letters[8];
    // The driver registered last comes first in the list.
    EXPECT_STREQ(kav_fs_get_letters(letters), "BA");
    EXPECT_EQ(kav_fs_get_drv('A'), &a.drv);
    EXPECT_EQ(kav_fs_get_drv('x'), nullptr);
    KavCGuiFsFile_t f;
    EXPECT_EQ(kav_fs_open(&f, "x:/file", KAV_FS_MODE_RD), KAV_FS_RES_NO_DRIVER);
    EXPECT_EQ(kav_fs_open(&f, nullptr, KAV_FS_MODE_RD), KAV_FS_RES_BAD_ARGUMENT);
    EXPECT_EQ(kav_fs_open(&f, "A:missing", KAV_FS_MODE_RD), KAV_FS_RES_FAILED);
    EXPECT_EQ(kav_fs_open(&f, "A:bad", KAV_FS_MODE_RD), KAV_FS_RES_FAILED);
    // The same path opens once ready is true again, so this result comes from the ready callback
    // and not from the name.
    a.ready = false;
    EXPECT_FALSE(kav_fs_is_ready('A'));
    EXPECT_EQ(kav_fs_open(&f, "A:data.bin", KAV_FS_MODE_RD), KAV_FS_RES_NOT_READY);
    a.ready = true;
    ASSERT_EQ(kav_fs_open(&f, "Adata.bin", KAV_FS_MODE_RD), KAV_FS_RES_OK);  // the ':' is optional
    // Starts at 99 so that the 0 below shows the refused write did set the count.
    uint32_t n = 99;
    EXPECT_EQ(kav_fs_write(&f, "x", 1, &n), KAV_FS_RES_NOT_SUPPORTED);
    EXPECT_EQ(n, 0u);
    KavCGuiFsDir_t d;
    EXPECT_EQ(kav_fs_dir_open(&d, "A:"), KAV_FS_RES_NOT_SUPPORTED);
    char name[KAV_FS_MAX_FN_LENGTH] = "junk";
    // d comes from an open that failed, so the read must refuse it and still replace "junk" with
    // an empty name.
    EXPECT_EQ(kav_fs_dir_read(&d, name), KAV_FS_RES_BAD_ARGUMENT);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(kav_fs_close(&f), KAV_FS_RES_OK);
    // The first close leaves f marked as closed, so a second close and a read are both refused.
    EXPECT_EQ(kav_fs_close(&f), KAV_FS_RES_BAD_ARGUMENT);
    EXPECT_EQ(kav_fs_read(&f, name, 1, &n), KAV_FS_RES_BAD_ARGUMENT);
}

// Random reads and seeks through the cache give the file's bytes and the
// positions a plain reader has; at the end a read reports what it got.
TEST_F(KavCFileTest, CachedReadsMatchPlainReads) {
    // 0 means no cache, 1 and 7 are smaller than most requests, and 1000 holds several of the
    // short ones; the long reads can exceed every size.
    for (const uint16_t cache : {uint16_t{0}, uint16_t{1}, uint16_t{7}, uint16_t{64}, uint16_t{1000}}) {
        SCOPED_TRACE(cache);
        // Starts the layer again for each size, because the MemDrv of the previous round is out of
        // scope and 'M' must find this round's.
        _kav_fs_init();
        MemDrv m;
        initMemDrv(&m, 'M', cache);
        // The seed follows from the cache size, so each round has its own sequence and a failing
        // step comes back on the next run.
        kavtest::Rng rng(cache + 1u);
        m.file.data.resize(3000);
        rng.fill(m.file.data.data(), m.file.data.size());
        ASSERT_TRUE(kav_fs_drv_register(&m.drv));
        KavCGuiFsFile_t f;
        ASSERT_EQ(kav_fs_open(&f, "M:data.bin", KAV_FS_MODE_RD), KAV_FS_RES_OK);
        uint32_t pos = 0;
        const uint32_t size = 3000;
        for (int step = 0; step < 3000; step++) {
            const uint64_t op = rng.below(10);
            if (op < 6) {
                // Six steps in ten are reads. Those with op 0 ask for up to 2499 bytes, the others
                // for up to 89.
                const uint32_t want = static_cast<uint32_t>(rng.below(op == 0 ? 2500 : 90));
                // The extra byte keeps its 0xEE unless the read writes past the requested length,
                // which is checked below.
                std::vector<uint8_t> buf(want + 1, 0xEE);
                uint32_t got = 12345;
                ASSERT_EQ(kav_fs_read(&f, buf.data(), want, &got), KAV_FS_RES_OK);
                // At position 2950 a request for 80 gives 50. Past the end the first branch gives
                // 0, as size - pos would wrap.
                const uint32_t expect = pos >= size ? 0 : std::min(want, size - pos);
                ASSERT_EQ(got, expect) << "step " << step << " at " << pos;
                // The position is capped at the size, so the pointer stays within the data even
                // when zero bytes are compared.
                ASSERT_EQ(std::memcmp(buf.data(), m.file.data.data() + std::min(pos, size), expect), 0) << "step " << step;
                ASSERT_EQ(buf[want], 0xEE);
                pos += expect;
            } else if (op < 8) {
                // Up to 99 bytes past the end, to cover reads that start there.
                pos = static_cast<uint32_t>(rng.below(3100));
                ASSERT_EQ(kav_fs_seek(&f, pos, KAV_FS_SEEK_SET), KAV_FS_RES_OK);
            } else if (op < 9) {
                const uint32_t by = static_cast<uint32_t>(rng.below(50));
                ASSERT_EQ(kav_fs_seek(&f, by, KAV_FS_SEEK_CUR), KAV_FS_RES_OK);
                pos += by;
            } else {
                ASSERT_EQ(kav_fs_seek(&f, 0, KAV_FS_SEEK_END), KAV_FS_RES_OK);
                pos = size;
                ASSERT_EQ(kav_fs_seek(&f, static_cast<uint32_t>(rng.below(size)), KAV_FS_SEEK_SET), KAV_FS_RES_OK);
                uint32_t at = 0;
                ASSERT_EQ(kav_fs_tell(&f, &at), KAV_FS_RES_OK);
                // The random target was not kept, so the model takes the position from tell; later
                // reads compare the bytes found at it.
                pos = at;
            }
            uint32_t at = 0;
            ASSERT_EQ(kav_fs_tell(&f, &at), KAV_FS_RES_OK);
            ASSERT_EQ(at, pos) << "step " << step;
        }
        EXPECT_EQ(kav_fs_close(&f), KAV_FS_RES_OK);
    }
}

TEST_F(KavCFileTest, CacheSavesDriverCalls) {
    MemDrv m;
    initMemDrv(&m, 'M', 256);
    m.file.data.assign(1000, 'x');
    ASSERT_TRUE(kav_fs_drv_register(&m.drv));
    KavCGuiFsFile_t f;
    ASSERT_EQ(kav_fs_open(&f, "M:data.bin", KAV_FS_MODE_RD), KAV_FS_RES_OK);
    char b[16];
    // 16 reads of 16 bytes are 256, exactly one cache fill, so the driver is called once. The
    // count pointer may be null.
    for (int i = 0; i < 16; i++) ASSERT_EQ(kav_fs_read(&f, b, 16, nullptr), KAV_FS_RES_OK);
    EXPECT_EQ(m.reads, 1);
    kav_fs_close(&f);
    // Repeats open and read with one allocation after another failing.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiFsFile_t g;
        const kav_fs_res_t r = kav_fs_open(&g, "M:data.bin", KAV_FS_MODE_RD);
        char buf[40];
        uint32_t got = 0;
        const kav_fs_res_t rr = kav_fs_read(&g, buf, 40, &got);
        // Switched off before the checks and the close, so a failure can hit only the open and the
        // read.
        fail.disarm();
        EXPECT_EQ(r, KAV_FS_RES_OK);  // without a cache the file still reads
        EXPECT_EQ(rr, KAV_FS_RES_OK);
        EXPECT_EQ(got, 40u);
        kav_fs_close(&g);
    });
}

// The stdio driver on real files and folders, listing against the
// standard library's own directory walk.
TEST_F(KavCFileTest, StdioDriverReadsAndLists) {
    kav_fs_stdio_init();
    kavtest::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "sub one");
    std::filesystem::create_directories(tmp.path() / "sub2");
    ASSERT_TRUE(kavtest::writeFile(tmp.file("img.bin"), "0123456789", 10));
    ASSERT_TRUE(kavtest::writeFile(tmp.file("b.png"), "x", 1));
    std::string root = tmp.path().generic_string();
    // "/tmp/..." names itself; "C:/..." (Windows) is reached as "/C:/...".
    const std::string fsRoot = root[0] == '/' ? root : "/" + root;

    KavCGuiFsFile_t f;
    ASSERT_EQ(kav_fs_open(&f, (fsRoot + "/img.bin").c_str(), KAV_FS_MODE_RD), KAV_FS_RES_OK);
    // Zeroed, so the 7 bytes read below are followed by a terminator and compare as a string.
    char buf[20] = {};
    uint32_t got = 0;
    ASSERT_EQ(kav_fs_seek(&f, 3, KAV_FS_SEEK_SET), KAV_FS_RES_OK);
    // Asks for 20 bytes from position 3 of a 10-byte file: 7 arrive, the result is still OK, and
    // the position ends at 10.
    ASSERT_EQ(kav_fs_read(&f, buf, 20, &got), KAV_FS_RES_OK);
    EXPECT_EQ(got, 7u);
    EXPECT_STREQ(buf, "3456789");
    uint32_t at = 0;
    ASSERT_EQ(kav_fs_tell(&f, &at), KAV_FS_RES_OK);
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(kav_fs_close(&f), KAV_FS_RES_OK);

    ASSERT_EQ(kav_fs_open(&f, (fsRoot + "/new.bin").c_str(), KAV_FS_MODE_WR), KAV_FS_RES_OK);
    ASSERT_EQ(kav_fs_write(&f, "abc", 3, &got), KAV_FS_RES_OK);
    EXPECT_EQ(got, 3u);
    kav_fs_close(&f);
    // Opening for reading and writing must keep the content, so the bytes written above are still
    // there.
    ASSERT_EQ(kav_fs_open(&f, (fsRoot + "/new.bin").c_str(), KAV_FS_MODE_RW), KAV_FS_RES_OK);
    ASSERT_EQ(kav_fs_read(&f, buf, 2, &got), KAV_FS_RES_OK);  // "rb+" starts at the beginning
    // buf still holds older bytes after the first two, hence the explicit length.
    EXPECT_EQ(std::string(buf, 2), "ab");
    kav_fs_close(&f);

    EXPECT_EQ(kav_fs_open(&f, (fsRoot + "/missing.bin").c_str(), KAV_FS_MODE_RD), KAV_FS_RES_FAILED);
    // A path longer than the driver's buffer is refused, not cut to another name.
    const std::string longPath = fsRoot + "/" + std::string(300, 'a');
    EXPECT_EQ(kav_fs_open(&f, longPath.c_str(), KAV_FS_MODE_RD), KAV_FS_RES_FAILED);

    // Sets, because the two walks may give the entries in different orders. Folders get a leading
    // '/', which is how kav_fs_dir_read marks them. The standard walk skips "." and "..", so the
    // driver has to leave them out too.
    std::set<std::string> want, seen;
    for (const auto &e : std::filesystem::directory_iterator(tmp.path()))
        want.insert((e.is_directory() ? "/" : "") + e.path().filename().string());
    KavCGuiFsDir_t d;
    ASSERT_EQ(kav_fs_dir_open(&d, fsRoot.c_str()), KAV_FS_RES_OK);
    char name[KAV_FS_MAX_FN_LENGTH];
    // The end is an OK result with an empty name. The limit keeps a listing that does not end from
    // hanging the test; the five entries fit well within it.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(kav_fs_dir_read(&d, name), KAV_FS_RES_OK);
        if (name[0] == '\0') break;
        seen.insert(name);
    }
    EXPECT_EQ(kav_fs_dir_close(&d), KAV_FS_RES_OK);
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(seen.count("/sub one"));
    EXPECT_TRUE(seen.count("img.bin"));
    EXPECT_EQ(kav_fs_dir_open(&d, (fsRoot + "/nope").c_str()), KAV_FS_RES_FAILED);
}

}  // namespace
