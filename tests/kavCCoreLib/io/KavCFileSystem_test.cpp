/*
 * Checks the file system helpers against real temporary folders: clock, existence and size
 * queries, dates and modes, making, listing, walking and removing directories, and links. Most
 * tests build a small tree with touch and the make functions, run one operation, then look at the
 * result through the query functions. Those answer 0 for yes and 1 for no, so an expected 0 means
 * that the thing is there. Link tests confirm that a link is handled as an entry of its own and
 * its target left alone.
 */
#include "kavCCoreLib/io/KavCFileSystem.h"

#include "kavCCoreLib/io/KavCFileStream.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies through iterators because u8string returns std::string in C++17 but std::u8string from
// C++20 on; this form compiles with both.
std::string u8(const std::filesystem::path &p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Replaces existing content as well. A failed assertion here marks the test as failed but leaves
// only this helper, so the calling test goes on.
void touch(const std::string &path, const std::string &content = "x") {
    ASSERT_EQ(KavCFileStream_writeFile(path.c_str(), content.data(), static_cast<int32_t>(content.size())), KAV_OK);
}

}  // namespace

TEST(KavFileSystem, MillisecondClockMovesForward) {
    const uint64_t a = KavFileSystem_msTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t b = KavFileSystem_msTime();
    // 25 instead of 30 leaves room for a coarse clock. The upper limit catches a wrong unit, as
    // microseconds would give about 30000, and also a clock that ran backwards, since the unsigned
    // difference would wrap to a huge number.
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b - a, 5000u);
}

TEST(KavFileSystem, ExistenceConventions) {
    kavtest::TempDir dir;
    const std::string d = u8(dir.path());
    const std::string f = d + "/file.txt";
    touch(f, "12345");
    // A directory counts as existing here; isDir is what tells the two apart.
    EXPECT_EQ(KavFileSystem_fileExists(d.c_str()), 0);
    EXPECT_EQ(KavFileSystem_fileExists(f.c_str()), 0);
    EXPECT_EQ(KavFileSystem_fileExists((d + "/nope").c_str()), 1);
    EXPECT_EQ(KavFileSystem_isDir(d.c_str()), 0);
    EXPECT_EQ(KavFileSystem_isDir(f.c_str()), 1);
    EXPECT_EQ(KavFileSystem_isDir((d + "/nope").c_str()), 1);
    EXPECT_EQ(KavFileSystem_isSymlink(f.c_str()), 1);
    uint64_t size = 0;
    ASSERT_EQ(KavFileSystem_fileSize(f.c_str(), &size), KAV_OK);
    EXPECT_EQ(size, 5u);
    // Sizes are given for files only: an existing directory is answered like a missing file.
    EXPECT_EQ(KavFileSystem_fileSize(d.c_str(), &size), KAV_NONEXIST_ERR);
    EXPECT_EQ(KavFileSystem_fileSize(nullptr, &size), KAV_PARAM_ERR);

    const std::string g = d + "/renamed.txt";
    // The target holds 3 bytes and the source 5, so the size of 5 after the rename proves that the
    // source's content took the place of the old one.
    touch(g, "old");
    EXPECT_EQ(KavFileSystem_rename(f.c_str(), g.c_str()), KAV_OK);  // replaces the target
    EXPECT_EQ(KavFileSystem_fileExists(f.c_str()), 1);
    ASSERT_EQ(KavFileSystem_fileSize(g.c_str(), &size), KAV_OK);
    EXPECT_EQ(size, 5u);
    // The source is gone after the first rename, so the same call now fails.
    EXPECT_EQ(KavFileSystem_rename(f.c_str(), g.c_str()), KAV_ERR);
    EXPECT_EQ(KavFileSystem_rename(nullptr, g.c_str()), KAV_PARAM_ERR);
    EXPECT_EQ(KavFileSystem_removeFile(g.c_str()), KAV_OK);
    EXPECT_EQ(KavFileSystem_removeFile(g.c_str()), KAV_NONEXIST_ERR);
    EXPECT_EQ(KavFileSystem_removeFile(nullptr), KAV_PARAM_ERR);
}

