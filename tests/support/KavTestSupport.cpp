// tests/support/KavTestSupport.cpp
#include "KavTestSupport.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
// One set of names for the descriptor calls, which the Windows runtime spells with a leading
// underscore.
#define kavDup _dup
#define kavDup2 _dup2
#define kavClose _close
#define kavGetPid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#define kavDup dup
#define kavDup2 dup2
#define kavClose close
#define kavGetPid getpid
#endif

namespace kavtest {

// Arms the allocator's test hook for the life of the object; -1 switches it off again. The hook is
// shared, so a second object would replace the count of the first.
FailNthAllocation::FailNthAllocation(int64_t n) { kav_mem_test_fail_nth(n); }
FailNthAllocation::~FailNthAllocation() { kav_mem_test_fail_nth(-1); }
bool FailNthAllocation::fired() const { return disarmed_ ? firedAtDisarm_ : kav_mem_test_fail_fired(); }
bool FailNthAllocation::disarm() {
    if (!disarmed_) {
        // The answer is read before the hook is switched off and kept, so fired() and later calls
        // of disarm() no longer depend on the hook's state.
        firedAtDisarm_ = kav_mem_test_fail_fired();
        disarmed_ = true;
        kav_mem_test_fail_nth(-1);
    }
    return firedAtDisarm_;
}

std::string sourcePath(const std::string &relative) { return std::string(KAV_TEST_SOURCE_DIR) + "/" + relative; }

std::string sharedDataPath(const std::string &relative) {
    return std::string(KAV_TEST_SHARED_DIR) + "/" + relative;
}

bool sharedDataAvailable() {
    std::error_code ec;
    // The error_code form makes a missing directory a plain false instead of an exception.
    return std::filesystem::is_directory(std::filesystem::path(KAV_TEST_SHARED_DIR), ec);
}

// In one read of the file's size: a byte-wise copy through stream iterators
// costs seconds per conformance stream in an unoptimised sanitizer build.
bool readFile(const std::string &path, std::vector<uint8_t> *out) {
    // Opening at the end makes tellg give the file's size; it gives -1 on failure, which the check
    // below catches.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out->resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(out->data()), size);
    // A read that ends short sets the stream's fail bit, so a file that shrank meanwhile gives
    // false. An empty file gives true and no bytes.
    return static_cast<bool>(in);
}

// An empty file gives true and an empty string; the bridge's wait for a status file tells the two
// cases apart by testing for both.
bool readFile(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

bool readTable(const std::string &path, std::vector<std::vector<std::string>> *rows) {
    std::string text;
    if (!readFile(path, &text)) return false;
    rows->clear();
    std::istringstream in(text);
    bool header = true;
    for (std::string line; std::getline(in, line);) {
        // Empty lines and # lines do not count, so the header is the first line left after them,
        // even below a block of comments.
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream l(line);
        // "a\t\tb" gives three fields with an empty one in the middle, but "a\t" gives only "a",
        // as getline reports no field after a last tab.
        for (std::string f; std::getline(l, f, '\t');) fields.push_back(f);
        rows->push_back(std::move(fields));
    }
    return true;
}

bool writeFile(const std::string &path, const void *data, size_t len) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(len));
    return static_cast<bool>(out);
}

#if defined(_WIN32)
namespace {
// Under wine the host's tools are run by tools/tool-bridge.py, which
// tools/wine-run starts beside the program and names in KAV_TOOL_BRIDGE.
const char *toolBridge() {
    const char *dir = std::getenv("KAV_TOOL_BRIDGE");
    return dir != nullptr && *dir != '\0' ? dir : nullptr;
}
// Together with the process id it gives each request, and each new attempt, file names of its own.
std::atomic<uint64_t> g_bridgeRequests{0};
}  // namespace

bool canRunTools() { return toolBridge() != nullptr; }

