/*
 * Checks file streams on real files in temporary folders: open modes, seeking, whole-file helpers
 * and the durable write. The durable tests share one idea: the target must hold a complete old or
 * new version whatever happens, be it parallel saves, a failed folder flush or a killed process.
 * They use contents whose length or letter gives a mixture away, then read the file back through a
 * helper independent of the stream. Platform-specific tests cover permissions, links and the two
 * ways of running a writer that gets killed.
 */
#include "kavCCoreLib/io/KavCFileStream.h"

#include "kavCCoreLib/io/KavCFilePlatform_internal.h"
#include "kavCCoreLib/io/KavCFileSystem.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Owns one stream for a scope. The destructor closes before it deletes, which also suits tests
// that closed the stream themselves, since closing twice returns KAV_OK. Leaving the scope
// therefore ends the use of the file before the next block opens it.
struct FileStream {
    void *s = KavCFileStream_create(nullptr);
    ~FileStream() {
        KavCFileStream_close(s);
        KavCFileStream_delete(&s);
    }
};

std::string slurp(const std::string &path) {
    std::string s;
    // The marker keeps a file that cannot be read apart from an empty one, which gives "".
    return kavtest::readFile(path, &s) ? s : std::string("<missing>");
}

}  // namespace

TEST(KavCFileStream, OpenModes) {
    kavtest::TempDir dir;
    const std::string path = dir.file("modes.bin");
    {
        FileStream f;
        EXPECT_EQ(KavCFileStream_isOpen(f.s), KAV_IO_OPEN_ERR);
        EXPECT_EQ(KavCFileStream_open(f.s, nullptr, KAV_STREAM_MODE_READ), KAV_PARAM_ERR);
        // WRITE alone does not create a file, so the READ attempt after it still finds nothing and
        // leaves ENOENT as the stream's error.
        EXPECT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_WRITE), KAV_IO_OPEN_ERR);
        EXPECT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_READ), KAV_IO_OPEN_ERR);
        EXPECT_EQ(KavCFileStream_error(f.s), ENOENT);
        ASSERT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_WRITE | KAV_STREAM_MODE_CREATE), KAV_OK);
        EXPECT_EQ(KavCStream_write(f.s, "hello", 5), 5);
        EXPECT_EQ(KavCStream_tell(f.s), 5);
        EXPECT_EQ(KavCStream_close(f.s), KAV_OK);
        EXPECT_EQ(KavCFileStream_close(f.s), KAV_OK);  // closing a closed stream
    }
    {
        FileStream f;
        // APPEND moves the position to the end even for reading: 5, the length of "hello".
        ASSERT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_READ | KAV_STREAM_MODE_APPEND), KAV_OK);
        EXPECT_EQ(KavCStream_tell(f.s), 5);
    }
    {
        FileStream f;
        ASSERT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_WRITE | KAV_STREAM_MODE_APPEND), KAV_OK);
        EXPECT_EQ(KavCStream_write(f.s, " world", 6), 6);
    }
    EXPECT_EQ(slurp(path), "hello world");
    {
        FileStream f;
        ASSERT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_READ), KAV_OK);
        char buf[32] = {};
        EXPECT_EQ(KavCStream_seek(f.s, 6, 0), KAV_OK);
        // A read may return less than asked: from offset 6 of 11 bytes only 5 remain. The zeroed
        // buffer supplies the terminator that the string comparison needs. The next read returns
        // 0, which means the end and not an error.
        EXPECT_EQ(KavCStream_read(f.s, buf, 32), 5);
        EXPECT_STREQ(buf, "world");
        EXPECT_EQ(KavCStream_read(f.s, buf, 32), 0);
        // The origins used here are 0 for the start and 2 for the end; 3 is refused. The seek by
        // -3 from the end of 11 bytes then gives 8.
        EXPECT_EQ(KavCFileStream_seek(f.s, 0, 3), KAV_IO_SEEK_ERR);
        EXPECT_EQ(KavCStream_seek(f.s, -3, 2), KAV_OK);
        EXPECT_EQ(KavCStream_tell(f.s), 8);
        int64_t size = 0;
        EXPECT_EQ(KavCStream_getSize(f.s, &size), KAV_OK);
        EXPECT_EQ(size, 11);
        EXPECT_EQ(KavCStream_write(f.s, "x", 1), -1);  // opened for reading only
        EXPECT_NE(KavCFileStream_error(f.s), 0);
    }
    {
        FileStream f;
        // CREATE without READ opens a stream that cannot be read, so the read gives -1 where an
        // end of file would give 0.
        ASSERT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_CREATE), KAV_OK);
        char buf[4];
        EXPECT_EQ(KavCStream_read(f.s, buf, 4), -1);  // a read error, not the end
        EXPECT_EQ(KavCStream_set_prop_int64(f.s, KAV_STREAM_PROP_SYNC, 1), KAV_OK);
        EXPECT_EQ(KavCStream_set_prop_int64(f.s, KAV_STREAM_PROP_LEVEL, 1), KAV_ERR);
        EXPECT_EQ(KavCStream_get_prop_int64(f.s, KAV_STREAM_PROP_TOTAL_IN, nullptr), KAV_PARAM_ERR);
    }
    EXPECT_EQ(KavCFileStream_sync(nullptr), KAV_PARAM_ERR);
    FileStream closed;
    EXPECT_EQ(KavCFileStream_sync(closed.s), KAV_PARAM_ERR);
    EXPECT_EQ(KavCFileStream_get_interface(), &KavCFileStream_vtbl);
}