TEST(KavFileSystem, DatesAndPermissionBits) {
    kavtest::TempDir dir;
    const std::string f = u8(dir.path()) + "/dated.txt";
    touch(f);
    ASSERT_EQ(KavFileSystem_setFileDate(f.c_str(), 0, 86400, 5), KAV_OK);
    // Starting at 1 makes an output that was never filled in visible, since none of the expected
    // values is 1.
    time_t modified = 1, accessed = 1, created = 1;
    ASSERT_EQ(KavFileSystem_getFileDate(f.c_str(), &modified, &accessed, &created), KAV_OK);
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(accessed, 86400);
    // The 5 passed as the last argument does not come back: the creation time reads as 0, like the
    // modification time.
    EXPECT_EQ(created, 0);
    ASSERT_EQ(KavFileSystem_setFileDate(f.c_str(), 1700000000, 1700000000, 0), KAV_OK);
    // A trailing slash on a directory is accepted, and outputs that are not wanted may be null.
    ASSERT_EQ(KavFileSystem_getFileDate((u8(dir.path()) + "/").c_str(), &modified, nullptr, nullptr), KAV_OK);
    ASSERT_EQ(KavFileSystem_getFileDate(f.c_str(), &modified, nullptr, nullptr), KAV_OK);
    EXPECT_EQ(modified, 1700000000);
    EXPECT_EQ(KavFileSystem_getFileDate("-", &modified, nullptr, nullptr), KAV_INTERNAL_ERR);
    EXPECT_EQ(KavFileSystem_getFileDate((u8(dir.path()) + "/none").c_str(), &modified, nullptr, nullptr),
              KAV_INTERNAL_ERR);
    EXPECT_EQ(KavFileSystem_setFileDate((u8(dir.path()) + "/none").c_str(), 0, 0, 0), KAV_INTERNAL_ERR);

#ifdef _WIN32
    {
        // wine answers every file's access-control list from its Unix mode and
        // drops the lists it is given; a real Windows keeps them.
        uint32_t before = 0, after = 0;
        ASSERT_EQ(KavFileSystem_getFileAttribs(f.c_str(), &before), KAV_OK);
        // Asks for a mode that differs from the present one, so an unchanged reading means that
        // the list was dropped. The skip leaves the test at this point, and the mode checks below
        // do not run.
        ASSERT_EQ(KavFileSystem_setFileAttribs(f.c_str(), before == 0600 ? 0604 : 0600), KAV_OK);
        ASSERT_EQ(KavFileSystem_getFileAttribs(f.c_str(), &after), KAV_OK);
        if (after == before) GTEST_SKIP() << "this Windows does not keep file access-control lists";
    }
#endif
    struct Case { uint32_t set, read; };
    // Group bits do not come back while owner and other bits do: 0640 reads as 0600 and 0755 as
    // 0705. The expected modes are the same on every platform.
    const Case cases[] = {{0640, 0600}, {0600, 0600}, {0755, 0705}, {0604, 0604}, {0400, 0400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(KavFileSystem_setFileAttribs(f.c_str(), c.set), KAV_OK);
        uint32_t mode = 0;
        ASSERT_EQ(KavFileSystem_getFileAttribs(f.c_str(), &mode), KAV_OK);
        EXPECT_EQ(mode, c.read);
    }
    // The last case left the file readable only, so its owner gets write access back before the
    // folder is cleaned up.
    ASSERT_EQ(KavCFileSystemAcl_setMode(f.c_str(), 0600), KAV_OK);
    uint32_t mode = 1;
    EXPECT_EQ(KavCFileSystemAcl_getMode((u8(dir.path()) + "/none").c_str(), &mode), KAV_INTERNAL_ERR);
    // A failed query sets the output to 0, so the 1 from before does not survive as a seemingly
    // valid mode.
    EXPECT_EQ(mode, 0u);
}

TEST(KavFileSystem, MakeDirectories) {
    kavtest::TempDir dir;
    const std::string base = u8(dir.path());
    // An empty path has no part to create and counts as success.
    EXPECT_EQ(KavFileSystem_makeDirRecur("", 0755), KAV_OK);
    EXPECT_EQ(KavFileSystem_makeDir(base.c_str(), 0755), KAV_OK);  // exists as a directory
    touch(base + "/plain");
    // An existing name is fine only if it is a directory; a plain file there is an error. The call
    // after it fails because makeDir does not create the missing parent x.
    EXPECT_EQ(KavFileSystem_makeDir((base + "/plain").c_str(), 0755), KAV_INTERNAL_ERR);
    EXPECT_EQ(KavFileSystem_makeDir((base + "/x/y").c_str(), 0755), KAV_INTERNAL_ERR);
#ifdef _WIN32
    std::string nested = base + "\\a\\b\\c\\";
    // Brings the whole path to backslashes, so that the recursive call is tried with the native
    // separator alone.
    std::replace(nested.begin(), nested.end(), '/', '\\');
#else
    const std::string nested = base + "/a/b/c/";
#endif
    ASSERT_EQ(KavFileSystem_makeDirRecur(nested.c_str(), 0755), KAV_OK);
    EXPECT_EQ(KavFileSystem_isDir((base + "/a/b/c").c_str()), 0);
    // Repeating the call succeeds because each level already exists as a directory. The one below
    // fails, as a plain file stands where a parent directory is needed.
    EXPECT_EQ(KavFileSystem_makeDirRecur(nested.c_str(), 0755), KAV_OK);
    EXPECT_EQ(KavFileSystem_makeDirRecur((base + "/plain/under").c_str(), 0755), KAV_INTERNAL_ERR);
}

TEST(KavFileSystem, ListsADirectoryInUtf8) {
    kavtest::TempDir dir;
    const std::string base = u8(dir.path());
    // The second name is split after \xBC because a hex escape takes in as many hex digits as
    // follow, and the b and e of "ber" would be read as part of it.
    const std::string names[] = {"plain.txt", "\xC3\xBC" "ber-\xE2\x82\xAC.txt", "sub"};
    touch(base + "/" + names[0]);
    touch(base + "/" + names[1]);
    ASSERT_EQ(KavFileSystem_makeDir((base + "/" + names[2]).c_str(), 0755), KAV_OK);
    EXPECT_EQ(KavFileSystem_fileExists((base + "/" + names[1]).c_str()), 0);
    KavCDir_t *d = KavFileSystem_openDir(base.c_str());
    ASSERT_NE(d, nullptr);
    // A set suits this because the order of a listing is not fixed. Only the three names are
    // looked up, so further entries do no harm.
    std::set<std::string> seen;
    while (KavCDirEntry_t *e = KavFileSystem_ReadDir(d)) seen.insert(e->d_name);
    EXPECT_EQ(KavFileSystem_closeDir(d), KAV_OK);
    for (const std::string &n : names) EXPECT_EQ(seen.count(n), 1u) << n;
    EXPECT_EQ(KavFileSystem_openDir((base + "/none").c_str()), nullptr);
    EXPECT_EQ(KavFileSystem_ReadDir(nullptr), nullptr);
    EXPECT_EQ(KavFileSystem_closeDir(nullptr), KAV_PARAM_ERR);
}

TEST(KavFileSystem, RemoveTree) {
    kavtest::TempDir dir;
    const std::string base = u8(dir.path());
    // A tree that is not there counts as removed.
    EXPECT_EQ(KavFileSystem_removeTree((base + "/none").c_str()), KAV_OK);
    // Roots, bare drives, the dot names and the empty path are refused before anything is deleted.
    // The Windows forms are refused on every platform.
    for (const char *refused : {"", ".", "..", "/", "\\", "C:", "C:\\", "c:/", "//"})
        EXPECT_EQ(KavFileSystem_removeTree(refused), KAV_PARAM_ERR) << refused;
    EXPECT_EQ(KavFileSystem_removeTree(nullptr), KAV_PARAM_ERR);

    const std::string tree = base + "/tree";
    ASSERT_EQ(KavFileSystem_makeDirRecur((tree + "/a/b").c_str(), 0755), KAV_OK);
    touch(tree + "/a/b/deep.txt");
    touch(tree + "/top.txt");
    const std::string outside = base + "/outside";
    ASSERT_EQ(KavFileSystem_makeDir(outside.c_str(), 0755), KAV_OK);
    touch(outside + "/keep.txt");
    // A link into another tree is removed as a link; its target stays.
    // (wine reports links made that it does not make.)
    const bool linked = KavFileSystem_makeSymlink((tree + "/link").c_str(), outside.c_str()) == KAV_OK &&
                        KavFileSystem_fileExists((tree + "/link").c_str()) == 0;
    EXPECT_EQ(KavFileSystem_removeTree(tree.c_str()), KAV_OK);
    EXPECT_EQ(KavFileSystem_fileExists(tree.c_str()), 1);
    EXPECT_EQ(KavFileSystem_fileExists((outside + "/keep.txt").c_str()), 0);
    // The skip comes last so that the checks on the tree and on the outside file run even where no
    // link could be made.
    if (!linked) GTEST_SKIP() << "symbolic links cannot be made here";
}

TEST(KavFileSystem, WalksDepthFirst) {
    kavtest::TempDir dir;
    std::string base = u8(dir.path());
    ASSERT_EQ(KavFileSystem_makeDirRecur((base + "/d1/d2").c_str(), 0755), KAV_OK);
    touch(base + "/d1/d2/f2");
    touch(base + "/d1/f1");
    touch(base + "/top");
    KavCLinkList_t list;
    // The list is set up with the entry size, and the walk relies on it: a list with smaller
    // elements is left empty, as the end of this test shows.
    _kavCLinkList_init(&list, sizeof(KavCFileEntity_t));
    EXPECT_EQ(processDirectoryRecursive(0, base.data(), &list), &list);
    std::vector<std::string> paths;
    std::vector<int> types;
    for (void *n = _KavCLinkList_get_head(&list); n != nullptr; n = _KavCLinkList_get_next(&list, n)) {
        const KavCFileEntity_t *e = static_cast<const KavCFileEntity_t *>(n);
        // Cutting off the base leaves paths such as "/d1/d2/f2", which do not depend on the
        // temporary folder's name.
        paths.push_back(std::string(e->fullPathFileName).substr(base.size()));
        types.push_back(e->type);
        EXPECT_EQ(paths.back().substr(paths.back().rfind('/') + 1), e->name);
    }
    _KavCLinkList_clear(&list);
    // The five are d1, d1/d2, d1/d2/f2, d1/f1 and top; the starting folder itself is not listed.
    ASSERT_EQ(paths.size(), 5u);
    // Each directory's entry comes right before its contents.
    auto index = [&](const std::string &p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    EXPECT_LT(index("/d1"), index("/d1/d2"));
    EXPECT_LT(index("/d1/d2"), index("/d1/d2/f2"));
    // f2 is the only entry in d2, so it must follow directly. The order among siblings is left
    // open, which is why the other checks compare positions only.
    EXPECT_EQ(index("/d1/d2/f2"), index("/d1/d2") + 1);
    // Type 1 marks a directory and 2 a plain file.
    EXPECT_EQ(types[static_cast<size_t>(index("/d1"))], 1);
    EXPECT_EQ(types[static_cast<size_t>(index("/top"))], 2);

    KavCLinkList_t small;
    _kavCLinkList_init(&small, 8);  // too small for an entry: left alone
    EXPECT_EQ(processDirectoryRecursive(0, base.data(), &small), &small);
    EXPECT_EQ(_KavCLinkList_get_len(&small), 0u);
    // With the slash already at the end of the base, the walk must not add a second one when it
    // joins names.
    base += "/";
    _kavCLinkList_init(&list, sizeof(KavCFileEntity_t));
    processDirectoryRecursive(0, base.data(), &list);
    EXPECT_EQ(_KavCLinkList_get_len(&list), 5u);
    const KavCFileEntity_t *first = static_cast<const KavCFileEntity_t *>(_KavCLinkList_get_head(&list));
    EXPECT_EQ(std::string(first->fullPathFileName).find("//"), std::string::npos);
    _KavCLinkList_clear(&list);
}

#ifndef _WIN32
TEST(KavFileSystem, WalkListsLinksWithoutEnteringThem) {
    kavtest::TempDir dir;
    std::string base = u8(dir.path());
    ASSERT_EQ(KavFileSystem_makeDir((base + "/other").c_str(), 0755), KAV_OK);
    touch(base + "/other/inside");
    ASSERT_EQ(KavFileSystem_makeDir((base + "/walked").c_str(), 0755), KAV_OK);
    ASSERT_EQ(KavFileSystem_makeSymlink((base + "/walked/link").c_str(), (base + "/other").c_str()), KAV_OK);
    std::string root = base + "/walked";
    KavCLinkList_t list;
    _kavCLinkList_init(&list, sizeof(KavCFileEntity_t));
    processDirectoryRecursive(0, root.data(), &list);
    // Only the link itself is listed. Entering it would add "inside" and give 2.
    ASSERT_EQ(_KavCLinkList_get_len(&list), 1u);
    EXPECT_EQ(static_cast<const KavCFileEntity_t *>(_KavCLinkList_get_head(&list))->type, 7);
    _KavCLinkList_clear(&list);
}

TEST(KavFileSystem, RemoveTreeLeavesPathsThatDoNotFit) {
    kavtest::TempDir dir;
    const std::string tree = u8(dir.path()) + "/long";
    // Names of 200 and 120 characters are each allowed, but together with the separators they add
    // 322 characters to the tree's path, too long for removeTree.
    const std::string sub = tree + "/" + std::string(200, 'd');
    ASSERT_EQ(KavFileSystem_makeDirRecur(sub.c_str(), 0755), KAV_OK);
    const std::string far = sub + "/" + std::string(120, 'f');
    touch(far);
    touch(tree + "/short");
    EXPECT_EQ(KavFileSystem_removeTree(tree.c_str()), KAV_ERR);
    EXPECT_EQ(KavFileSystem_fileExists(far.c_str()), 0);  // not cut to some other name
    // One path that does not fit makes the result KAV_ERR but does not stop the work: the other
    // file is removed all the same.
    EXPECT_EQ(KavFileSystem_fileExists((tree + "/short").c_str()), 1);
}

TEST(KavFileSystem, SymlinkRoundTrip) {
    kavtest::TempDir dir;
    const std::string link = u8(dir.path()) + "/l";
    // The target need not exist, since the link only stores the text.
    ASSERT_EQ(KavFileSystem_makeSymlink(link.c_str(), "target-name"), KAV_OK);
    char buf[64];
    ASSERT_EQ(KavFileSystem_readSymlink(link.c_str(), buf, sizeof buf), KAV_OK);
    EXPECT_STREQ(buf, "target-name");
    // A buffer of 5 holds 4 characters and the closing zero. The text is cut to "targ" and still
    // reported as KAV_OK, so the result alone does not tell a caller that the target is complete.
    ASSERT_EQ(KavFileSystem_readSymlink(link.c_str(), buf, 5), KAV_OK);
    EXPECT_STREQ(buf, "targ");
    EXPECT_EQ(KavFileSystem_readSymlink((link + "x").c_str(), buf, sizeof buf), KAV_ERR);
    // A name that is already taken is refused, so an existing link is not replaced.
    EXPECT_EQ(KavFileSystem_makeSymlink(link.c_str(), "again"), KAV_INTERNAL_ERR);
}
#endif