namespace {
// One request through the bridge. The status text is the tool's exit code, or
// a negative one when a signal ended it; when the bridge never answered it is
// empty and `why` says which step of the exchange failed.
bool bridgeRequest(const char *dir, const std::string &command, const std::string &input, std::string *output,
                   std::string *status, std::string *why) {
    const std::string base =
        std::string(dir) + "/" + std::to_string(kavGetPid()) + "-" + std::to_string(g_bridgeRequests++);
    std::error_code ec;
    status->clear();
    if (!writeFile(base + ".in", input.data(), input.size())) {
        *why = "writing " + base + ".in: " + std::strerror(errno);
        return false;
    }
    if (!writeFile(base + ".cmd.tmp", command.data(), command.size())) {
        *why = "writing " + base + ".cmd.tmp: " + std::strerror(errno);
        return false;
    }
    // The command appears under its final name only when it is complete and its input is already
    // there, so the bridge cannot pick up half a request.
    std::filesystem::rename(base + ".cmd.tmp", base + ".cmd", ec);
    if (ec) {
        *why = "renaming " + base + ".cmd.tmp: " + ec.message();
        return false;
    }
    // A tool that never ends (a server nobody reached) must not hang the suite.
    // The status file is renamed into place whole, so an empty one is taken
    // for one still on its way rather than for an answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!readFile(base + ".status", status) || status->empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // An empty status tells runCommand that the bridge gave no answer, which makes it try
            // again.
            status->clear();
            *why = "no answer in 10 minutes";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string out;
    readFile(base + ".out", &out);
    for (const char *suffix : {".in", ".run", ".out", ".status"}) std::filesystem::remove(base + suffix, ec);
    // The output is handed over for a failed tool as well, so that a caller can look at what it
    // printed.
    if (output) *output = std::move(out);
    return *status == "0";
}
}  // namespace

bool runCommand(const std::string &command, const std::string &input, std::string *output) {
    const char *dir = toolBridge();
    if (dir == nullptr) return false;
    // A request the bridge never saw, or a host tool killed by a signal, failed
    // for the machine, not for the input: each is tried again (a loaded
    // builder's file system or memory must not fail an oracle check). A tool's
    // own exit code is its answer.
    std::string status;
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        why.clear();
        if (bridgeRequest(dir, command, input, output, &status, &why)) return true;
        // A status of "-9" (ended by signal 9) or an empty one is tried again, after 200 ms and
        // then 400 ms. A status of "1" is the tool's own answer and ends the loop at once.
        const bool machine = status.empty() || status[0] == '-';
        if (!machine) break;
        std::fprintf(stderr, "host tool request %d failed (%s): %.300s\n", attempt + 1,
                     why.empty() ? ("status " + status).c_str() : why.c_str(), command.c_str());
    }
    std::fprintf(stderr, "host tool failed (status '%s'%s%s): %.300s\n", status.c_str(), why.empty() ? "" : ", ",
                 why.c_str(), command.c_str());
    return false;
}
#else
bool canRunTools() { return true; }

bool runCommand(const std::string &command, const std::string &input, std::string *output) {
    TempDir dir;
    const std::string inPath = dir.file("stdin");
    if (!writeFile(inPath, input.data(), input.size())) return false;
    // The brackets make the input go to the command as a whole, even when it is a pipeline or a
    // list. It comes from a file because popen gives a pipe in one direction only.
    const std::string full = "(" + command + ") < '" + inPath + "'";
    FILE *p = popen(full.c_str(), "r");
    if (p == nullptr) return false;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (output) *output = std::move(out);
    // Only a normal exit with code 0 counts; a signal or a failed pclose gives false, though the
    // output is already handed over.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// The script goes into a file of its own, which leaves standard input free for the data.
bool runPython(const std::string &script, const std::string &input, std::string *output) {
    if (!canRunTools()) return false;
    TempDir dir;
    const std::string scriptPath = dir.file("script.py");
    if (!writeFile(scriptPath, script.data(), script.size())) return false;
    return runCommand("python3 '" + scriptPath + "'", input, output);
}

std::string oracleText(const std::string &name) {
    std::string text;
    // An empty file counts as missing. The failure is recorded without stopping the test, which
    // goes on with an empty text.
    if (!readFile(std::string(KAV_TEST_ORACLE_DIR) + "/" + name + ".txt", &text) || text.empty()) {
        ADD_FAILURE() << "oracle file " << name << " is missing: the build makes it with tools/oracles/make_oracles.py";
        text.clear();
    }
    return text;
}

std::vector<std::vector<std::string>> oracleCases(const std::string &name, size_t fields, size_t minCases) {
    std::vector<std::vector<std::string>> cases;
    std::istringstream lines(oracleText(name));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        size_t at = 0;
        // Each single space separates, so two in a row give an empty field between them; the rest
        // after the last space is the final field.
        for (size_t sp; (sp = line.find(' ', at)) != std::string::npos; at = sp + 1) f.push_back(line.substr(at, sp - at));
        f.push_back(line.substr(at));
        // A line with the wrong number of fields is reported and left out, so callers can index
        // the fields of each returned case without checking.
        if (f.size() != fields) {
            ADD_FAILURE() << "oracle " << name << ": " << f.size() << " fields instead of " << fields << " in " << line.substr(0, 80);
            continue;
        }
        cases.push_back(std::move(f));
    }
    if (cases.size() < minCases) ADD_FAILURE() << "oracle " << name << ": " << cases.size() << " cases, " << minCases << " expected";
    return cases;
}

