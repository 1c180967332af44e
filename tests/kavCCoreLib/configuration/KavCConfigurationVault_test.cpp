// tests/kavCCoreLib/configuration/KavCConfigurationVault_test.cpp
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"
#include "kavCCoreLib/sec/vault/KavCVault.h"
#include "kavCCoreLib/state/KavCStateStore.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// Owns one reference and releases it at scope end, so a failing ASSERT that returns early still
// gives the store back. Within a test, Refs go in reverse order of declaration: a view before the
// layers it reads, the layers before the map.
struct Ref {
    KavCConfiguration_t *c;
    explicit Ref(KavCConfiguration_t *p) : c(p) {}
    ~Ref() { KavCConfiguration_release(c); }
    // A copy would release the same reference a second time.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    // Lets a Ref stand where a plain pointer is expected. It takes no new reference, so the
    // pointer is good for as long as the Ref lives.
    operator KavCConfiguration_t *() const { return c; }
};

// A secret no other text of the program contains, long enough to make a
// builder sized for a short text grow.
constexpr const char *kNeedle = "nEEdle-7f3a9c-the-secret-value-that-must-be-wiped-0d1e";

// Watches the allocator for the scope: every block freed (or moved by a
// realloc) while it is watched is searched for the needle.
class FreedBlocksWatch {
public:
    // watch_ is already built when the constructor body runs, so the allocator gets a complete
    // callback table. From here on it holds a pointer to this object.
    FreedBlocksWatch() { kav_mem_test_watch(&watch_); }
    // Takes the watch off before the members go, since the callbacks write to live_. A second stop
    // after an explicit one just sets null again.
    ~FreedBlocksWatch() { stop(); }
    void stop() { kav_mem_test_watch(nullptr); }
    // Freed blocks that still held the needle, since the last call.
    int takeUnwiped() { return std::exchange(unwiped_, 0); }

private:
    // Records the size because the release callback gets the address alone. An address that is
    // handed out again simply overwrites its old entry.
    static void allocated(void *block, size_t size, void *ud) {
        static_cast<FreedBlocksWatch *>(ud)->live_[block] = size;
    }
    // Runs while the block can still be read. The whole recorded size is searched, not the text up
    // to its NUL, so a secret left behind a shortened string counts too.
    static void releasing(void *block, void *ud) {
        FreedBlocksWatch *self = static_cast<FreedBlocksWatch *>(ud);
        const auto it = self->live_.find(block);
        // Without a recorded size there is no end to search up to.
        if (it == self->live_.end()) return;  // handed out before the watch
        const char *b = static_cast<const char *>(block);
        const std::string needle(kNeedle);
        // std::search returns the end of the range when nothing matches, so any other result is a
        // block given back with the needle in it.
        if (std::search(b, b + it->second, needle.begin(), needle.end()) != b + it->second) ++self->unwiped_;
        self->live_.erase(it);
    }
    std::map<void *, size_t> live_;
    int unwiped_ = 0;
    const kav_mem_test_watch_t watch_{allocated, releasing, this};
};

// One vault for the suite: opening runs the full key derivation.
class KavCConfigurationVault : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = KavCStateStore_createMemory();
        ASSERT_EQ(KavCVault_open(&vault_, store_, "config", reinterpret_cast<const uint8_t *>("pw"), 2), KAV_OK);
        put("db.password", std::string("hunter2"));
        put("port", std::string("8080"));
        // The length of 7 is needed: built from the literal alone, the string would stop at the
        // NUL and hold just "abc".
        put("with.nul", std::string("abc\0def", 7));
        // The pair 8191 and 8192 sits on both sides of the longest secret a getter returns. The
        // vault itself takes both.
        put("longest", std::string(8191, 's'));
        put("too.long", std::string(8192, 's'));
        put("refers", std::string("${plain}"));
        put("needle", std::string(kNeedle));
        // A secret that refers onward: expanding it first copies the needle and then runs into the
        // endless ${loop}.
        put("needle.loops", std::string(kNeedle) + "${loop}");
    }
    // Takes the vault out of use before closing it, and closes it before its store is destroyed.
    static void TearDownTestSuite() {
        KavCConfiguration_setActiveVault(nullptr);
        KavCVault_close(&vault_);
        KavCStateStore_destroy(store_);
        store_ = nullptr;
    }
    // Opens the vault again for each test, because a test may have closed it, as the last one here
    // does. With the vault still open the call must succeed as well.
    void SetUp() override {
        KavCConfiguration_setActiveVault(&vault_);
        ASSERT_EQ(KavCVault_open(&vault_, store_, "config", reinterpret_cast<const uint8_t *>("pw"), 2), KAV_OK);
    }
    // The active vault is set for the whole process, not for one store, so it must not stay set
    // for tests that follow.
    void TearDown() override { KavCConfiguration_setActiveVault(nullptr); }
    // Passes data and size rather than a C string, so a NUL inside the value is stored too.
    static void put(const char *name, const std::string &v) {
        ASSERT_EQ(KavCVault_putSecret(&vault_, name, reinterpret_cast<const uint8_t *>(v.data()), v.size()), KAV_OK);
    }
    static KavCStateStore_t *store_;
    static KavCVault_t vault_;
};

