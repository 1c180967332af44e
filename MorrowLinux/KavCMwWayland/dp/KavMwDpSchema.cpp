// MorrowLinux/KavCMwWayland/dp/KavMwDpSchema.cpp
#include "MorrowLinux/KavCMwWayland/dp/KavMwDpSchema.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Checks parsed JSON messages against constant message tables, and builds and reads such messages
// member by member. KavMwDp_checkIn refuses repeated names, tests "id" and "type", finds the table
// row and hands its fields to dpCheckStruct, which recurses through dpCheckNested for objects and
// list items. The first failure ends the walk; its code and text travel in one DpCheck on the
// caller's stack. The getters fall back silently on a missing or mistyped member, so a caller who
// must tell bad input from absent input runs the check first.
constexpr double kWholeLimit = 9007199254740992.0;  // 2^53

struct DpCheck {
    const char *code;
    char *err;
    size_t errCap;
};

// Passes exactly two strings to every format, so a format with less to say still carries a second
// %s and gets "" for it. The code is set even when the caller gave no text buffer.
void dpFail(DpCheck *check, const char *code, const char *format, const char *a, const char *b) {
    check->code = code;
    if (check->err != nullptr && check->errCap > 0) {
        kav_snprintf(check->err, check->errCap, format, a != nullptr ? a : "", b != nullptr ? b : "");
    }
}

bool dpCheckText(const char *text, int64_t min, int64_t max) {
    if (text == nullptr) return false;
    const size_t len = strlen(text);
    if (static_cast<uint64_t>(len) > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t n = static_cast<int64_t>(len);
    if (n < min || n > max) return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) return false;
    }
    return kav_utf8_validate(text, len);
}

bool dpKeyLess(const char *a, const char *b) { return strcmp(a, b) < 0; }

// True when two members of the object share a name. Small objects are
// compared pairwise; large ones (a hostile peer can send thousands of
// members) are sorted so the cost stays n log n.
bool dpHasDuplicateKey(const KavCJsonValue_t *object, const char **dup, bool *noMemory) {
    *noMemory = false;
    const size_t n = KavCJson_getObjectSize(object);
    if (n < 2) return false;
    // At most 16 x 15 / 2 = 120 comparisons, and no allocation that could fail.
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (strcmp(object->as.object.keys[i], object->as.object.keys[j]) == 0) {
                    *dup = object->as.object.keys[i];
                    return true;
                }
            }
        }
        return false;
    }
    // Only the pointers are sorted, so the object keeps its member order.
    const char **keys = static_cast<const char **>(kav_mem_alloc(n * sizeof(const char *)));
    if (keys == nullptr) {
        *noMemory = true;
        // True without *dup being set: the caller must look at *noMemory before it uses the name.
        return true;
    }
    auto release = kav::scope_exit([&] { kav_mem_free(keys); });
    for (size_t i = 0; i < n; ++i) keys[i] = object->as.object.keys[i];
    std::sort(keys, keys + n, dpKeyLess);
    // Sorting put equal names side by side, so comparing neighbours finds every repeat.
    for (size_t i = 1; i < n; ++i) {
        if (strcmp(keys[i], keys[i - 1]) == 0) {
            *dup = keys[i];  // the object's own text: the scratch array holds its pointers
            return true;
        }
    }
    return false;
}

// Fails closed: when memory runs out the object is refused, as uniqueness could not be shown.
bool dpCheckUnique(DpCheck *check, const KavCJsonValue_t *object, const char *where) {
    const char *dup = nullptr;
    bool noMemory = false;
    if (!dpHasDuplicateKey(object, &dup, &noMemory)) return true;
    if (noMemory) {
        dpFail(check, "protocol", "%s: too many members to check%s", where, "");
    } else {
        dpFail(check, "protocol", "%s: %s is named twice", where, dup);
    }
    return false;
}

bool dpCheckStruct(DpCheck *check, const KavMwDpField_t *fields, uint32_t fieldCount, const KavCJsonValue_t *object,
                   int depth, const char *where);

bool dpCheckNested(DpCheck *check, const KavMwDpField_t &field, const KavCJsonValue_t *object, int depth,
                   const char *where) {
    // `depth` is that of the enclosing object. The message runs at 1 and its seventh nested level
    // at 8; an object inside that one is refused here, which bounds the recursion.
    if (depth >= KAV_MW_DP_CHECK_MAX_DEPTH) {
        dpFail(check, "bad_field", "%s: nested too deep%s", where, "");
        return false;
    }
    // Must precede the field walk, which looks members up by name and would see just one of two
    // namesakes. Callers have already made sure that field.of is not null.
    if (!dpCheckUnique(check, object, field.of->name)) return false;
    return dpCheckStruct(check, field.of->fields, field.of->fieldCount, object, depth + 1, field.of->name);
}

