// kavCCoreLib/configuration/KavCConfiguration.cpp
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/vault/KavCVault.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "kavCCoreLib/util/KavCAsciiCase_internal.h"
#include "kavCCoreLib/util/KavCDoubleText_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Reads, writes, lists and expands textual settings held in stores that share one base and differ
// by a table of raw operations: a hash map, a view that puts a prefix before keys of another
// store, and a list of layers tried in order. The public calls check arguments, take the store's
// mutex and go through that table; typed getters copy the text out before converting it. A value
// with the vault prefix names a secret, fetched at lookup through the process-wide pointer
// declared here. Stores are reference counted, and their destroy callbacks free what they hold.
KavCVault_t *g_active_vault = nullptr;

// ---------------------------------------------------------------------------
// Shared

template <class T>
T *allocStore() {
    // The memory is zeroed before construction because a create function may hand a half-built
    // store to freeStore, where a null mutex means that KavCConfiguration_init has not succeeded.
    void *mem = kav_mem_alloc(sizeof(T));
    if (mem == nullptr) return nullptr;
    std::memset(mem, 0, sizeof(T));
    return new (mem) T;
}

// Last step of each destroy callback and of failed creation. It frees only the mutex and the
// store's own block, so maps, prefixes, layers and inner stores must be let go before it.
template <class T>
void freeStore(T *store) {
    KavCConfiguration_deinit(&store->base);
    store->~T();
    kav_mem_free(store);
}

// Frees a copy that may hold a secret read from the vault.
void freeWiped(char *text) {
    if (text == nullptr) return;
    kav_mem_secure_zero(text, std::strlen(text));
    kav_mem_free(text);
}

// The secret a "vault://" value names, as a new string.
kav_c_status_t readVaultValue(const char *name, char **out) {
    // A borrowed pointer: setting the active vault takes no reference, so whoever sets it must
    // keep the vault alive while lookups can run.
    KavCVault_t *vault = g_active_vault;
    // A vault that is set but locked serves nothing either; its own answer
    // (a bad-argument status) would send the reader after the wrong fault.
    if (vault == nullptr || !vault->is_open) return KAV_VAULT_NOT_CONFIGURED_ERR;
    uint8_t secret[8192];
    size_t len = 0;
    // Armed before the read, so the stack copy is wiped on every way out, a failed read or failed
    // duplicate included.
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(secret, sizeof secret); });
    // One byte less than the buffer is offered, which keeps room for the terminator written below:
    // at most 8191 bytes of secret.
    const kav_c_status_t st = KavCVault_getSecret(vault, name, secret, sizeof secret - 1, &len);
    if (st != KAV_OK) return st;
    secret[len] = 0;
    char *copy = KavCString_dup(reinterpret_cast<const char *>(secret));
    if (copy == nullptr) return KAV_MEM_ERR;
    *out = copy;
    return KAV_OK;
}

// Looks the key up under the store's mutex and copies the value before the
// mutex is released; a vault value is read after it.
kav_c_status_t lookup(KavCConfiguration_t *self, const char *key, char **out) {
    // On KAV_OK the caller owns the string in out; on failure out is not written.
    char *copy = nullptr;
    {
        // The raw pointer is borrowed from the store, and a later set or remove on a map store
        // frees the string behind it. That is why the copy has to be made inside this block.
        kav::MutexGuard guard(self->mutex);
        const char *raw = nullptr;
        if (!self->vtbl->getRaw(self, key, &raw) || raw == nullptr) return KAV_NONEXIST_ERR;
        copy = KavCString_dup(raw);
        if (copy == nullptr) return KAV_MEM_ERR;
    }
    constexpr size_t kPrefixLen = sizeof(KAV_CONFIG_VAULT_PREFIX) - 1;
    // An ordinary value passes its copy straight on to the caller. Otherwise the text after the
    // prefix is the secret's name, and the copy is freed once the vault has answered.
    if (std::strncmp(copy, KAV_CONFIG_VAULT_PREFIX, kPrefixLen) != 0) {
        *out = copy;
        return KAV_OK;
    }
    const kav_c_status_t st = readVaultValue(copy + kPrefixLen, out);
    kav_mem_free(copy);
    return st;
}

kav_c_status_t toInt(const char *text, int *out) {
    int64_t v = 0;
    // The bounds passed to the parser make the narrowing cast below lossless. Any parser failure
    // becomes KAV_FORMAT_ERR, so callers see one status for bad text.
    if (KavCString_parseInt64(text, std::strlen(text), INT_MIN, INT_MAX, &v) != KAV_OK) return KAV_FORMAT_ERR;
    *out = static_cast<int>(v);
    return KAV_OK;
}

kav_c_status_t toDouble(const char *text, double *out) {
    return kav_double_parse_c(text, std::strlen(text), out) ? KAV_OK : KAV_FORMAT_ERR;
}