std::string oracleBytes(const std::string &field) {
    // A lone dash stands for no bytes.
    if (field == "-") return {};
    const std::vector<uint8_t> bytes = unhex(field);
    return {bytes.begin(), bytes.end()};
}

namespace {
std::atomic<unsigned> g_tempCounter{0};
}

TempDir::TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::string name = "kavtest-" + std::to_string(kavGetPid()) + "-" + std::to_string(g_tempCounter++);
        std::error_code ec;
        // create_directory gives false when the name is already there, perhaps left by an earlier
        // process with the same id; the next number is tried then.
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = base / name;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return (path_ / name).string(); }

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    static std::atomic<unsigned> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("kavcapture-" + std::to_string(kavGetPid()) + "-" + std::to_string(counter++)))
                .string();
    // Text still buffered belongs to the old target and must go out before the descriptor is
    // switched.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) return;
    saved_ = kavDup(fd_);
    // From here on fd_ refers to the file as well, so closing f below does not end the capture.
    // The saved duplicate is what restore() puts back.
    kavDup2(fileno(f), fd_);
    std::fclose(f);
}

CaptureFd::~CaptureFd() {
    // The descriptor lets go of the file before it is removed, as Windows refuses to remove an
    // open one.
    restore();
    std::remove(path_.c_str());
}

void CaptureFd::restore() {
    if (saved_ < 0) return;
    // Flushing first sends the last captured text to the file and not to the restored target.
    // Setting saved_ to -1 at the end makes a second call do nothing.
    std::fflush(stdout);
    std::fflush(stderr);
    kavDup2(saved_, fd_);
    kavClose(saved_);
    saved_ = -1;
}

std::string CaptureFd::text() {
    // The capture may still be running, so buffered text is pushed into the file before it is read
    // from the start.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string s;
    readFile(path_, &s);
    return s;
}

// This is SplitMix64: a counter with a fixed step whose value is then mixed. The same starting
// state gives the same sequence on each platform, so a failing random test can be repeated.
uint64_t Rng::next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The result lies in 0 to bound - 1; a bound of 0 gives 0 without drawing a number or dividing by
// zero.
uint64_t Rng::below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

void Rng::fill(void *dst, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (len >= 8) {
        const uint64_t v = next();
        std::memcpy(p, &v, 8);
        p += 8;
        len -= 8;
    }
    // A remainder still uses up one whole number: 11 bytes take two draws. Filling 4 bytes twice
    // therefore gives other bytes than filling 8 at once.
    if (len) {
        const uint64_t v = next();
        std::memcpy(p, &v, len);
    }
}

// Takes over the text and frees it with the library's allocator, so the caller must not use the
// pointer again; null gives an empty string.
std::string takeText(char *text) {
    std::string s = text != nullptr ? text : "";
    kav_mem_free(text);
    return s;
}

std::vector<uint8_t> unhex(const std::string &hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    // An odd number of digits gets a leading zero: "abc" becomes the bytes 0a and bc.
    const std::string h = hex.size() % 2 ? "0" + hex : hex;
    out.reserve(h.size() / 2);
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(digit(h[i]) * 16 + digit(h[i + 1])));
    return out;
}

std::string hexOf(const void *data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::string h;
    h.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        // High half first, in lower case: the byte 79 gives "4f".
        h.push_back(digits[p[i] >> 4]);
        h.push_back(digits[p[i] & 15]);
    }
    return h;
}

const char *useDecimalCommaLocale(int category) {
    static const char *const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "de-DE",
                                        "fr_FR.UTF-8"};
    for (const char *n : names) {
        // A system may accept a name and still use a point, so the separator itself is checked. It
        // follows LC_NUMERIC, so the category must be that one or LC_ALL. On success the locale
        // stays set and the caller has to put it back.
        if (std::setlocale(category, n) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            return n;
        }
    }
    // An accepted name without a comma may still be in force here, so the locale is set to "C"
    // before null tells the caller that none was found.
    std::setlocale(category, "C");
    return nullptr;
}

}  // namespace kavtest