// Walks the table rather than the object: a member the table does not name raises no error, and an
// optional member that is present must still fit its type.
bool dpCheckStruct(DpCheck *check, const KavMwDpField_t *fields, uint32_t fieldCount, const KavCJsonValue_t *object,
                   int depth, const char *where) {
    for (uint32_t i = 0; i < fieldCount; ++i) {
        const KavMwDpField_t &field = fields[i];
        const KavCJsonValue_t *member = KavCJson_getObjectItem(object, field.name);
        if (member == nullptr) {
            if (field.required) {
                dpFail(check, "bad_field", "%s: %s is missing", where, field.name);
                return false;
            }
            continue;
        }
        switch (field.type) {
        case KAV_MW_DP_T_INT: {
            int64_t v = 0;
            // v is compared only after KavMwDp_wholeNumber has filled it; both ends of the range
            // are allowed.
            if (!KavMwDp_wholeNumber(member, &v) || v < field.min || v > field.max) {
                dpFail(check, "bad_field", "%s.%s: not a whole number in its range", where, field.name);
                return false;
            }
            break;
        }
        case KAV_MW_DP_T_STRING:
            if (!KavCJson_isString(member) || !dpCheckText(KavCJson_getString(member), field.min, field.max)) {
                dpFail(check, "bad_field", "%s.%s: not a string of its length (UTF-8, no control characters)",
                       where, field.name);
                return false;
            }
            break;
        case KAV_MW_DP_T_BOOL:
            if (!KavCJson_isBool(member)) {
                dpFail(check, "bad_field", "%s.%s: not true or false", where, field.name);
                return false;
            }
            break;
        case KAV_MW_DP_T_ENUM: {
            bool found = false;
            if (KavCJson_isString(member)) {
                const char *s = KavCJson_getString(member);
                // Exact, case-sensitive match; the loop stops at the first hit.
                for (uint32_t k = 0; k < field.valueCount && !found; ++k) found = strcmp(s, field.values[k]) == 0;
            }
            if (!found) {
                dpFail(check, "bad_field", "%s.%s: not one of its values", where, field.name);
                return false;
            }
            break;
        }
        case KAV_MW_DP_T_OBJECT:
            // A table entry without a schema refuses the message here, before dpCheckNested would
            // dereference it.
            if (!KavCJson_isObject(member) || field.of == nullptr) {
                dpFail(check, "bad_field", "%s.%s: not an object", where, field.name);
                return false;
            }
            if (!dpCheckNested(check, field, member, depth, where)) return false;
            break;
        case KAV_MW_DP_T_ARRAY: {
            const size_t count = KavCJson_getArraySize(member);
            // A negative max is ruled out before the cast, since -1 would become 2^64-1 and admit
            // a list of any length. min is not consulted, so an empty list passes.
            if (!KavCJson_isArray(member) || field.of == nullptr || field.max < 0 ||
                static_cast<uint64_t>(count) > static_cast<uint64_t>(field.max)) {
                dpFail(check, "bad_field", "%s.%s: not a list of its length", where, field.name);
                return false;
            }
            for (size_t k = 0; k < count; ++k) {
                const KavCJsonValue_t *item = KavCJson_getArrayItem(member, k);
                if (!KavCJson_isObject(item)) {
                    dpFail(check, "bad_field", "%s.%s: an item that is not an object", where, field.name);
                    return false;
                }
                // Items get the same depth as a plain object field would: the list itself adds no
                // level.
                if (!dpCheckNested(check, field, item, depth, where)) return false;
            }
            break;
        }
        // The U32 and I32 types land here. The table is at odds with the message kind, hence
        // "protocol" and not "bad_field".
        default:
            dpFail(check, "protocol", "%s.%s: a field of a binary record in a JSON message", where, field.name);
            return false;
        }
    }
    return true;
}

const KavCJsonValue_t *dpMember(const KavCJsonValue_t *message, const char *key) {
    if (key == nullptr) return nullptr;
    return KavCJson_getObjectItem(message, key);
}

}  // namespace

bool KavMwDp_wholeNumber(const KavCJsonValue_t *value, int64_t *out) {
    if (!KavCJson_isNumber(value)) return false;
    const double d = KavCJson_getNumber(value);
    // The range test comes before the cast below, because converting a double that int64_t cannot
    // hold is undefined.
    if (!(d >= -kWholeLimit && d <= kWholeLimit)) return false;  // also refuses NaN
    // 3.0 passes as 3; 3.5 truncates to 3, differs and is refused.
    if (std::trunc(d) != d) return false;
    if (out != nullptr) *out = static_cast<int64_t>(d);
    return true;
}

bool KavMwDp_checkText(const char *text, int64_t min, int64_t max) { return dpCheckText(text, min, max); }