// Matches the whole word without regard to ASCII case: "Yes" gives true and "OFF" false, while "2"
// or an empty value gives KAV_FORMAT_ERR and leaves out alone.
kav_c_status_t toBool(const char *text, bool *out) {
    static const char *const kTrue[] = {"true", "yes", "on", "1"};
    static const char *const kFalse[] = {"false", "no", "off", "0"};
    for (const char *w : kTrue) {
        if (kav_ascii_case_equal(text, w)) {
            *out = true;
            return KAV_OK;
        }
    }
    for (const char *w : kFalse) {
        if (kav_ascii_case_equal(text, w)) {
            *out = false;
            return KAV_OK;
        }
    }
    return KAV_FORMAT_ERR;
}

// Common path of the typed getters. The text is wiped even when conversion fails, since lookup may
// have fetched it from the vault and nothing here tells the two cases apart.
template <class T>
kav_c_status_t getConverted(KavCConfiguration_t *self, const char *key, T *out,
                            kav_c_status_t (*convert)(const char *, T *)) {
    if (self == nullptr || key == nullptr || out == nullptr) return KAV_PARAM_ERR;
    char *text = nullptr;
    const kav_c_status_t st = lookup(self, key, &text);
    if (st != KAV_OK) return st;
    const kav_c_status_t conv = convert(text, out);
    freeWiped(text);
    return conv;
}

// ---------------------------------------------------------------------------
// Map store

KavCConfigurationMap_t *asMap(KavCConfiguration_t *self) { return reinterpret_cast<KavCConfigurationMap_t *>(self); }

// Hands out the stored string itself, not a copy. It stays valid only until the key is set again
// or removed, so callers hold the store's mutex while they use it.
bool mapGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    void *v = KavCHashMapAuto_get(asMap(self)->map, key);
    if (v == nullptr) return false;
    *out_value = static_cast<const char *>(v);
    return true;
}

kav_c_status_t mapSetRaw(KavCConfiguration_t *self, const char *key, const char *value) {
    if (key == nullptr || value == nullptr) return KAV_PARAM_ERR;
    KavCHashMapAuto_t *map = asMap(self)->map;
    // Copied before the map is touched, so running out of memory here keeps the old value. It also
    // allows value to point at the string being replaced, which is freed only at the end.
    char *copy = KavCString_dup(value);
    if (copy == nullptr) return KAV_MEM_ERR;
    void *old = KavCHashMapAuto_put(map, key, copy);
    // put answers null both for a new key and for a failed insertion.
    if (old == nullptr && KavCHashMapAuto_get(map, key) != copy) {
        kav_mem_free(copy);
        return KAV_MEM_ERR;
    }
    kav_mem_free(old);
    return KAV_OK;
}

// Carries the key prefix and the visitor through the hash map's single userdata pointer.
struct ProduceCtx {
    const char *prefix;
    kav_c_config_visit_cb visit;
    void *userdata;
};

// Keys outside the prefix are skipped, and so is one whose subkey cannot be allocated. The subkey
// is freed right after the visit, so a visitor must copy what it wants to keep.
void mapProduceOne(const char *fullKey, void *, void *ud) {
    ProduceCtx *ctx = static_cast<ProduceCtx *>(ud);
    char *sub = nullptr;
    if (!KavCConfiguration_subkeyOf(fullKey, ctx->prefix, &sub)) return;
    ctx->visit(sub, ctx->userdata);
    kav_mem_free(sub);
}

void mapProduce(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata) {
    ProduceCtx ctx{key, visit, userdata};
    KavCHashMapAuto_forEach(asMap(self)->map, mapProduceOne, &ctx);
}

// Several full keys can share one subkey: with "db.host" and "db.port", an empty key makes
// mapProduce report "db" twice. The deduplication turns that into one visit.
void mapEnumerate(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfiguration_dedupEnumerate(self, key, mapProduce, visit, userdata);
}

kav_c_status_t mapRemoveRaw(KavCConfiguration_t *self, const char *key) {
    void *old = KavCHashMapAuto_remove(asMap(self)->map, key);
    if (old == nullptr) return KAV_NONEXIST_ERR;
    kav_mem_free(old);
    return KAV_OK;
}

void freeMapValue(const char *, void *value, void *) { kav_mem_free(value); }

// The map does not own its values, so they are freed in a walk of their own before the map goes;
// after the destroy they could no longer be reached.
void mapDestroy(KavCAtomicObject_t *atomic) {
    KavCConfigurationMap_t *m = reinterpret_cast<KavCConfigurationMap_t *>(atomic);
    if (m->map != nullptr) {
        KavCHashMapAuto_forEach(m->map, freeMapValue, nullptr);
        KavCHashMapAuto_destroy(m->map);
    }
    freeStore(m);
}

