// tests/support/KavTestSupport.h
#pragma once
// Helpers shared by the test programs: where the data is, temporary folders,
// running stock tools as oracles (host only), capturing a descriptor.
#include <gtest/gtest.h>

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kavtest {

// A file of the source tree (tests/data/... and the like).
std::string sourcePath(const std::string &relative);

// The shared public test material beside the checkout; tests that use it
// skip when it is absent.
std::string sharedDataPath(const std::string &relative);
bool sharedDataAvailable();

bool readFile(const std::string &path, std::vector<uint8_t> *out);
bool readFile(const std::string &path, std::string *out);
// The rows of a tab-separated table file, each split at its tabs: empty
// lines, comment lines ('#') and the header (the first other line) are left
// out. False when the file cannot be read.
bool readTable(const std::string &path, std::vector<std::vector<std::string>> *rows);
bool writeFile(const std::string &path, const void *data, size_t len);

// True where stock tools (python3, openssl, ffmpeg) may run: on the host,
// and in the Windows programs that tools/wine-run starts with its bridge to
// the host's tools (tools/tool-bridge.py; commands and their files are then
// the host's, Windows paths in a command translated).
bool canRunTools();
// Runs a shell command with `input` on its standard input and collects its
// standard output. False when it could not run or exited non-zero.
bool runCommand(const std::string &command, const std::string &input, std::string *output);
// python3 with a script given inline.
bool runPython(const std::string &script, const std::string &input, std::string *output);

// The cases of an oracle file made at build time by tools/oracles/make_oracles.py
// (python3 and openssl on the build host, so that the Windows programs, which
// cannot start them under wine, check against the same answers): one case a
// line, its fields split at spaces. A missing file, fewer than `minCases`
// cases or a case without exactly `fields` fields fails the calling test
// (ADD_FAILURE); only the well-formed cases are given.
std::vector<std::vector<std::string>> oracleCases(const std::string &name, size_t fields, size_t minCases = 1);
// The same file as one text.
std::string oracleText(const std::string &name);
// The bytes of an oracle field: hexadecimal, "-" for none.
std::string oracleBytes(const std::string &field);

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const;

private:
    std::filesystem::path path_;
};

// Redirects a descriptor (1 or 2) into a file for the scope; text() returns
// what was written so far (the C streams are flushed first).
class CaptureFd {
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    CaptureFd(const CaptureFd &) = delete;
    CaptureFd &operator=(const CaptureFd &) = delete;
    std::string text();

private:
    void restore();
    int fd_;
    int saved_ = -1;
    std::string path_;
};

// Deterministic pseudo-random numbers for randomized tests (splitmix64).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    uint64_t below(uint64_t bound);  // 0 when bound is 0
    void fill(void *dst, size_t len);

private:
    uint64_t state_;
};

// A text the library handed over (to be freed with kav_mem_free) as a
// std::string, freed; "" for null.
std::string takeText(char *text);

// A document read by a tree parser of the shape
// parse(text, length, &root, errbuf, errbufSize) -> status; the tree is freed
// at the end of the scope.
template <class Node, kav_c_status_t (*Parse)(const char *, size_t, Node **, char *, size_t),
          void (*Free)(Node *)>
struct ParsedDoc {
    Node *root = nullptr;
    kav_c_status_t status = KAV_OK;
    std::string error;
    explicit ParsedDoc(const std::string &text) {
        char buf[256];
        status = Parse(text.data(), text.size(), &root, buf, sizeof buf);
        error = buf;
    }
    ~ParsedDoc() { Free(root); }
    ParsedDoc(const ParsedDoc &) = delete;
    ParsedDoc &operator=(const ParsedDoc &) = delete;
};

// Makes the allocation `n` requests from now (0 = the next) fail, for the
// scope; fired() tells whether it happened, i.e. whether the code under test
// made that many requests. Loop n upward until it no longer fires:
//   for (int n = 0;; ++n) {
//       kavtest::FailNthAllocation fail(n);
//       kav_c_status_t st = parse(...);
//       if (!fail.fired()) { ASSERT_EQ(st, KAV_OK); ...; break; }
//       EXPECT_EQ(st, KAV_MEM_ERR); ... nothing half-built ...
//   }
class FailNthAllocation {
public:
    explicit FailNthAllocation(int64_t n);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation &) = delete;
    FailNthAllocation &operator=(const FailNthAllocation &) = delete;
    bool fired() const;
    // Stops failing (later requests of the scope succeed) and tells whether
    // the failure happened; fired() keeps answering that afterwards.
    bool disarm();

