// kavCCoreLib/configuration/KavCTreeConfigurationFile_internal.h
#pragma once
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"
#include "kavCCoreLib/configuration/KavCConfigurationPath_internal.h"

#include "kavCCoreLib/collection/KavCKeySet_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

// The JSON and YAML stores keep their document as a tree of mappings and
// read, write and list keys the same way; only the tree's own calls differ.
// A Tree supplies:
//   Self                    the store record (base, root, scratch)
//   Value                   the tree's node type
//   size/key/valueAt/isMap  mapping access
//   text(v, scratch, size)  a scalar as the store hands it out, or null
//   accepts(key, value)     whether the document can hold this text
//   createString/createMap/set/release  building the tree
namespace kav::config_tree {

template <class Tree>
struct Store {
    using Self = typename Tree::Self;
    using Value = typename Tree::Value;

    static Self *self(KavCConfiguration_t *base) { return reinterpret_cast<Self *>(base); }

    // Configuration files name each key once: KAV_FORMAT_ERR with the first
    // key that a mapping of the tree holds twice, KAV_MEM_ERR, or KAV_OK.
    static kav_c_status_t findRepeatedKey(const Value *map, const char **out_key) {
        kav::KeySet seen;
        const size_t n = Tree::size(map);
        for (size_t i = 0; i < n; ++i) {
            const char *k = Tree::key(map, i);
            const kav::KeySet::Result r = seen.insert(k);
            if (r == kav::KeySet::kNoMemory) return KAV_MEM_ERR;
            if (r == kav::KeySet::kSeen) {
                *out_key = k;
                return KAV_FORMAT_ERR;
            }
            const Value *v = Tree::valueAt(map, i);
            if (Tree::isMap(v)) {
                const kav_c_status_t st = findRepeatedKey(v, out_key);
                if (st != KAV_OK) return st;
            }
        }
        return KAV_OK;
    }

    // The first member of a mapping whose key is exactly seg[0..len).
    static Value *member(const Value *map, const char *seg, size_t len) {
        const size_t n = Tree::size(map);
        for (size_t i = 0; i < n; ++i) {
            const char *k = Tree::key(map, i);
            if (std::strlen(k) == len && std::memcmp(k, seg, len) == 0) return Tree::valueAt(map, i);
        }
        return nullptr;
    }

    // The value a key names; null when a segment is empty, a step is not a
    // mapping or a member is missing. The empty key names the root.
    static Value *walk(Value *root, const char *key) {
        Value *cur = root;
        KavCConfigPathCursor c = kavConfigPath_begin(key);
        const char *seg;
        size_t len;
        bool last;
        while (kavConfigPath_next(&c, &seg, &len, &last)) {
            if (len == 0 || !Tree::isMap(cur)) return nullptr;
            cur = member(cur, seg, len);
            if (cur == nullptr) return nullptr;
        }
        return cur;
    }

    static bool getRaw(KavCConfiguration_t *base, const char *key, const char **out_value) {
        Self *s = self(base);
        const Value *v = walk(s->root, key);
        if (v == nullptr) return false;
        const char *text = Tree::text(v, s->scratch, sizeof s->scratch);
        if (text == nullptr) return false;
        *out_value = text;
        return true;
    }

    static kav_c_status_t setRaw(KavCConfiguration_t *base, const char *key, const char *value) {
        if (key == nullptr || value == nullptr || *key == '\0') return KAV_PARAM_ERR;
        if (!Tree::accepts(key, value)) return KAV_PARAM_ERR;
        KavCConfigPathCursor check = kavConfigPath_begin(key);
        const char *seg;
        size_t len;
        bool last;
        while (kavConfigPath_next(&check, &seg, &len, &last)) {
            if (len == 0) return KAV_PARAM_ERR;
        }
        Value *cur = self(base)->root;
        KavCConfigPathCursor c = kavConfigPath_begin(key);
        while (kavConfigPath_next(&c, &seg, &len, &last)) {
            if (!Tree::isMap(cur)) return KAV_MEM_ERR;
            char *name = static_cast<char *>(kav_mem_alloc(len + 1));
            if (name == nullptr) return KAV_MEM_ERR;
            auto freeName = kav::scope_exit([&] { kav_mem_free(name); });
            std::memcpy(name, seg, len);
            name[len] = '\0';
            if (last) {
                Value *str = Tree::createString(value);
                if (str == nullptr) return KAV_MEM_ERR;
                if (!Tree::set(cur, name, str)) {
                    Tree::release(str);
                    return KAV_MEM_ERR;
                }
                return KAV_OK;
            }
            Value *next = member(cur, seg, len);
            if (next == nullptr) {
                next = Tree::createMap();
                if (next == nullptr) return KAV_MEM_ERR;
                if (!Tree::set(cur, name, next)) {
                    Tree::release(next);
                    return KAV_MEM_ERR;
                }
            }
            cur = next;
        }
        return KAV_MEM_ERR;
    }

    static void produce(KavCConfiguration_t *base, const char *prefix, kav_c_config_visit_cb visit, void *userdata) {
        const Value *v = walk(self(base)->root, prefix);
        const size_t n = Tree::size(v);
        for (size_t i = 0; i < n; ++i) visit(Tree::key(v, i), userdata);
    }

    static void enumerate(KavCConfiguration_t *base, const char *prefix, kav_c_config_visit_cb visit,
                          void *userdata) {
        KavCConfiguration_dedupEnumerate(base, prefix, produce, visit, userdata);
    }

    static constexpr KavCConfiguration_vtbl_t vtbl = {getRaw, setRaw, enumerate, nullptr};

    static void destroy(KavCAtomicObject_t *atomic) {
        auto *s = reinterpret_cast<Self *>(atomic);
        Tree::release(s->root);
        KavCConfiguration_deinit(&s->base);
        kav_mem_free(s);
    }

    // A store over a parsed document whose root is a mapping; takes the
    // root in every case.
    static kav_c_status_t create(Value *root, KavCConfiguration_t **out) {
        auto *s = static_cast<Self *>(kav_mem_alloc(sizeof(Self)));
        if (s == nullptr || KavCConfiguration_init(&s->base, &vtbl, destroy) != KAV_OK) {
            kav_mem_free(s);
            Tree::release(root);
            return KAV_MEM_ERR;
        }
        s->root = root;
        s->scratch[0] = '\0';
        *out = &s->base;
        return KAV_OK;
    }
};

}  // namespace kav::config_tree
