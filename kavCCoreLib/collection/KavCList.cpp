// kavCCoreLib/collection/KavCList.cpp
#include "kavCCoreLib/collection/KavCList.h"
#include "kavCCoreLib/asserts/KavCRequire.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Implements an array list whose operations are reached through function slots in the
// caller-visible record, while count, capacity and storage sit in a private part behind priv. Both
// constructors go through setUp, which fills the slots and starts with no storage; the first
// insertion allocates it. Adding is inserting at the end, and insertion makes room first, then
// shifts the tail and copies the item in. Removal closes the gap and may halve the storage. Since
// growing, shrinking and shifting all move items, an address obtained from the list holds only
// until the next change.
CList_priv_ *pv(KavCList *l) { return static_cast<CList_priv_ *>(l->priv); }
// The index is widened before multiplying, so the byte offset is not computed in int. No range
// check is made here: callers also ask for the slot just past the last item.
char *item(CList_priv_ *p, int n) { return static_cast<char *>(p->items) + static_cast<size_t>(n) * p->item_size; }

void clistPrint(KavCList *l, int n, const char *type);

// Sets the capacity to exactly n items, which may not be below the count. Zero has two meanings:
// with storage present it is freed, and with none a first block for 2 items is made, which is how
// doubling a count of 0 gets started.
int clistRealloc(KavCList *l, int n) {
    CList_priv_ *p = pv(l);
    if (n < p->count) {
        KavCLog(0, "CList: ERROR! Can not realloc to '%i' size - count is '%i'\n", n, p->count);
        KAV_REQUIRE(n >= p->count);
    }
    if (n == 0) {
        if (p->items == nullptr) {
            n = 2;
        } else {
            kav_mem_free(p->items);
            p->items = nullptr;
            p->alloc_size = 0;
            return 1;
        }
    }
    // Dividing first catches a byte count that would not fit size_t. An item size of 0 is replaced
    // by 1 only to keep the division valid.
    void *grown = static_cast<size_t>(n) > SIZE_MAX / (p->item_size ? p->item_size : 1)
                      ? nullptr
                      : kav_mem_realloc(p->items, static_cast<size_t>(n) * p->item_size);
    if (grown == nullptr) {
        KavCLog(0, "CList: ERROR! Can not reallocate memory!\n");
        return 0;
    }
    // The record changes only after success, so a failed call leaves items and alloc_size
    // describing the old block.
    p->items = grown;
    p->alloc_size = n;
    return 1;
}

// Room for one more item: the storage doubles (0, 2, 4, 8, ...).
bool clistMakeRoom(KavCList *l) {
    CList_priv_ *p = pv(l);
    if (p->count < p->alloc_size) return true;
    // Doubling a larger count would overflow int, so the insertion is given up instead.
    if (p->count > INT_MAX / 2) return false;
    return clistRealloc(l, 2 * p->count) == 1;
}

// Order matters: the item's offset is taken before growing, because afterwards o may point into a
// released block. If growing fails, the list is unchanged and the caller gets no return value to
// tell.
void clistInsert(KavCList *l, const void *o, int n) {
    CList_priv_ *p = pv(l);
    if (n < 0 || n > p->count) {
        KavCLog(0, "CList: ERROR! Insert position outside range - %d; n - %d.\n", p->count, n);
        KAV_REQUIRE(n >= 0 && n <= p->count);
    }
    // The item may be one of the list's own (l->add(l, l->at(l, 0))):
    // growing moves the storage, and the shift below moves the item too.
    const uintptr_t at = reinterpret_cast<uintptr_t>(o), base = reinterpret_cast<uintptr_t>(p->items);
    // Testing at >= base first keeps the unsigned subtraction from wrapping for an address below
    // the storage.
    const bool inside = p->items != nullptr && at >= base && at - base < static_cast<size_t>(p->count) * p->item_size;
    size_t offset = inside ? static_cast<size_t>(at - base) : 0;
    if (!clistMakeRoom(l)) return;
    const size_t tail = static_cast<size_t>(p->count - n) * p->item_size;
    // The ranges overlap by all but one item, hence memmove. Inserting at the end moves zero
    // bytes.
    std::memmove(item(p, n + 1), item(p, n), tail);
    if (inside) {
        // An own item at or behind position n has just moved up one slot. With 4-byte items,
        // inserting item 2 at position 1 turns offset 8 into 12; inserting item 0 there keeps
        // offset 0.
        if (offset >= static_cast<size_t>(n) * p->item_size) offset += p->item_size;
        o = static_cast<const char *>(p->items) + offset;
    }
    std::memmove(item(p, n), o, p->item_size);
    ++p->count;
}