TEST(KavCFileStream, SeeksPastFourGigabytes) {
    kavtest::TempDir dir;
    const std::string path = dir.file("sparse.bin");
    FileStream f;
    ASSERT_EQ(KavCFileStream_open(f.s, path.c_str(), KAV_STREAM_MODE_CREATE), KAV_OK);
    // 5 * 2^30 + 123 = 5368709243, above the 4294967296 that 32 bits can count. The 64-bit literal
    // matters, as a plain int would overflow in the shift. Nothing is written, so the test needs
    // no disk space of that size.
    const int64_t beyond = (int64_t{5} << 30) + 123;
    ASSERT_EQ(KavCStream_seek(f.s, beyond, 0), KAV_OK);
    EXPECT_EQ(KavCStream_tell(f.s), beyond);
}

TEST(KavCFileStream, WholeFileHelpers) {
    kavtest::TempDir dir;
    const std::string path = dir.file("whole.txt");
    const std::string text = "line one\nline two\n";
    ASSERT_EQ(KavCFileStream_writeFile(path.c_str(), text.data(), static_cast<int32_t>(text.size())), KAV_OK);
    void *buf = nullptr;
    int32_t n = 0;
    // The helper allocates the buffer and the caller releases it with kav_mem_free. The length
    // leaves out the closing zero byte, so text can be used as a C string while binary content
    // still has its exact size.
    ASSERT_EQ(KavCFileStream_readFile(path.c_str(), &buf, &n), KAV_OK);
    EXPECT_EQ(std::string(static_cast<char *>(buf)), text);  // zero byte behind the content
    EXPECT_EQ(n, static_cast<int32_t>(text.size()));
    kav_mem_free(buf);
    EXPECT_EQ(KavCFileStream_readFile(dir.file("missing").c_str(), &buf, &n), KAV_IO_OPEN_ERR);
    EXPECT_EQ(KavCFileStream_readFile(nullptr, &buf, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCFileStream_writeFile(path.c_str(), nullptr, 3), KAV_PARAM_ERR);
    EXPECT_EQ(KavCFileStream_writeFile(dir.file("no/such/dir").c_str(), "x", 1), KAV_IO_OPEN_ERR);
    // Null data is accepted only together with length 0, and then empties the existing file; null
    // with length 3 was refused above.
    ASSERT_EQ(KavCFileStream_writeFile(path.c_str(), nullptr, 0), KAV_OK);
    EXPECT_EQ(slurp(path), "");
}

TEST(KavCFileStream, DurableWrite) {
    kavtest::TempDir dir;
    const std::string path = dir.file("config.yaml");
    // The target does not exist yet, so this covers creation; the two saves below cover
    // replacement, the second with longer content.
    ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), nullptr, 0), KAV_OK);
    EXPECT_EQ(slurp(path), "");
    const std::string v1 = "version: 1\n", v2 = "version: 2, longer\n";
    ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), v1.data(), static_cast<int32_t>(v1.size())), KAV_OK);
    ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), v2.data(), static_cast<int32_t>(v2.size())), KAV_OK);
    EXPECT_EQ(slurp(path), v2);
    EXPECT_EQ(KavCFileStream_writeFileDurable(dir.file("missing/x").c_str(), "x", 1), KAV_IO_OPEN_ERR);
    EXPECT_EQ(KavCFileStream_writeFileDurable(nullptr, "x", 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCFileStream_writeFileDurable(path.c_str(), nullptr, 1), KAV_PARAM_ERR);
    // A replace that the system refuses (the target is a folder) is reported
    // and takes its temporary file with it; the folder stays as it was.
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string kept = folder + "/kept";
    ASSERT_EQ(KavCFileStream_writeFile(kept.c_str(), "k", 1), KAV_OK);
    EXPECT_EQ(KavCFileStream_writeFileDurable(folder.c_str(), v1.data(), static_cast<int32_t>(v1.size())),
              KAV_IO_OPEN_ERR);
    EXPECT_EQ(slurp(kept), "k");
    std::filesystem::remove_all(folder);
    // Nothing but the target is left in the folder.
    int entries = 0;
    // The folder used for the refused replace is already gone, so the count must be 1:
    // config.yaml. A leftover temporary file would raise it.
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // A name too long for the temporary name is refused, not cut.
    const std::string longName(1100, 'n');
    EXPECT_EQ(KavCFileStream_writeFileDurable(longName.c_str(), "x", 1), KAV_IO_OPEN_ERR);
}

