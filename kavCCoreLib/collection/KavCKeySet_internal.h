// kavCCoreLib/collection/KavCKeySet_internal.h
#pragma once
#include "kavCCoreLib/collection/KavCHashMap.h"

#include <cstring>

namespace kav {

// The keys met so far in one mapping, so that a parser finds a repeated key
// in linear time over the whole document: the first few are compared
// directly (most mappings are small), from then on they go into a hash map.
// Keys are borrowed until the switch and must outlive the set.
class KeySet {
public:
    KeySet() = default;
    KeySet(const KeySet &) = delete;
    KeySet &operator=(const KeySet &) = delete;
    ~KeySet() {
        if (map_ != nullptr) KavCHashMap_destroy(map_);
    }

    enum Result { kNew, kSeen, kNoMemory };

    Result insert(const char *key) {
        if (map_ == nullptr) {
            for (size_t i = 0; i < count_; ++i)
                if (std::strcmp(small_[i], key) == 0) return kSeen;
            if (count_ < kSmall) {
                small_[count_++] = key;
                return kNew;
            }
            map_ = KavCHashMap_create(64);
            if (map_ == nullptr) return kNoMemory;
            for (size_t i = 0; i < count_; ++i)
                if (KavCHashMap_add(map_, small_[i], nullptr) != 0) return kNoMemory;
        } else if (KavCHashMap_contains(map_, key)) {
            return kSeen;
        }
        return KavCHashMap_add(map_, key, nullptr) == 0 ? kNew : kNoMemory;
    }

private:
    static constexpr size_t kSmall = 8;
    const char *small_[kSmall] = {};
    size_t count_ = 0;
    KavCHashMap_t *map_ = nullptr;
};

}  // namespace kav