void clistAdd(KavCList *l, const void *o) { clistInsert(l, o, pv(l)->count); }

void clistReplace(KavCList *l, const void *o, int n) {
    CList_priv_ *p = pv(l);
    if (n < 0 || n >= p->count) {
        KavCLog(0, "CList: ERROR! Replace position outside range - %d; n - %d.\n", p->count, n);
        KAV_REQUIRE(n >= 0 && n < p->count);
    }
    // memmove allows o to be the very item being replaced.
    std::memmove(item(p, n), o, p->item_size);
}

void clistRemove(KavCList *l, int n) {
    CList_priv_ *p = pv(l);
    if (n < 0 || n >= p->count) {
        KavCLog(0, "CList: ERROR! Remove position outside range - %d; n - %d.\n", p->count, n);
        KAV_REQUIRE(n >= 0 && n < p->count);
    }
    std::memmove(item(p, n), item(p, n + 1), static_cast<size_t>(p->count - n - 1) * p->item_size);
    --p->count;
    // Shrinks only when less than a third is used, so the halved block still has spare room and
    // alternating adds and removes do not reallocate each time. With capacity 8, dropping to 2
    // items gives 6 < 8 and halves to 4. The floor of 3 means a capacity of 2 is never halved.
    const int low = 3 * p->count > 3 ? 3 * p->count : 3;
    if (low < p->alloc_size) clistRealloc(l, p->alloc_size / 2);  // a failed shrink keeps the storage
}

void *clistAt(KavCList *l, int n) {
    CList_priv_ *p = pv(l);
    if (n < 0 || n >= p->count) {
        KavCLog(0, "CList: ERROR! Get position outside range - %d; n - %d.\n", p->count, n);
        KAV_REQUIRE(n >= 0 && n < p->count);
    }
    return item(p, n);
}

// All item_size bytes are compared, padding included, so structs should be zeroed before filling
// if equal values are to match.
int clistFirstIndex(KavCList *l, const void *o) {
    CList_priv_ *p = pv(l);
    for (int i = 0; i < p->count; ++i)
        if (std::memcmp(item(p, i), o, p->item_size) == 0) return i;
    return -1;
}

int clistLastIndex(KavCList *l, const void *o) {
    CList_priv_ *p = pv(l);
    for (int i = p->count - 1; i >= 0; --i)
        if (std::memcmp(item(p, i), o, p->item_size) == 0) return i;
    return -1;
}

int clistCount(KavCList *l) { return pv(l)->count; }

// The list stays usable: with items null and both counts 0, the next add allocates for 2 items
// again.
void clistClear(KavCList *l) {
    CList_priv_ *p = pv(l);
    kav_mem_free(p->items);
    p->items = nullptr;
    p->count = 0;
    p->alloc_size = 0;
}

void clistFree(KavCList *l) {
    if (l == nullptr) return;
    CList_priv_ *p = pv(l);
    // The flag lives in the private part, so it is read before that part is freed.
    const bool ownsRecord = p != nullptr && p->ownsRecord;
    if (p != nullptr) kav_mem_free(p->items);
    kav_mem_free(p);
    // A caller-owned record outlives this call; with priv null, its slots other than free must not
    // be called until it is set up again.
    l->priv = nullptr;
    if (ownsRecord) kav_mem_free(l);
}