// Saves of one path from several threads at once: every save succeeds and
// the file always holds one whole version (each temporary is its own).
TEST(KavCFileStream, DurableWritesFromManyThreads) {
    kavtest::TempDir dir;
    const std::string path = dir.file("shared.cfg");
    // 6 threads with 40 saves each make 240 replacements of one path.
    constexpr int kThreads = 6, kEach = 40;
    constexpr size_t kSize = 40000;
    std::atomic<int> failed{0}, torn{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value because the loop changes it while the threads run. Each thread writes
        // its own letter, so a file with two different letters would mix two saves.
        writers.emplace_back([&, t] {
            const std::string v(kSize, static_cast<char>('a' + t));
            for (int i = 0; i < kEach; ++i)
                if (KavCFileStream_writeFileDurable(path.c_str(), v.data(), static_cast<int32_t>(v.size())) != KAV_OK)
                    ++failed;
        });
    }
#ifndef _WIN32
    // Windows refuses to replace a file another handle holds open, so only
    // here does a reader run beside the writers.
    std::thread reader([&] {
        while (writing) {
            std::string now;
            // The reader can start before the first save has put a file in place, so a failed read
            // is not counted as torn.
            if (!kavtest::readFile(path, &now)) continue;
            // The size is tested first, so now[0] is looked at only in a full-length string. A
            // whole version consists of that one letter throughout.
            if (now.size() != kSize || now.find_first_not_of(now[0]) != std::string::npos) ++torn;
        }
    });
#endif
    for (std::thread &w : writers) w.join();
    // Cleared only after the writers have ended, so the reader runs beside them the whole time. It
    // must come before the reader's join, since the reader loops until it sees the change.
    writing = false;
#ifndef _WIN32
    reader.join();
#endif
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    const std::string last = slurp(path);
    ASSERT_EQ(last.size(), kSize);
    EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no temporary left behind
}

#ifndef _WIN32
// A save keeps the file's permission bits, whatever the process's umask
// would give a new file.
TEST(KavCFileStream, DurableWriteKeepsPermissions) {
    // Under this mask a file created with 0666 would get 0644. None of the modes tried below is
    // 0644, so a save that just took the default would show. The mask belongs to the whole process
    // and is put back at the end.
    const mode_t oldMask = umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0751}, mode_t{0604}}) {
        SCOPED_TRACE(mode);
        kavtest::TempDir dir;
        const std::string path = dir.file("private.cfg");
        // The file must exist with its own bits before the save, as there would be nothing to keep
        // otherwise.
        ASSERT_TRUE(kavtest::writeFile(path, "old", 3));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), "new", 3), KAV_OK);
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // 07777 cuts off the file type bits that st_mode also carries, leaving the permission bits
        // and the set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(slurp(path), "new");
    }
    umask(oldMask);
}

// A link planted where a temporary might be created is never written
// through: the file it points at stays as it was.
TEST(KavCFileStream, DurableWriteIgnoresPlantedLinks) {
    kavtest::TempDir dir;
    const std::string path = dir.file("app.cfg"), victim = dir.file("victim");
    ASSERT_TRUE(kavtest::writeFile(victim, "precious", 8));
    const std::string planted = path + ".tmp" + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), "payload", 7), KAV_OK);
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(slurp(path), "payload");
    // The exclusive create itself refuses a link at its name.
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Cleared first so that EEXIST can only come from the call below, not from an earlier one.
    errno = 0;
    EXPECT_EQ(kav::file::createExclusive(link.c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(victim), "precious");
}