KavCStateStore_t *KavCConfigurationVault::store_ = nullptr;
KavCVault_t KavCConfigurationVault::vault_{};

// The value, or "<status N>"; a failed getter must leave the out-value alone.
std::string getString(KavCConfiguration_t *c, const char *key) {
    // The variable's own address serves as a marker that is neither null nor a real result, so a
    // getter that writes null on failure is caught as well.
    char *sentinel = reinterpret_cast<char *>(&sentinel);
    char *v = sentinel;
    const kav_c_status_t st = KavCConfiguration_getString(c, key, &v);
    if (st != KAV_OK) {
        EXPECT_EQ(v, sentinel) << key;
        return "<status " + std::to_string(st) + ">";
    }
    return kavtest::takeText(v);
}

TEST_F(KavCConfigurationVault, ValuesNamingASecretReadAsTheSecret) {
    Ref m(KavCConfigurationMap_create());
    struct Case {
        const char *key;
        const char *value;
        std::string want;
    };
    // A want of the form "<status N>" is matched against the status that getString turns into
    // text. The prefix must match exactly: one slash or upper case makes it an ordinary value. A
    // secret with a NUL inside reads up to the NUL, and a secret's own ${...} is not expanded by a
    // plain get.
    const Case kCases[] = {
        {"plain", "vault:/db.password", "vault:/db.password"},
        {"upper", "VAULT://db.password", "VAULT://db.password"},
        {"secret", "vault://db.password", "hunter2"},
        {"nul", "vault://with.nul", "abc"},
        {"longest", "vault://longest", std::string(8191, 's')},
        {"too.long", "vault://too.long", "<status 3>"},
        {"missing", "vault://no.such.secret", "<status 44>"},
        {"empty.name", "vault://", "<status 44>"},
        {"reserved", "vault://__kav_vault_meta__", "<status 45>"},
        {"not.expanded", "vault://refers", "${plain}"},
    };
    for (const Case &c : kCases) ASSERT_EQ(KavCConfiguration_setString(m, c.key, c.value), KAV_OK);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(getString(m, c.key), c.want);
        // Holds for the failing cases too: the key is there even when its secret cannot be read.
        EXPECT_TRUE(KavCConfiguration_hasProperty(m, c.key));
    }

    // Through a layered store and a view, through the typed getters and the
    // default getters (a failure is not a missing key: the default stays out).
    Ref layered(KavCLayeredConfiguration_create());
    // The last argument shares m, so the layers hold their own reference and the Ref above still
    // releases its own.
    ASSERT_EQ(KavCLayeredConfiguration_add(layered, m, 0, false, true), KAV_OK);
    Ref view(KavCConfigurationView_create("app", layered));
    ASSERT_EQ(KavCConfiguration_setString(m, "app.port", "vault://port"), KAV_OK);
    ASSERT_EQ(KavCConfiguration_setString(m, "app.gone", "vault://gone"), KAV_OK);
    int port = 0;
    EXPECT_EQ(KavCConfiguration_getInt(view, "port", &port), KAV_OK);
    EXPECT_EQ(port, 8080);
    // port keeps 8080 from the read before; a 7 would mean that the failure was taken for a
    // missing key.
    EXPECT_EQ(KavCConfiguration_getIntDefault(view, "gone", 7, &port), KAV_VAULT_SECRET_NOT_FOUND);
    EXPECT_EQ(port, 8080);
    char *text = nullptr;
    EXPECT_EQ(KavCConfiguration_getStringDefault(view, "gone", "dflt", &text), KAV_VAULT_SECRET_NOT_FOUND);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(KavCConfiguration_getStringDefault(view, "absent", "dflt", &text), KAV_OK);
    EXPECT_EQ(kavtest::takeText(text), "dflt");

    // A reference resolves through the vault; one that cannot stays as written.
    ASSERT_EQ(KavCConfiguration_expand(m, "pw=${secret} x=${missing}", &text), KAV_OK);
    EXPECT_EQ(kavtest::takeText(text), "pw=hunter2 x=${missing}");
}

