// The CTR_DRBG against an independent implementation (python3 over the
// openssl command's AES), its reseeding and request splitting, the entropy
// source and the process-wide generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/KavCRandom_internal.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using kavcrypto::toHex;

namespace {

std::atomic<int> g_reads{0};
std::atomic<size_t> g_lastLen{0};
std::atomic<bool> g_fail{false};

kav_c_status_t countingSource(uint8_t *out, size_t len) {
    g_reads++;
    g_lastLen = len;
    if (g_fail) return KAV_INTERNAL_ERR;
    std::memset(out, 0x5A, len);
    return KAV_OK;
}

class EntropyHook {
public:
    EntropyHook() : saved_(_kav_random_set_entropy_source(countingSource)) {
        g_reads = 0;
        g_fail = false;
    }
    ~EntropyHook() { _kav_random_set_entropy_source(saved_); }

private:
    KavCRandomEntropySource_t saved_;
};

// SP 800-90A CTR_DRBG written again in python with AES from the openssl
// command (tools/oracles/scripts/ctr_drbg.py), answers made at build time.
TEST(KavCCtrDrbg, MatchesAnIndependentImplementation) {
    const auto cases = kavtest::oracleCases("ctr_drbg", 2, 9);
    ASSERT_FALSE(cases.empty());
    const std::string entropy = kavtest::oracleBytes(cases[0][0]), nonce = kavtest::oracleBytes(cases[0][1]);
    ASSERT_EQ(entropy.size(), 32u);
    ASSERT_EQ(nonce.size(), 16u);
    KavCCtrDrbg_t drbg;
    ASSERT_EQ(KavCCtrDrbg_instantiateForTest(&drbg, reinterpret_cast<const uint8_t *>(entropy.data()),
                                             reinterpret_cast<const uint8_t *>(nonce.data())),
              KAV_OK);
    EXPECT_EQ(drbg.reseed_counter, 1u);
    uint64_t requests = 0;
    for (size_t i = 1; i < cases.size(); ++i) {
        const size_t n = std::stoul(cases[i][0]);
        SCOPED_TRACE(n);
        std::vector<uint8_t> out(n);
        ASSERT_EQ(KavCCtrDrbg_generate(&drbg, out.data(), n), KAV_OK);
        EXPECT_EQ(toHex(out), cases[i][1]);
        requests += (n + 65535) / 65536;  // one request per 64 KiB
        EXPECT_EQ(drbg.reseed_counter, 1 + requests);
    }
}

TEST(KavCCtrDrbg, ReseedsAfter4096Requests) {
    EntropyHook hook;
    KavCCtrDrbg_t drbg;
    ASSERT_EQ(KavCCtrDrbg_instantiate(&drbg), KAV_OK);
    EXPECT_EQ(g_reads.load(), 1);
    EXPECT_EQ(g_lastLen.load(), 48u);  // entropy input and nonce in one read
    uint8_t b;
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(KavCCtrDrbg_generate(&drbg, &b, 1), KAV_OK);
    EXPECT_EQ(g_reads.load(), 1);
    EXPECT_EQ(drbg.reseed_counter, 4097u);

    // A failing source: the request fails, the state keeps key and counter,
    // and the next request tries again.
    KavCCtrDrbg_t before = drbg;
    g_fail = true;
    uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(KavCCtrDrbg_generate(&drbg, out, sizeof out), KAV_INTERNAL_ERR);
    EXPECT_EQ(std::memcmp(&before, &drbg, sizeof drbg), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(g_reads.load(), 2);
    g_fail = false;
    ASSERT_EQ(KavCCtrDrbg_generate(&drbg, &b, 1), KAV_OK);
    EXPECT_EQ(g_reads.load(), 3);
    EXPECT_EQ(g_lastLen.load(), 32u);
    EXPECT_EQ(drbg.reseed_counter, 2u);

    // The reseed falls due between two 64 KiB pieces of one request: the
    // failure is reported and the piece already produced does not survive.
    drbg.reseed_counter = 4096;
    std::vector<uint8_t> big(65536 + 20, 0xEE);
    g_fail = true;
    EXPECT_EQ(KavCCtrDrbg_generate(&drbg, big.data(), big.size()), KAV_INTERNAL_ERR);
    g_fail = false;
    EXPECT_EQ(std::count(big.begin(), big.end(), 0), static_cast<std::ptrdiff_t>(big.size()));
    EXPECT_EQ(drbg.reseed_counter, 4097u);
}

TEST(KavCCtrDrbg, ArgumentsAndStates) {
    KavCCtrDrbg_t drbg = {};
    uint8_t e[32] = {}, n[16] = {}, out[4];
    EXPECT_EQ(KavCCtrDrbg_generate(&drbg, out, 4), KAV_PARAM_ERR);  // not seeded
    EXPECT_EQ(KavCCtrDrbg_reseed(&drbg), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCtrDrbg_generate(nullptr, out, 4), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCtrDrbg_instantiate(nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCtrDrbg_instantiateForTest(&drbg, nullptr, n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCtrDrbg_instantiateForTest(&drbg, e, nullptr), KAV_PARAM_ERR);
    ASSERT_EQ(KavCCtrDrbg_instantiateForTest(&drbg, e, n), KAV_OK);
    const KavCCtrDrbg_t before = drbg;
    EXPECT_EQ(KavCCtrDrbg_generate(&drbg, nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCtrDrbg_generate(&drbg, nullptr, 0), KAV_OK);
    EXPECT_EQ(std::memcmp(&before, &drbg, sizeof drbg), 0);  // len 0 leaves the state alone
    {
        EntropyHook hook;
        g_fail = true;
        EXPECT_EQ(KavCCtrDrbg_instantiate(&drbg), KAV_INTERNAL_ERR);
        EXPECT_FALSE(drbg.instantiated);
    }
}

TEST(KavCRandom, EntropyAndFronts) {
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(KavCRandomEntropy_bytes(a, sizeof a), KAV_OK);
    ASSERT_EQ(KavCRandomEntropy_bytes(b, sizeof b), KAV_OK);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(KavCRandomEntropy_bytes(nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRandomEntropy_bytes(nullptr, 0), KAV_OK);
    EXPECT_EQ(KavCRandomEntropy_bytes(a, size_t{1} << 32), KAV_MEM_OVERRUN_ERR);

    EXPECT_EQ(KavCRandom_bytes(nullptr, 0), KAV_OK);
    EXPECT_EQ(KavCRandom_bytes(nullptr, 1), KAV_PARAM_ERR);
    ASSERT_EQ(KavCRandom_bytes(a, sizeof a), KAV_OK);
    ASSERT_EQ(KavCRandom_bytesWithBackend(KAV_RANDOM_BACKEND_INHOUSE, b, sizeof b), KAV_OK);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    std::vector<uint8_t> big(200000);
    ASSERT_EQ(KavCRandom_bytes(big.data(), big.size()), KAV_OK);

    kavcrypto::LogCapture log;
    EXPECT_EQ(KavCRandom_bytesWithBackend(KavCRandomBackend_t(2), a, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRandomOpenssl_bytes(nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRandomOpenssl_bytes(a, 0), KAV_OK);
    EXPECT_EQ(KavCRandomOpenssl_bytes(a, size_t{1} << 31), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCRandom_bytesWithBackend(KAV_RANDOM_BACKEND_OPENSSL, a, 1), KAV_UNSUPPORTED);
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCRandomOpenssl_bytes"));
}

TEST(KavCRandom, ThreadsGetDistinctBytes) {
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &got] {
            for (int i = 0; i < kEach; ++i) {
                uint8_t buf[16];
                ASSERT_EQ(KavCRandom_bytes(buf, sizeof buf), KAV_OK);
                got[static_cast<size_t>(t)].push_back(toHex(buf, sizeof buf));
            }
        });
    }
    for (std::thread &th : threads) th.join();
    std::set<std::string> all;
    for (const auto &v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

#ifndef _WIN32
// A child made by fork() holds a copy of the generator: parent and child
// must still draw different bytes, and the child twice in a row too.
TEST(KavCRandom, ForkedChildDrawsOtherBytes) {
    uint8_t warm[8];
    ASSERT_EQ(KavCRandom_bytes(warm, sizeof warm), KAV_OK);  // the state exists before the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t buf[64];
        const bool ok = KavCRandom_bytes(buf, 32) == KAV_OK && KavCRandom_bytes(buf + 32, 32) == KAV_OK;
        const ssize_t w = ok ? write(fds[1], buf, sizeof buf) : -1;
        _exit(w == static_cast<ssize_t>(sizeof buf) ? 0 : 1);
    }
    close(fds[1]);
    uint8_t parent[32];
    ASSERT_EQ(KavCRandom_bytes(parent, sizeof parent), KAV_OK);
    uint8_t fromChild[64];
    size_t got = 0;
    while (got < sizeof fromChild) {
        const ssize_t n = read(fds[0], fromChild + got, sizeof fromChild - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof fromChild);
    EXPECT_NE(toHex(parent, 32), toHex(fromChild, 32));
    EXPECT_NE(toHex(fromChild, 32), toHex(fromChild + 32, 32));
}
#endif

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// The first use decides for the whole process, so it runs in a child.
TEST(KavCRandomDeathTest, FailedFirstUseIsFinal) {
    // A freshly started child: a forked one would inherit a generator that
    // earlier tests in this process may already have started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            _kav_random_set_entropy_source(countingSource);
            g_fail = true;
            uint8_t b[4];
            const bool first = KavCRandom_bytes(b, 4) == KAV_INTERNAL_ERR;
            g_fail = false;
            const bool second = KavCRandom_bytes(b, 4) == KAV_INTERNAL_ERR;
            std::exit(first && second && g_reads == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
