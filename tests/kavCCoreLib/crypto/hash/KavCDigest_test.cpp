// Every digest against the published vectors and against python3's hashlib,
// and the argument handling that all of them share.
#include <gtest/gtest.h>

#include <initializer_list>

#include <algorithm>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/KavCCryptoTestHooks_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCMd5.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Lets one loop drive every digest. Output buffers in the tests are 64 bytes, enough for the
// longest digest, and size tells how many of those bytes are meaningful and may be compared.
struct Algo {
    const char *name;  // hashlib's name
    int32_t id;
    size_t size;
    kav_c_status_t (*plain)(const void *, size_t, uint8_t *);
    kav_c_status_t (*stub)(const void *, size_t, uint8_t *);
    const char *stubName;
};

// The order is relied on elsewhere: the backend test pairs entries with its own table by index,
// the padding test takes entries 0 and 1 as MD5 and SHA-1, and the hashlib test joins the digests
// in this order and cuts two of them out by position. Insert or reorder entries only together with
// those places.
const Algo kAlgos[] = {
    {"md5", 10, 16, KavCMd5_hash, KavCMd5Openssl_hash, "KavCMd5Openssl_hash"},
    {"sha1", 20, 20, KavCSha1_hash, KavCSha1Openssl_hash, "KavCSha1Openssl_hash"},
    {"sha224", 22, 28, KavCSha224_hash, KavCSha224Openssl_hash, "KavCSha224Openssl_hash"},
    {"sha256", 23, 32, KavCSha256_hash, KavCSha256Openssl_hash, "KavCSha256Openssl_hash"},
    {"sha384", 24, 48, KavCSha384_hash, KavCSha384Openssl_hash, "KavCSha384Openssl_hash"},
    {"sha512", 25, 64, KavCSha512_hash, KavCSha512Openssl_hash, "KavCSha512Openssl_hash"},
};

// Uses EXPECT and not ASSERT because a fatal gtest assertion can only return from a void function,
// and this one returns a string.
std::string digestHex(const Algo &a, const std::string &msg) {
    uint8_t out[64];
    EXPECT_EQ(a.plain(msg.data(), msg.size(), out), KAV_OK);
    return toHex(out, a.size);
}