// Overwrites every slot and priv without looking at their old values, so a record still holding a
// list must be freed before it is set up again.
void setUp(KavCList *l, CList_priv_ *p, size_t objSize, bool ownsRecord) {
    *p = CList_priv_{0, 0, objSize, nullptr, ownsRecord};
    l->add = clistAdd;
    l->insert = clistInsert;
    l->replace = clistReplace;
    l->remove = clistRemove;
    l->at = clistAt;
    l->realloc = clistRealloc;
    l->firstIndex = clistFirstIndex;
    l->lastIndex = clistLastIndex;
    l->count = clistCount;
    l->clear = clistClear;
    l->free = clistFree;
    l->print = clistPrint;
    l->priv = p;
}

void clistPrint(KavCList *l, int n, const char *type) {
    CList_priv_ *p = pv(l);
    const kav_console_color_t fg = KAV_CONSOLE_COLOR_DEFAULT;
    const unsigned st = KAV_CONSOLE_STYLE_NONE;
    KavCLogColor(fg, st, "\nCList: count = %i  item_size = %zu  alloc_size = %i \n", p->count, p->item_size,
                 p->alloc_size);
    // A negative n shows nothing, as the loop below never starts.
    const int shown = n < p->count ? n : p->count;
    // Items are read through memcpy: the storage has no alignment promise.
    auto as = [](const void *it, auto zero) {
        std::memcpy(&zero, it, sizeof zero);
        return zero;
    };
    for (int i = 0; i < shown; ++i) {
        const void *it = item(p, i);
        if (type == nullptr) {
            KavCLogColor(fg, st, "%p  ", it);
        } else if (std::strcmp(type, "char") == 0) {
            KavCLogColor(fg, st, "%c ", as(it, char{}));
        } else if (std::strcmp(type, "short") == 0) {
            KavCLogColor(fg, st, "%hi  ", as(it, short{}));
        } else if (std::strcmp(type, "int") == 0) {
            KavCLogColor(fg, st, "%i  ", as(it, int{}));
        } else if (std::strcmp(type, "long") == 0) {
            // the 32-bit long of the Windows build, on every build
            KavCLogColor(fg, st, "%li  ", static_cast<long>(as(it, int32_t{})));
        } else if (std::strcmp(type, "uintptr_t") == 0) {
            KavCLogColor(fg, st, "%zx  ", static_cast<size_t>(as(it, uintptr_t{})));
        } else if (std::strcmp(type, "size_t") == 0) {
            KavCLogColor(fg, st, "%zu  ", as(it, size_t{}));
        } else if (std::strcmp(type, "double") == 0) {
            KavCLogColor(fg, st, "%f  ", as(it, double{}));
        } else if (std::strcmp(type, "string") == 0) {
            // The item holds the text; an unterminated one stops at its end.
            const char *text = static_cast<const char *>(it);
            KavCLogColor(fg, st, "%.*s\n", static_cast<int>(strnlen(text, p->item_size)), text);
        } else {
            KavCLogColor(fg, st, "Unknown type.");
            // The type is the same for the whole list, so one message is enough.
            break;
        }
    }
    KavCLogColor(fg, st, "\n\n");
}

}  // namespace

KavCList *KavCList_init(size_t objSize) {
    auto *l = static_cast<KavCList *>(kav_mem_alloc(sizeof(KavCList)));
    auto *p = static_cast<CList_priv_ *>(kav_mem_alloc(sizeof(CList_priv_)));
    // Either allocation may have succeeded alone, so both pointers are released.
    if (l == nullptr || p == nullptr) {
        kav_mem_free(l);
        kav_mem_free(p);
        KavCLog(0, "CList: ERROR! Can not allocate CList!\n");
        return nullptr;
    }
    setUp(l, p, objSize, true);
    return l;
}

KavCList *KavCList_initadept(KavCList *objList, size_t objSize) {
    if (objList == nullptr) return nullptr;
    auto *p = static_cast<CList_priv_ *>(kav_mem_alloc(sizeof(CList_priv_)));
    // The caller's record has not been touched at this point.
    if (p == nullptr) {
        KavCLog(0, "CList: ERROR! Can not allocate CList!\n");
        return nullptr;
    }
    setUp(objList, p, objSize, false);
    return objList;
}