private:
    bool disarmed_ = false;
    bool firedAtDisarm_ = false;
};

// The loop above as a function: runs attempt(fail) with the nth allocation
// failing for n = 0, 1, ... until a run makes fewer requests than n + 1 (the
// attempt then checks the success path). Returns the number of runs that
// had an allocation fail. The attempt calls fail.disarm() right after the
// call under test, so that its checks allocate freely:
//   kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
//       Thing *t = parse(...);
//       if (!fail.disarm()) { ...success checks...; return; }
//       EXPECT_EQ(t, nullptr);
//   });
template <class Attempt>
int64_t forEachAllocationFailure(Attempt attempt, int64_t limit = 200000) {
    for (int64_t n = 0; n < limit; ++n) {
        FailNthAllocation fail(n);
        attempt(fail);
        if (!fail.fired()) return n;
    }
    return limit;
}

// The allocation-failure loops of a tree format whose parse is
// parse(text, length, &root, errbuf, errbufSize) -> status and whose writer is
// stringify(root, style, &text) -> status: with the nth allocation failing,
// parsing `doc` and writing its tree in either style answer KAV_MEM_ERR and
// hand out nothing; without a failure they give the full result. The result
// of a parse is compared in the style `compareStyle`.
template <class Node, kav_c_status_t (*Parse)(const char *, size_t, Node **, char *, size_t),
          kav_c_status_t (*Stringify)(const Node *, bool, char **), void (*Free)(Node *)>
void expectParseAndStringifyAllOrNothing(const std::string &doc, bool compareStyle) {
    const auto written = [](const Node *root, bool style) {
        char *text = nullptr;
        if (Stringify(root, style, &text) != KAV_OK) return std::string("<failed>");
        return takeText(text);
    };
    Node *ref = nullptr;
    ASSERT_EQ(Parse(doc.data(), doc.size(), &ref, nullptr, 0), KAV_OK);
    const std::string expected = written(ref, compareStyle);
    EXPECT_GT(forEachAllocationFailure([&](FailNthAllocation &fail) {
        Node *root = nullptr;
        char err[128] = "unchanged";
        const kav_c_status_t st = Parse(doc.data(), doc.size(), &root, err, sizeof err);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(written(root, compareStyle), expected);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR) << err;
            EXPECT_EQ(root, nullptr);
        }
        Free(root);
    }), 10);
    for (const bool style : {false, true}) {
        SCOPED_TRACE(style ? "style true" : "style false");
        const std::string full = written(ref, style);
        forEachAllocationFailure([&](FailNthAllocation &fail) {
            char *text = nullptr;
            const kav_c_status_t st = Stringify(ref, style, &text);
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_EQ(takeText(text), full);
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(text, nullptr);
                kav_mem_free(text);
            }
        });
    }
    Free(ref);
}

// How long a test waits for something another thread, a process or the
// machine is to do: generous, since wine and the sanitizers on a loaded
// two-core machine are slow. A test that fails at this bound has found a
// thing that never happened, not a slow one.
inline constexpr std::chrono::seconds kGenerousWait{60};

// Waits until done() holds, calling step() between looks (by default a
// millisecond's sleep; a GUI test passes a loop step); false when `bound`
// passed first. A test waits for the event it needs, never for a fixed time.
template <class Done, class Step>
bool waitFor(Done done, Step step, std::chrono::milliseconds bound = kGenerousWait) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        step();
    }
    return true;
}
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds bound = kGenerousWait) {
    return waitFor(done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, bound);
}

// Lower-case hexadecimal of bytes, for messages and for feeding stock tools.
std::string hexOf(const void *data, size_t len);
inline std::string hexOf(const std::string &s) { return hexOf(s.data(), s.size()); }
// The bytes of hexadecimal text in either case; an odd count of digits reads
// as if a 0 led it.
std::vector<uint8_t> unhex(const std::string &hex);
// The bytes of a text as they stand.
inline std::vector<uint8_t> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

// Switches `category` of the C locale to an installed one that writes numbers
// with a decimal comma; its name, or null (the locale then is "C" again).
// Callers set "C" back when done.
const char *useDecimalCommaLocale(int category);

}  // namespace kavtest