// Runs a test body once with the processor's kernels and once with the
// portable code only.
template <class F>
void forEachKernelSet(F body) {
    for (const uint32_t mask : {0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(mask ? "processor kernels" : "portable kernels");
        const uint32_t saved = _kav_crypto_cpu_allow(mask);
        body();
        _kav_crypto_cpu_allow(saved);
    }
}

TEST(KavCDigest, PublishedVectors) {
    struct Vec { const char *algo; std::string msg; const char *digest; };
    const std::string abc = "abc";
    // 56 bytes, the shortest length that no longer fits one 64-byte block: 56 + 1 padding byte + 8
    // length bytes = 65.
    const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same boundary for the 128-byte blocks of SHA-384 and SHA-512, whose length field has 16
    // bytes: 112 + 1 + 16 = 129, so a second block is needed.
    const std::string m896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    // Drives the many-block path. One million bytes is exactly 15625 blocks of 64, which leaves
    // the padding a block of its own, while with 128-byte blocks 64 bytes remain after 7812 full
    // ones.
    const std::string million(1000000, 'a');
    const Vec vecs[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", abc, "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"md5", million, "7707d6ae4e027c70eea2a935c2296f21"},
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", m448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha224", "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"sha224", abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"sha224", m448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", m448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"sha384", "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"sha384", abc, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha384", m896, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"sha512", "", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"sha512", abc, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", m896, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {"sha512", million, "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    forEachKernelSet([&] {
        for (const Vec &v : vecs) {
            SCOPED_TRACE(std::string(v.algo) + " of " + std::to_string(v.msg.size()) + " bytes");
            for (const Algo &a : kAlgos) {
                // Rows find their function by name, compared as text. A name that matches no table
                // entry would compare nothing, so new rows must use the spelling in kAlgos.
                if (std::string(a.name) != v.algo) continue;
                EXPECT_EQ(digestHex(a, v.msg), v.digest);
            }
        }
    });
}

TEST(KavCDigest, EmptyMessageAsNullAndArgumentChecks) {
    for (const Algo &a : kAlgos) {
        SCOPED_TRACE(a.name);
        uint8_t viaNull[64], viaEmpty[64];
        // A null message is accepted only together with length 0 and must then hash like an empty
        // string. With length 1 it is a parameter error, as is a null output.
        EXPECT_EQ(a.plain(nullptr, 0, viaNull), KAV_OK);
        EXPECT_EQ(a.plain("", 0, viaEmpty), KAV_OK);
        EXPECT_EQ(toHex(viaNull, a.size), toHex(viaEmpty, a.size));
        EXPECT_EQ(a.plain(nullptr, 1, viaNull), KAV_PARAM_ERR);
        EXPECT_EQ(a.plain("x", 1, nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(kav_digest_size(a.id), a.size);
    }
    // 21 falls between the ids in the table and belongs to none of them. The size query answers
    // with 0, while hashing reports KAV_UNSUPPORTED, so callers can tell an unknown id from bad
    // arguments.
    EXPECT_EQ(kav_digest_size(21), 0u);
    uint8_t out[64];
    EXPECT_EQ(kav_digest_hash(21, "", 0, out), KAV_UNSUPPORTED);
}

TEST(KavCDigest, BackendSelectors) {
    const std::string msg = "backend";
    uint8_t viaFront[64], viaPlain[64];
    // Each digest has its own backend enum, so the lambdas cast a plain number to the right type
    // and give all six one signature. They capture nothing, which is what allows them to convert
    // to function pointers.
    struct Sel { kav_c_status_t (*withBackend)(uint32_t, const void *, size_t, uint8_t *); };
    const Sel sels[] = {
        {[](uint32_t b, const void *d, size_t n, uint8_t *o) { return KavCMd5_hashWithBackend(KavCMd5Backend_t(b), d, n, o); }},
        {[](uint32_t b, const void *d, size_t n, uint8_t *o) { return KavCSha1_hashWithBackend(KavCSha1Backend_t(b), d, n, o); }},
        {[](uint32_t b, const void *d, size_t n, uint8_t *o) { return KavCSha224_hashWithBackend(KavCSha224Backend_t(b), d, n, o); }},
        {[](uint32_t b, const void *d, size_t n, uint8_t *o) { return KavCSha256_hashWithBackend(KavCSha256Backend_t(b), d, n, o); }},
        {[](uint32_t b, const void *d, size_t n, uint8_t *o) { return KavCSha384_hashWithBackend(KavCSha384Backend_t(b), d, n, o); }},
        {[](uint32_t b, const void *d, size_t n, uint8_t *o) { return KavCSha512_hashWithBackend(KavCSha512Backend_t(b), d, n, o); }},
    };
    // The bound must match the length of both tables, and sels[i] must wrap the same digest as
    // kAlgos[i].
    for (size_t i = 0; i < 6; ++i) {
        const Algo &a = kAlgos[i];
        SCOPED_TRACE(a.name);
        // Selector 1 must give the same bytes as the plain function, 0 reaches the stub, and 2 is
        // outside the accepted values.
        ASSERT_EQ(sels[i].withBackend(1, msg.data(), msg.size(), viaFront), KAV_OK);
        ASSERT_EQ(a.plain(msg.data(), msg.size(), viaPlain), KAV_OK);
        EXPECT_EQ(toHex(viaFront, a.size), toHex(viaPlain, a.size));
        {
            // The captured text is compared as a whole with one stub message. The first call must
            // therefore log exactly once, and the calls with selector 2 and with a null output
            // must add nothing.
            kavcrypto::LogCapture log;
            EXPECT_EQ(sels[i].withBackend(0, msg.data(), msg.size(), viaFront), KAV_UNSUPPORTED);
            EXPECT_EQ(sels[i].withBackend(2, msg.data(), msg.size(), viaFront), KAV_PARAM_ERR);
            // A stub tests its arguments first and stays silent when they fail.
            EXPECT_EQ(sels[i].withBackend(0, msg.data(), msg.size(), nullptr), KAV_PARAM_ERR);
            EXPECT_EQ(log.text(), kavcrypto::stubMessage(a.stubName));
        }
    }
}

TEST(KavCDigest, EngineRunsInPiecesGiveTheOneShotDigest) {
    // Every length up to three 128-byte blocks, fed in random pieces (some
    // empty) through the engine-level run that HMAC uses; no oracle needed,
    // so this also runs where python3 does not.
    kavtest::Rng rng(31);
    // The extra byte takes the longest message past a block edge: 385 bytes is three 128-byte
    // blocks plus 1, or six 64-byte blocks plus 1. The fixed seed makes a failing split
    // repeatable.
    uint8_t msg[3 * 128 + 1];
    rng.fill(msg, sizeof msg);
    for (const Algo &a : kAlgos) {
        SCOPED_TRACE(a.name);
        for (size_t len = 0; len <= sizeof msg; ++len) {
            uint8_t expect[64], got[64];
            ASSERT_EQ(a.plain(msg, len, expect), KAV_OK);
            KavCDigestRun run;
            // A run is initialised anew for each length with the engine for the digest's id, then
            // updated and finalised once. For length 0 the loop below is skipped, so finalising
            // directly after initialising must give the empty-message digest.
            kav_digest_run_init(&run, kav_digest_engine(a.id));
            for (size_t at = 0; at < len;) {
                // Taking the minimum keeps a piece inside the message. An empty piece leaves the
                // position unchanged and the loop simply draws again. The bound of 140 is larger
                // than either block size, so pieces can fill a partial block and run into the
                // next.
                const size_t piece = std::min<size_t>(len - at, rng.below(140));
                ASSERT_EQ(kav_digest_run_update(&run, msg + at, piece), KAV_OK);
                at += piece;
            }
            kav_digest_run_final(&run, got);
            ASSERT_EQ(toHex(got, a.size), toHex(expect, a.size)) << len << " bytes";
        }
    }
}

TEST(KavCDigest, Md5AndSha1AroundThePaddingBoundaries) {
    // 55/56 and 119/120 bytes are where the length field stops fitting the
    // last block; the oracle's lengths around them catch an off-by-one in the
    // padding.
    for (const auto &c : kavtest::oracleCases("digest_padding", 3, 16)) {
        const std::string m = kavtest::oracleBytes(c[0]);
        SCOPED_TRACE(m.size());
        EXPECT_EQ(c[1] + " " + c[2], digestHex(kAlgos[0], m) + " " + digestHex(kAlgos[1], m));
    }
}

TEST(KavCDigest, MatchesHashlibOnRandomMessagesAndChunking) {
    kavtest::Rng rng(2024);
    // Fetched once outside the kernel loop, so both kernel sets hash the same messages. The
    // generator is shared by both passes and keeps advancing, so the chunk sizes differ between
    // them.
    const auto cases = kavtest::oracleCases("digest_random", 7, 120);
    forEachKernelSet([&] {
        for (const auto &c : cases) {
            const std::string m = kavtest::oracleBytes(c[0]);
            SCOPED_TRACE(m.size());
            std::string line;
            // Joins the six expected digests with single spaces, in the order of kAlgos, so one
            // comparison covers them all and a failure prints the complete set.
            for (size_t i = 1; i < c.size(); ++i) line += (i == 1 ? "" : " ") + c[i];
            std::string mine;
            for (const Algo &a : kAlgos) mine += (mine.empty() ? "" : " ") + digestHex(a, m);
            EXPECT_EQ(line, mine);

            // The streaming contexts with random chunk sizes, some of them 0.
            KavCSha256Ctx_t c256;
            KavCSha512Ctx_t c512;
            ASSERT_EQ(KavCSha256_init(&c256), KAV_OK);
            ASSERT_EQ(KavCSha512_init(&c512), KAV_OK);
            size_t at = 0;
            while (at < m.size()) {
                // Mixes two ranges: when below(3) gives 0 the bound is 300, which allows chunks
                // longer than a block, and otherwise it is 20, which fills the internal buffer
                // little by little. Both contexts receive the same chunk, so one position serves
                // for both.
                const size_t chunk = std::min<size_t>(m.size() - at, rng.below(3) == 0 ? rng.below(300) : rng.below(20));
                ASSERT_EQ(KavCSha256_update(&c256, m.data() + at, chunk), KAV_OK);
                ASSERT_EQ(KavCSha512_update(&c512, m.data() + at, chunk), KAV_OK);
                at += chunk;
            }
            uint8_t d256[32], d512[64];
            ASSERT_EQ(KavCSha256_final(&c256, d256), KAV_OK);
            ASSERT_EQ(KavCSha512_final(&c512, d512), KAV_OK);
            // Skips three spaces to reach the fourth digest. The hex lengths before it are 32, 40
            // and 56, so the spaces are at 32, 73 and 130 and SHA-256 starts at 131 with 64
            // characters.
            EXPECT_EQ(toHex(d256, 32), line.substr(line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1, 64));
            // SHA-512 comes last, so its 128 characters are simply the tail of the line.
            EXPECT_EQ(toHex(d512, 64), line.substr(line.size() - 128));

            // The engine-level runs (HMAC's path) of every digest, chunked the same way.
            std::string runs;
            for (const Algo &a : kAlgos) {
                KavCDigestRun run;
                kav_digest_run_init(&run, kav_digest_engine(a.id));
                // Reuses the position from the streaming loop, which ended at the message size, so
                // it has to go back to 0 for every digest.
                for (at = 0; at < m.size();) {
                    const size_t chunk = std::min<size_t>(m.size() - at, rng.below(3) == 0 ? rng.below(300) : rng.below(20));
                    ASSERT_EQ(kav_digest_run_update(&run, m.data() + at, chunk), KAV_OK);
                    at += chunk;
                }
                uint8_t d[64];
                kav_digest_run_final(&run, d);
                runs += (runs.empty() ? "" : " ") + toHex(d, a.size);
            }
            // Compared only after all six runs are joined, which again depends on kAlgos having
            // the same order as the oracle's fields.
            EXPECT_EQ(runs, line);
        }
    });
}

}  // namespace