// The order must match the fields of the table type: get, set, enumerate, remove. The view and
// layered tables below follow the same order.
const KavCConfiguration_vtbl_t g_mapVtbl = {mapGetRaw, mapSetRaw, mapEnumerate, mapRemoveRaw};

// ---------------------------------------------------------------------------
// View

KavCConfigurationView_t *asView(KavCConfiguration_t *self) {
    return reinterpret_cast<KavCConfigurationView_t *>(self);
}

// prefix + "." + key, or either alone when the other is empty; null without
// memory.
char *translateKey(const char *prefix, const char *key) {
    if (prefix[0] == '\0') return KavCString_dup(key);
    if (key[0] == '\0') return KavCString_dup(prefix);
    const size_t a = std::strlen(prefix), b = std::strlen(key);
    // Keeps a + b + 2 from wrapping round to a small allocation that the copies below would
    // overrun.
    if (b > SIZE_MAX - a - 2) return nullptr;
    char *t = static_cast<char *>(kav_mem_alloc(a + b + 2));
    if (t == nullptr) return nullptr;
    std::memcpy(t, prefix, a);
    t[a] = '.';
    // Copies b + 1 bytes, so the terminator comes along with the key.
    std::memcpy(t + a + 1, key, b + 1);
    return t;
}

// Running out of memory for the translated key cannot be told from a missing key here, as the raw
// getter has only a bool to answer with.
bool viewGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    KavCConfigurationView_t *v = asView(self);
    char *t = translateKey(v->prefix, key);
    if (t == nullptr) return false;
    const bool found = v->inner->vtbl->getRaw(v->inner, t, out_value);
    kav_mem_free(t);
    return found;
}