int32_t KavMwDp_checkIn(const KavMwDpProtocol_t *protocol, const KavCJsonValue_t *message, uint32_t from,
                        const char **code, char *error, size_t errorCap) {
    DpCheck check{"protocol", error, errorCap};
    if (error != nullptr && errorCap > 0) error[0] = '\0';
    // Every return goes through here, so *code is written on success and failure alike.
    auto finish = [&](int32_t result) {
        if (code != nullptr) *code = check.code;
        return result;
    };
    if (protocol == nullptr || !KavCJson_isObject(message)) {
        dpFail(&check, "protocol", "not a JSON object%s%s", "", "");
        return finish(-1);
    }
    // Done before "id" and "type" are looked up, so that neither can be ambiguous.
    if (!dpCheckUnique(&check, message, "message")) return finish(-1);
    const KavCJsonValue_t *id = KavCJson_getObjectItem(message, "id");
    // Optional, and tested ahead of the type, so the limit holds for every message whether or not
    // its table row lists an "id".
    if (id != nullptr) {
        int64_t v = 0;
        if (!KavMwDp_wholeNumber(id, &v) || v < 0 || v > INT32_MAX) {
            dpFail(&check, "bad_field", "%sid: not a whole number 0..2^31-1%s", "", "");
            return finish(-1);
        }
    }
    const KavCJsonValue_t *typeValue = KavCJson_getObjectItem(message, "type");
    if (!KavCJson_isString(typeValue)) {
        dpFail(&check, "protocol", "no \"type\"%s%s", "", "");
        return finish(-1);
    }
    const char *type = KavCJson_getString(typeValue);
    for (uint32_t i = 0; i < protocol->messageCount; ++i) {
        const KavMwDpMessage_t &m = protocol->messages[i];
        // Binary records share the table but are skipped, so a record's name sent as "type" does
        // not match its row.
        if (m.kind != 1 || m.name == nullptr || strcmp(m.name, type) != 0) continue;
        // The masks must share a side: a row sent by the server (0x2) checked for the client (0x1)
        // gives 0 and is refused. The first row with the name decides.
        if ((m.from & from) == 0) {
            dpFail(&check, "unknown_type", "%s is not this side's to send%s", m.name, "");
            return finish(-1);
        }
        if (!dpCheckStruct(&check, m.fields, m.fieldCount, message, 1, m.name)) return finish(-1);
        check.code = "protocol";
        if (error != nullptr && errorCap > 0) error[0] = '\0';
        return finish(static_cast<int32_t>(i));
    }
    // The peer's text is quoted only when it is 1 to 64 bytes of printable UTF-8, which keeps
    // control bytes and long input out of the error text.
    dpFail(&check, "unknown_type", "unknown type \"%s\"%s", dpCheckText(type, 1, 64) ? type : "(unprintable)", "");
    return finish(-1);
}

KavCJsonValue_t *KavMwDp_new(const char *type) {
    KavCJsonValue_t *message = KavCJson_createObject();
    if (message == nullptr) return nullptr;
    KavCJsonValue_t *t = KavCJson_createString(type != nullptr ? type : "");
    if (t == nullptr || !KavCJson_objectSet(message, "type", t)) {
        // Reached with a null t too, when the string could not be created. A failed objectSet
        // leaves t with this function, so both are freed.
        KavCJson_free(t);
        KavCJson_free(message);
        return nullptr;
    }
    return message;
}

namespace {
// Takes `value` over in every case: the message holds it on success, otherwise it is freed here. A
// null value, from a failed create, leaves the message as it was.
void dpSet(KavCJsonValue_t *message, const char *key, KavCJsonValue_t *value) {
    if (value == nullptr) return;
    if (message == nullptr || key == nullptr || !KavCJson_objectSet(message, key, value)) KavCJson_free(value);
}
}  // namespace

void KavMwDp_setInt(KavCJsonValue_t *message, const char *key, int64_t value) {
    if (message == nullptr) return;
    // Numbers are stored as doubles, which hold every whole number up to 2^53 in magnitude
    // exactly.
    dpSet(message, key, KavCJson_createNumber(static_cast<double>(value)));
}

void KavMwDp_setString(KavCJsonValue_t *message, const char *key, const char *value) {
    if (message == nullptr) return;
    dpSet(message, key, KavCJson_createString(value != nullptr ? value : ""));
}

void KavMwDp_setBool(KavCJsonValue_t *message, const char *key, bool value) {
    if (message == nullptr) return;
    dpSet(message, key, KavCJson_createBool(value));
}

int64_t KavMwDp_int(const KavCJsonValue_t *message, const char *key, int64_t fallback) {
    int64_t v = 0;
    return KavMwDp_wholeNumber(dpMember(message, key), &v) ? v : fallback;
}

const char *KavMwDp_string(const KavCJsonValue_t *message, const char *key, const char *fallback) {
    const KavCJsonValue_t *m = dpMember(message, key);
    return KavCJson_isString(m) ? KavCJson_getString(m) : fallback;
}

bool KavMwDp_bool(const KavCJsonValue_t *message, const char *key, bool fallback) {
    const KavCJsonValue_t *m = dpMember(message, key);
    return KavCJson_isBool(m) ? KavCJson_getBool(m) : fallback;
}

// True for a member of any type, which lets a caller tell an absent member from one whose getter
// fell back over its type.
bool KavMwDp_has(const KavCJsonValue_t *message, const char *key) { return dpMember(message, key) != nullptr; }