// A folder that cannot be flushed after the rename is reported: the save
// is not known to survive a crash.
TEST(KavCFileStream, DurableWriteReportsAFailedFolderSync) {
    kavtest::TempDir dir;
    const std::string path = dir.file("app.cfg");
    // Replaces the folder flush for the whole process with one that fails with EIO. The earlier
    // function is kept and restored before the checks, so the last save in this test runs with it
    // again.
    const kav::file::SyncFolderFn previous = kav::file::setSyncFolderForTest([](int) {
        errno = EIO;
        return -1;
    });
    const int32_t st = KavCFileStream_writeFileDurable(path.c_str(), "v", 1);
    kav::file::setSyncFolderForTest(previous);
    EXPECT_EQ(st, KAV_IO_SYNC_ERR);
    // The flush comes after the rename, so the new content is already visible although the save
    // returned an error. A caller must not read KAV_IO_SYNC_ERR as "the old version is still
    // there".
    EXPECT_EQ(slurp(path), "v");
    EXPECT_EQ(KavCFileStream_writeFileDurable(path.c_str(), "w", 1), KAV_OK);
}
#endif

#ifndef _WIN32
// The writer is killed at random moments while it replaces a file over and
// over; the file must always hold one whole version.
TEST(KavCFileStream, DurableWriteSurvivesAKilledWriter) {
    kavtest::TempDir dir;
    const std::string path = dir.file("state.bin");
    // Different letters and lengths make a mixed or cut file equal to neither string.
    const std::string a(300000, 'a'), b(200000, 'b');
    ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), a.data(), static_cast<int32_t>(a.size())), KAV_OK);
    kavtest::Rng rng(5);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child never returns into the test framework or runs the
            // destructor of dir, which would delete the folder the parent still uses.
            for (int i = 0;; ++i) {
                const std::string &v = i % 2 == 0 ? b : a;
                KavCFileStream_writeFileDurable(path.c_str(), v.data(), static_cast<int32_t>(v.size()));
            }
        }
        // Waits at least 500 microseconds plus a random share of 20 milliseconds, so the kill hits
        // different stages of a save from round to round.
        usleep(static_cast<useconds_t>(500 + rng.below(20000)));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting until the child is gone also guarantees that nobody writes while the file is
        // read below, and leaves no zombie process behind.
        waitpid(child, &status, 0);
        const std::string now = slurp(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}
#endif

#ifdef _WIN32
// Run as a child process by the test below: replaces the file over and over
// until it is terminated.
TEST(KavCFileStream, DurableWriterChild) {
    // Without the variable this is an ordinary run of the whole suite, where the endless loop
    // below would hang, so the test skips itself.
    const char *target = std::getenv("KAV_DURABLE_CHILD");
    if (target == nullptr) GTEST_SKIP() << "started by DurableWriteSurvivesAKilledWriter";
    const std::string a(300000, 'a'), b(200000, 'b');
    const std::string ready = std::string(target) + ".ready";
    for (int i = 0;; ++i) {
        const std::string &v = i % 2 == 0 ? b : a;
        KavCFileStream_writeFileDurable(target, v.data(), static_cast<int32_t>(v.size()));
        // The marker appears only after the first full save, which tells the parent that the loop
        // is running and the kill can be timed from there.
        if (i == 0) KavCFileStream_writeFile(ready.c_str(), "1", 1);
    }
}

TEST(KavCFileStream, DurableWriteSurvivesAKilledWriter) {
    kavtest::TempDir dir;
    const std::string path = dir.file("state.bin");
    const std::string a(300000, 'a'), b(200000, 'b');
    ASSERT_EQ(KavCFileStream_writeFileDurable(path.c_str(), a.data(), static_cast<int32_t>(a.size())), KAV_OK);
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    // The quotes keep a program path with spaces in one piece. The filter limits the child to the
    // writer test, so it does not run this test again and start children of its own.
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=KavCFileStream.DurableWriterChild";
    // CreateProcessW is given no environment block below, so the child inherits this variable from
    // the parent.
    ASSERT_TRUE(SetEnvironmentVariableA("KAV_DURABLE_CHILD", path.c_str()));
    kavtest::Rng rng(5);
    for (int round = 0; round < 6; ++round) {
        // Removes the marker of the round before; otherwise the wait below would end before the
        // new child has saved anything.
        std::remove((path + ".ready").c_str());
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may change the command line buffer it is given, so each round passes a
        // fresh copy.
        std::wstring line = cmd;
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Polls for at most 3000 * 5 ms, about 15 seconds plus the time of the reads, and stops as
        // soon as the marker can be read.
        for (int wait = 0; wait < 3000; ++wait) {
            std::string ready;
            if (kavtest::readFile(path + ".ready", &ready)) break;
            Sleep(5);
        }
        Sleep(static_cast<DWORD>(rng.below(40)));
        TerminateProcess(pi.hProcess, 9);
        // TerminateProcess only starts the termination. Waiting on the handle makes sure the child
        // no longer touches the file when it is read.
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        const std::string now = slurp(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // Processes started later from this one would otherwise inherit the variable too.
    SetEnvironmentVariableA("KAV_DURABLE_CHILD", nullptr);
}
#endif