// Expanding a reference to a vault value leaves no freed block holding the
// value: not the builder when the text grows, fails or is handed over, not
// on any allocation failure.
TEST_F(KavCConfigurationVault, ExpansionWipesEveryBlockThatHeldASecret) {
    Ref m(KavCConfigurationMap_create());
    ASSERT_EQ(KavCConfiguration_setString(m, "secret", "vault://needle"), KAV_OK);
    ASSERT_EQ(KavCConfiguration_setString(m, "loops", "vault://needle.loops"), KAV_OK);
    ASSERT_EQ(KavCConfiguration_setString(m, "loop", "${loop}"), KAV_OK);
    ASSERT_EQ(KavCConfiguration_setString(m, "big", std::string(64 * 1024, 'b').c_str()), KAV_OK);
    ASSERT_EQ(KavCConfiguration_setString(m, "nested", "[${secret}]"), KAV_OK);
    struct Case {
        const char *name;
        const char *text;
        kav_c_status_t status;
    };
    // The two failing cases put the secret into the result first and fail afterwards, by length or
    // by nesting, so the half-built text has to be wiped on the way out.
    const Case kCases[] = {
        {"grows past the given text", "${secret} and ${secret}", KAV_OK},
        {"through a plain value", "x${nested}y", KAV_OK},
        {"too long after the secret", "${secret}${big}", KAV_MEM_OVERRUN_ERR},
        {"nested too deep after the secret", "${loops}", KAV_FORMAT_ERR},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts after the values are set, so just the blocks that the expansion itself allocates
        // are searched.
        FreedBlocksWatch watch;
        char *text = nullptr;
        const kav_c_status_t st = KavCConfiguration_expand(m, c.text, &text);
        // Must come before takeText: the result rightly holds the needle, and freeing it under the
        // watch would count as a leak.
        watch.stop();
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(watch.takeUnwiped(), 0);
        if (st == KAV_OK) {
            const std::string got = kavtest::takeText(text);
            EXPECT_NE(got.find(kNeedle), std::string::npos);
        }
    }
    // Repeats the expansion with allocations failing at different points. The round in which
    // nothing failed must give the full text; the others must fail cleanly, with no secret left in
    // a freed block.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        FreedBlocksWatch watch;
        char *text = nullptr;
        const kav_c_status_t st = KavCConfiguration_expand(m, "a ${secret} b ${nested} c", &text);
        watch.stop();
        // Tells whether an allocation was really refused in this round, which decides the set of
        // checks below.
        const bool failed = fail.disarm();
        EXPECT_EQ(watch.takeUnwiped(), 0);
        if (!failed) {
            EXPECT_EQ(st, KAV_OK);
            EXPECT_EQ(kavtest::takeText(text), std::string("a ") + kNeedle + " b [" + kNeedle + "] c");
            return;
        }
        // A reference that runs out of memory fails the call, not stays as written.
        EXPECT_EQ(st, KAV_MEM_ERR);
        EXPECT_EQ(text, nullptr);
        kav_mem_free(text);
    });
}

TEST_F(KavCConfigurationVault, NoActiveOrALockedVaultIsNotConfigured) {
    Ref m(KavCConfigurationMap_create());
    ASSERT_EQ(KavCConfiguration_setString(m, "k", "vault://db.password"), KAV_OK);
    EXPECT_EQ(KavCConfiguration_getActiveVault(), &vault_);
    KavCConfiguration_setActiveVault(nullptr);
    EXPECT_EQ(KavCConfiguration_getActiveVault(), nullptr);
    EXPECT_EQ(getString(m, "k"), "<status 58>");
    char *text = nullptr;
    EXPECT_EQ(KavCConfiguration_getStringDefault(m, "k", "d", &text), KAV_VAULT_NOT_CONFIGURED_ERR);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(KavCConfiguration_hasProperty(m, "k"));

    KavCConfiguration_setActiveVault(&vault_);
    // Closes the vault but leaves it active. The next SetUp would open it again.
    KavCVault_close(&vault_);
    EXPECT_EQ(getString(m, "k"), "<status 58>");
}

}  // namespace