kav_c_status_t viewSetRaw(KavCConfiguration_t *self, const char *key, const char *value) {
    KavCConfigurationView_t *v = asView(self);
    char *t = translateKey(v->prefix, key);
    if (t == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = v->inner->vtbl->setRaw(v->inner, t, value);
    kav_mem_free(t);
    return st;
}

// Subkeys come out relative to the translated key, so they need no translating back: with prefix
// "db", listing "" asks the inner store for "db" and visits "host", not "db.host".
void viewEnumerate(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfigurationView_t *v = asView(self);
    char *t = translateKey(v->prefix, key);
    if (t == nullptr) return;
    v->inner->vtbl->enumerate(v->inner, t, visit, userdata);
    kav_mem_free(t);
}

kav_c_status_t viewRemoveRaw(KavCConfiguration_t *self, const char *key) {
    KavCConfigurationView_t *v = asView(self);
    // A store may leave removeRaw null in its table, so it is tested before the call. Callers of a
    // view get the same KAV_UNSUPPORTED as from such a store itself.
    if (v->inner->vtbl->removeRaw == nullptr) return KAV_UNSUPPORTED;
    char *t = translateKey(v->prefix, key);
    if (t == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = v->inner->vtbl->removeRaw(v->inner, t);
    kav_mem_free(t);
    return st;
}

void viewDestroy(KavCAtomicObject_t *atomic) {
    KavCConfigurationView_t *v = reinterpret_cast<KavCConfigurationView_t *>(atomic);
    KavCConfiguration_release(v->inner);
    kav_mem_free(v->prefix);
    freeStore(v);
}

const KavCConfiguration_vtbl_t g_viewVtbl = {viewGetRaw, viewSetRaw, viewEnumerate, viewRemoveRaw};

// ---------------------------------------------------------------------------
// Layered store

KavCLayeredConfiguration_t *asLayered(KavCConfiguration_t *self) {
    return reinterpret_cast<KavCLayeredConfiguration_t *>(self);
}

// Walks the layers from the head, the order in which KavCLayeredConfiguration_add keeps them:
// lowest priority number first. The callback returns true to go on and false to stop.
template <class F>
void forEachLayer(KavCConfiguration_t *self, F f) {
    KavCLinkList_t *ll = &asLayered(self)->layers;
    for (void *n = _KavCLinkList_get_head(ll); n != nullptr; n = _KavCLinkList_get_next(ll, n)) {
        if (!f(static_cast<KavCLayeredConfigEntry_t *>(n))) return;
    }
}

// The first layer that has the key wins, so a lower priority number hides the same key in later
// layers.
bool layeredGetRaw(KavCConfiguration_t *self, const char *key, const char **out_value) {
    bool found = false;
    forEachLayer(self, [&](KavCLayeredConfigEntry_t *e) {
        found = e->pConfig->vtbl->getRaw(e->pConfig, key, out_value);
        return !found;
    });
    return found;
}

// Only the first writeable layer is tried, and its status is final even when it fails. If an
// earlier read-only layer holds the same key, reads go on returning that layer's value. With no
// writeable layer the answer stays KAV_UNSUPPORTED.
kav_c_status_t layeredSetRaw(KavCConfiguration_t *self, const char *key, const char *value) {
    kav_c_status_t st = KAV_UNSUPPORTED;
    forEachLayer(self, [&](KavCLayeredConfigEntry_t *e) {
        if (!e->writeable) return true;
        st = e->pConfig->vtbl->setRaw(e->pConfig, key, value);
        return false;
    });
    return st;
}

// Each layer reports its own subkeys, so one present in two layers arrives twice; layeredEnumerate
// merges them.
void layeredProduce(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata) {
    forEachLayer(self, [&](KavCLayeredConfigEntry_t *e) {
        e->pConfig->vtbl->enumerate(e->pConfig, key, visit, userdata);
        return true;
    });
}

void layeredEnumerate(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata) {
    KavCConfiguration_dedupEnumerate(self, key, layeredProduce, visit, userdata);
}

// Removes the key from one layer only, the first that is writeable, can remove and has it. A copy
// in another layer then becomes, or stays, visible to reads.
kav_c_status_t layeredRemoveRaw(KavCConfiguration_t *self, const char *key) {
    kav_c_status_t st = KAV_NONEXIST_ERR;
    forEachLayer(self, [&](KavCLayeredConfigEntry_t *e) {
        KavCConfiguration_t *c = e->pConfig;
        const char *ignored = nullptr;
        if (!e->writeable || c->vtbl->removeRaw == nullptr || !c->vtbl->getRaw(c, key, &ignored)) return true;
        st = c->vtbl->removeRaw(c, key);
        return false;
    });
    return st;
}

void layeredDestroy(KavCAtomicObject_t *atomic) {
    KavCLayeredConfiguration_t *l = reinterpret_cast<KavCLayeredConfiguration_t *>(atomic);
    // The entries hold the only pointers to the layers, so each reference is released before the
    // list is cleared.
    forEachLayer(&l->base, [](KavCLayeredConfigEntry_t *e) {
        KavCConfiguration_release(e->pConfig);
        return true;
    });
    _KavCLinkList_clear(&l->layers);
    freeStore(l);
}

const KavCConfiguration_vtbl_t g_layeredVtbl = {layeredGetRaw, layeredSetRaw, layeredEnumerate, layeredRemoveRaw};

// ---------------------------------------------------------------------------
// Enumeration and expansion

struct DedupCtx {
    KavCHashMapAuto_t *set;
};

// The hash map serves as a set: only its keys matter. The value is a string literal, non-null but
// never to be freed, so this set must not go through freeMapValue.
void collectSubkey(const char *subkey, void *ud) {
    // A subkey the set cannot take is lost from this enumeration only.
    KavCHashMapAuto_put(static_cast<DedupCtx *>(ud)->set, subkey, const_cast<char *>(""));
}

struct VisitCtx {
    kav_c_config_visit_cb visit;
    void *userdata;
};

void visitSubkey(const char *key, void *, void *ud) {
    VisitCtx *ctx = static_cast<VisitCtx *>(ud);
    ctx->visit(key, ctx->userdata);
}

// One expansion call's own state: concurrent calls on one store must not
// share a nesting count, and a few short values that refer to each other
// many times must not multiply into gigabytes.
struct Expansion {
    KavCConfiguration_t *self;
    KavCStringBuilder_t *out;
    int depth;          // values being expanded, the given text included
    uint64_t scanned;   // bytes of referenced values read so far
};

// Two separate limits: 64 KiB of produced text, and 16 times that, 1 MiB, of referenced text read.
// The second catches values that are costly to read yet add little or no output.
constexpr size_t kMaxExpandedBytes = 64 * 1024;
constexpr uint64_t kMaxScannedBytes = 16 * kMaxExpandedBytes;

// Declared ahead because expandText and expandInto call each other, once for each level of
// reference.
kav_c_status_t expandInto(Expansion *ex, const char *value);

// Makes room by doubling, by hand: the builder's own growth would free the
// old block, which may hold a vault value, without wiping it.
bool reserveWiped(KavCStringBuilder_t *sb, size_t add) {
    if (add <= sb->capacity - sb->length) return true;
    // With capacity 20, length 18 and 30 bytes to add, this goes 20, 40, 80 and stops, as 80 - 18
    // covers 30. Above half the limit it jumps to the limit itself instead of doubling past it.
    size_t cap = sb->capacity;
    while (add > cap - sb->length) cap = cap > kMaxExpandedBytes / 2 ? kMaxExpandedBytes : cap * 2;
    char *buf = static_cast<char *>(kav_mem_alloc(cap + 1));
    if (buf == nullptr) return false;
    // The extra byte is the terminator, which the capacity does not count; the allocation above
    // adds one for it too.
    std::memcpy(buf, sb->buf, sb->length + 1);
    kav_mem_secure_zero(sb->buf, sb->length);
    kav_mem_free(sb->buf);
    sb->buf = buf;
    sb->capacity = cap;
    return true;
}

kav_c_status_t appendBounded(Expansion *ex, const char *text, size_t len) {
    // Also what keeps the doubling above within kMaxExpandedBytes.
    if (len > kMaxExpandedBytes - KavCStringBuilder_length(ex->out)) return KAV_MEM_OVERRUN_ERR;
    if (!reserveWiped(ex->out, len)) return KAV_MEM_ERR;
    // Room has already been made, so the builder has no need to grow its buffer by itself.
    return KavCStringBuilder_appendBuf(ex->out, text, len) ? KAV_OK : KAV_MEM_ERR;
}

// Copies literal text up to each "${", then puts the looked-up value in place of the reference, or
// the reference itself when the lookup fails. Values are expanded in turn before they are
// appended.
kav_c_status_t expandText(Expansion *ex, const char *value) {
    const char *p = value;
    while (*p != '\0') {
        const char *dollar = std::strstr(p, "${");
        if (dollar == nullptr) break;
        kav_c_status_t st = appendBounded(ex, p, static_cast<size_t>(dollar - p));
        if (st != KAV_OK) return st;
        // Takes the first closing brace, so references do not nest inside a key: "${a${b}}" looks
        // up the key "a${b" and leaves the last brace as literal text.
        const char *close = std::strchr(dollar + 2, '}');
        if (close == nullptr) {
            p = dollar;  // the rest, from the "$", unchanged
            break;
        }
        const size_t keyLen = static_cast<size_t>(close - dollar - 2);
        char *key = static_cast<char *>(kav_mem_alloc(keyLen + 1));
        if (key == nullptr) return KAV_MEM_ERR;
        std::memcpy(key, dollar + 2, keyLen);
        key[keyLen] = '\0';
        char *found = nullptr;
        st = lookup(ex->self, key, &found);
        // The key may be a piece of a vault value being expanded.
        kav_mem_secure_zero(key, keyLen);
        kav_mem_free(key);
        // Running out of memory is not a reference that cannot resolve: the
        // text would come back half-expanded and called a success.
        if (st == KAV_MEM_ERR) return st;
        // Found values are expanded straight into the shared builder. With x holding "abc", the
        // reference "${x}" adds 3 + 1 + 3 = 7 to the count, the last 3 being the "${" and "}".
        if (st == KAV_OK) {
            // Every reference costs at least its own bytes, so that values
            // that expand to nothing cannot be multiplied without end either.
            ex->scanned += std::strlen(found) + keyLen + 3;
            const kav_c_status_t nested =
                ex->scanned > kMaxScannedBytes ? static_cast<kav_c_status_t>(KAV_MEM_OVERRUN_ERR) : expandInto(ex, found);
            freeWiped(found);
            if (nested != KAV_OK) return nested;
        } else {
            // Any other failure, such as a missing key or an unconfigured vault, leaves the
            // reference in the text as written, braces included.
            st = appendBounded(ex, dollar, static_cast<size_t>(close - dollar + 1));
            if (st != KAV_OK) return st;
        }
        p = close + 1;
    }
    // Appends the literal tail: what follows the last reference, the whole text if it had none, or
    // everything from an unclosed "${" on.
    return appendBounded(ex, p, std::strlen(p));
}

kav_c_status_t expandInto(Expansion *ex, const char *value) {
    // The given text runs at depth 0 and each referenced value one deeper, so nine nested
    // references pass and a tenth fails. This is what ends a value that refers to itself.
    if (ex->depth > 9) return KAV_FORMAT_ERR;
    ++ex->depth;
    const kav_c_status_t st = expandText(ex, value);
    --ex->depth;
    return st;
}

}  // namespace

// ---------------------------------------------------------------------------
// Vault values

void KavCConfiguration_setActiveVault(KavCVault_t *vault) { g_active_vault = vault; }

KavCVault_t *KavCConfiguration_getActiveVault(void) { return g_active_vault; }

// ---------------------------------------------------------------------------
// Lifetime

kav_c_status_t KavCConfiguration_init(KavCConfiguration_t *self, const KavCConfiguration_vtbl_t *vtbl,
                                      KavCAtomicObjectDestroyFunc_t destroy_cb) {
    if (self == nullptr || vtbl == nullptr) return KAV_PARAM_ERR;
    // The mutex comes first because it is the only step that can fail. After a failure the
    // reference count is not set up, so the creator must free the store directly instead of
    // releasing it.
    self->mutex = KavCMutex_create();
    if (self->mutex == nullptr) return KAV_MEM_ERR;
    KavCAtomicObject_init(&self->atomic, destroy_cb);
    self->vtbl = vtbl;
    self->depth = 0;
    self->eventsEnabled = true;
    return KAV_OK;
}

void KavCConfiguration_deinit(KavCConfiguration_t *self) {
    if (self == nullptr || self->mutex == nullptr) return;
    self->mutex->destroy(self->mutex);
    // Clearing the pointer makes a second call do nothing.
    self->mutex = nullptr;
}

// Returns the same store with one more reference, not a copy of its contents; each call needs its
// own release. Null passes through.
KavCConfiguration_t *KavCConfiguration_duplicate(KavCConfiguration_t *self) {
    if (self != nullptr) KavCAtomicObject_duplicate(&self->atomic);
    return self;
}

void KavCConfiguration_release(KavCConfiguration_t *self) {
    if (self != nullptr) KavCAtomicObject_release(&self->atomic);
}

void KavCConfiguration_enableEvents(KavCConfiguration_t *self, bool enabled) {
    if (self != nullptr) self->eventsEnabled = enabled;
}

bool KavCConfiguration_eventsEnabled(const KavCConfiguration_t *self) { return self != nullptr && self->eventsEnabled; }

KavCConfiguration_t *KavCConfigurationMap_create(void) {
    KavCConfigurationMap_t *m = allocStore<KavCConfigurationMap_t>();
    if (m == nullptr) return nullptr;
    m->map = KavCHashMapAuto_create(0);
    // The map is made before init, so either failure ends in the same cleanup, with no reference
    // handed out yet.
    if (m->map == nullptr || KavCConfiguration_init(&m->base, &g_mapVtbl, mapDestroy) != KAV_OK) {
        KavCHashMapAuto_destroy(m->map);
        freeStore(m);
        return nullptr;
    }
    return &m->base;
}

KavCConfiguration_t *KavCConfigurationView_create(const char *prefix, KavCConfiguration_t *inner) {
    if (prefix == nullptr || inner == nullptr) return nullptr;
    KavCConfigurationView_t *v = allocStore<KavCConfigurationView_t>();
    if (v == nullptr) return nullptr;
    v->prefix = KavCString_dup(prefix);
    if (v->prefix == nullptr || KavCConfiguration_init(&v->base, &g_viewVtbl, viewDestroy) != KAV_OK) {
        kav_mem_free(v->prefix);
        freeStore(v);
        return nullptr;
    }
    // The reference to the inner store is taken last, once nothing can fail any more, so the error
    // path above has none to give back. viewDestroy releases it.
    v->inner = KavCConfiguration_duplicate(inner);
    return &v->base;
}

KavCConfiguration_t *KavCConfiguration_createView(KavCConfiguration_t *self, const char *prefix) {
    return KavCConfigurationView_create(prefix, self);
}

KavCConfiguration_t *KavCLayeredConfiguration_create(void) {
    KavCLayeredConfiguration_t *l = allocStore<KavCLayeredConfiguration_t>();
    if (l == nullptr) return nullptr;
    _kavCLinkList_init(&l->layers, sizeof(KavCLayeredConfigEntry_t));
    if (KavCConfiguration_init(&l->base, &g_layeredVtbl, layeredDestroy) != KAV_OK) {
        freeStore(l);
        return nullptr;
    }
    return &l->base;
}

kav_c_status_t KavCLayeredConfiguration_add(KavCConfiguration_t *self, KavCConfiguration_t *pConfig, int priority,
                                            bool writeable, bool shared) {
    // Comparing the table pointer is the type check: only a store made by
    // KavCLayeredConfiguration_create has the layer list that the cast below reaches for.
    if (self == nullptr || pConfig == nullptr || self->vtbl != &g_layeredVtbl) return KAV_PARAM_ERR;
    KavCLinkList_t *ll = &asLayered(self)->layers;
    void *before = nullptr;
    for (void *n = _KavCLinkList_get_head(ll); n != nullptr; n = _KavCLinkList_get_next(ll, n)) {
        // Strictly greater, so equal priorities keep the order in which they were added. With
        // layers at 10, 20, 20, a new 15 goes before the first 20 and a new 20 goes to the tail.
        if (static_cast<KavCLayeredConfigEntry_t *>(n)->priority > priority) {
            before = n;
            break;
        }
    }
    void *node = before != nullptr ? _KavCLinkList_ins_prev(ll, before) : _KavCLinkList_ins_tail(ll);
    if (node == nullptr) return KAV_MEM_ERR;
    KavCLayeredConfigEntry_t *e = static_cast<KavCLayeredConfigEntry_t *>(node);
    // With shared the list takes a reference of its own and the caller keeps his; without it the
    // caller's reference passes to the list. On any error above, the caller still owns it.
    e->pConfig = shared ? KavCConfiguration_duplicate(pConfig) : pConfig;
    e->priority = priority;
    e->writeable = writeable;
    return KAV_OK;
}

// Swaps the store in the first entry that holds oldLayer; priority, writeable flag and place in
// the order stay. The list's reference to oldLayer is released, so the caller needs one of his own
// to go on using it.
kav_c_status_t KavCLayeredConfiguration_replace(KavCConfiguration_t *self, KavCConfiguration_t *oldLayer,
                                                KavCConfiguration_t *newLayer, bool shared) {
    if (self == nullptr || oldLayer == nullptr || newLayer == nullptr || self->vtbl != &g_layeredVtbl) {
        return KAV_PARAM_ERR;
    }
    kav_c_status_t st = KAV_NONEXIST_ERR;
    forEachLayer(self, [&](KavCLayeredConfigEntry_t *e) {
        if (e->pConfig != oldLayer) return true;
        // The new reference is taken before the old one is released. If both are the same store
        // and shared is set, the other order could destroy it in between.
        e->pConfig = shared ? KavCConfiguration_duplicate(newLayer) : newLayer;
        KavCConfiguration_release(oldLayer);
        st = KAV_OK;
        return false;
    });
    return st;
}

// ---------------------------------------------------------------------------
// Front operations

bool KavCConfiguration_hasProperty(KavCConfiguration_t *self, const char *key) {
    if (self == nullptr || key == nullptr) return false;
    kav::MutexGuard guard(self->mutex);
    const char *raw = nullptr;
    // Tests the raw entry only: a value that names a vault secret counts as present even when the
    // vault cannot deliver it.
    return self->vtbl->getRaw(self, key, &raw);
}

kav_c_status_t KavCConfiguration_getString(KavCConfiguration_t *self, const char *key, char **out_value) {
    if (self == nullptr || key == nullptr || out_value == nullptr) return KAV_PARAM_ERR;
    return lookup(self, key, out_value);
}

kav_c_status_t KavCConfiguration_getInt(KavCConfiguration_t *self, const char *key, int *out_value) {
    return getConverted<int>(self, key, out_value, toInt);
}

kav_c_status_t KavCConfiguration_getDouble(KavCConfiguration_t *self, const char *key, double *out_value) {
    return getConverted<double>(self, key, out_value, toDouble);
}

kav_c_status_t KavCConfiguration_getBool(KavCConfiguration_t *self, const char *key, bool *out_value) {
    return getConverted<bool>(self, key, out_value, toBool);
}

kav_c_status_t KavCConfiguration_getStringDefault(KavCConfiguration_t *self, const char *key,
                                                  const char *defaultValue, char **out_value) {
    const kav_c_status_t st = KavCConfiguration_getString(self, key, out_value);
    // Only a missing key brings in the default; a vault failure is still reported. Null arguments
    // also return here, as KAV_PARAM_ERR, so out_value is known to be non-null below.
    if (st != KAV_NONEXIST_ERR) return st;
    if (defaultValue == nullptr) {
        *out_value = nullptr;
        return KAV_OK;
    }
    char *copy = KavCString_dup(defaultValue);
    if (copy == nullptr) return KAV_MEM_ERR;
    *out_value = copy;
    return KAV_OK;
}

kav_c_status_t KavCConfiguration_getIntDefault(KavCConfiguration_t *self, const char *key, int defaultValue,
                                               int *out_value) {
    const kav_c_status_t st = KavCConfiguration_getInt(self, key, out_value);
    // A value that exists but does not parse, such as "abc", stays KAV_FORMAT_ERR and is not
    // covered up by the default. The double and bool forms follow the same rule.
    if (st != KAV_NONEXIST_ERR) return st;
    *out_value = defaultValue;
    return KAV_OK;
}

kav_c_status_t KavCConfiguration_getDoubleDefault(KavCConfiguration_t *self, const char *key, double defaultValue,
                                                  double *out_value) {
    const kav_c_status_t st = KavCConfiguration_getDouble(self, key, out_value);
    if (st != KAV_NONEXIST_ERR) return st;
    *out_value = defaultValue;
    return KAV_OK;
}

kav_c_status_t KavCConfiguration_getBoolDefault(KavCConfiguration_t *self, const char *key, bool defaultValue,
                                                bool *out_value) {
    const kav_c_status_t st = KavCConfiguration_getBool(self, key, out_value);
    if (st != KAV_NONEXIST_ERR) return st;
    *out_value = defaultValue;
    return KAV_OK;
}

kav_c_status_t KavCConfiguration_setString(KavCConfiguration_t *self, const char *key, const char *value) {
    if (self == nullptr || key == nullptr || value == nullptr) return KAV_PARAM_ERR;
    kav::MutexGuard guard(self->mutex);
    return self->vtbl->setRaw(self, key, value);
}

kav_c_status_t KavCConfiguration_setInt(KavCConfiguration_t *self, const char *key, int value) {
    // The longest int text, "-2147483648", takes 11 characters and a terminator, so 16 bytes
    // suffice.
    char text[16];
    kav_snprintf(text, sizeof text, "%d", value);
    return KavCConfiguration_setString(self, key, text);
}

kav_c_status_t KavCConfiguration_setDouble(KavCConfiguration_t *self, const char *key, double value) {
    // The shortest text that reads back as the same double, in the C
    // notation whatever the locale.
    char text[32];
    if (kav_double_format_shortest(value, text, sizeof text) == 0) return KAV_FORMAT_ERR;
    return KavCConfiguration_setString(self, key, text);
}

kav_c_status_t KavCConfiguration_setBool(KavCConfiguration_t *self, const char *key, bool value) {
    return KavCConfiguration_setString(self, key, value ? "true" : "false");
}

kav_c_status_t KavCConfiguration_remove(KavCConfiguration_t *self, const char *key) {
    if (self == nullptr || key == nullptr) return KAV_PARAM_ERR;
    if (self->vtbl->removeRaw == nullptr) return KAV_UNSUPPORTED;
    kav::MutexGuard guard(self->mutex);
    return self->vtbl->removeRaw(self, key);
}

void KavCConfiguration_keys(KavCConfiguration_t *self, const char *key, kav_c_config_visit_cb visit, void *userdata) {
    if (self == nullptr || key == nullptr || visit == nullptr) return;
    // The mutex stays held through the whole enumeration, so visit runs under it and should be
    // short and not call back into this store.
    kav::MutexGuard guard(self->mutex);
    self->vtbl->enumerate(self, key, visit, userdata);
}

// Each reference takes and releases the store's mutex on its own, so the result is no snapshot: a
// value set by another thread midway may show up in later references. The caller owns the returned
// text, which may contain a secret.
kav_c_status_t KavCConfiguration_expand(KavCConfiguration_t *self, const char *value, char **out_value) {
    if (self == nullptr || value == nullptr || out_value == nullptr) return KAV_PARAM_ERR;
    // The text may take in a vault value: the builder grows only through
    // reserveWiped and is wiped when freed on every failure.
    KavCStringBuilder_t *sb = KavCStringBuilder_createWithCapacity(std::strlen(value) + 1);
    if (sb == nullptr) return KAV_MEM_ERR;
    auto wipe = kav::scope_exit([&] {
        // Once the text has been detached there is no builder left to wipe, and the finished
        // string belongs to the caller.
        if (sb == nullptr) return;
        kav_mem_secure_zero(sb->buf, sb->length);
        KavCStringBuilder_destroy(&sb);
    });
    Expansion ex = {self, sb, 0, 0};
    const kav_c_status_t st = expandInto(&ex, value);
    if (st != KAV_OK) return st;
    *out_value = KavCStringBuilder_detach(&sb);
    return KAV_OK;
}

// Gives the one key part that follows the prefix: "db.host.name" under "db" yields "host". An
// empty prefix yields the first part. The caller frees the result; false means no match or no
// memory.
bool KavCConfiguration_subkeyOf(const char *fullKey, const char *prefix, char **out_subkey) {
    if (fullKey == nullptr || prefix == nullptr || out_subkey == nullptr) return false;
    const char *rest = fullKey;
    const size_t plen = std::strlen(prefix);
    if (plen > 0) {
        // The dot is required so that "dbx.y" does not count as lying under "db". Reading
        // fullKey[plen] stays in bounds: the first plen characters matched, so at worst it is the
        // terminator.
        if (std::strncmp(fullKey, prefix, plen) != 0 || fullKey[plen] != '.') return false;
        rest = fullKey + plen + 1;
    }
    if (*rest == '\0') return false;
    const char *dot = std::strchr(rest, '.');
    const size_t len = dot != nullptr ? static_cast<size_t>(dot - rest) : std::strlen(rest);
    char *sub = static_cast<char *>(kav_mem_alloc(len + 1));
    if (sub == nullptr) return false;
    std::memcpy(sub, rest, len);
    sub[len] = '\0';
    *out_subkey = sub;
    return true;
}

// Runs in two passes: produceRaw fills a set with subkeys, repeats included, then each distinct
// one is visited once. The order is that of the hash map's walk, not of insertion. Without memory
// for the set, nothing is visited.
void KavCConfiguration_dedupEnumerate(KavCConfiguration_t *store, const char *key,
                                      kav_c_config_enumerate_cb produceRaw, kav_c_config_visit_cb visit,
                                      void *userdata) {
    if (store == nullptr || key == nullptr || produceRaw == nullptr || visit == nullptr) return;
    DedupCtx ctx{KavCHashMapAuto_create(0)};
    if (ctx.set == nullptr) return;
    produceRaw(store, key, collectSubkey, &ctx);
    VisitCtx v{visit, userdata};
    KavCHashMapAuto_forEach(ctx.set, visitSubkey, &v);
    // Frees the set only after the last visit, so a visitor must copy any subkey it wants to keep.
    KavCHashMapAuto_destroy(ctx.set);
}
