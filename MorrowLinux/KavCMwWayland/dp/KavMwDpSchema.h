// MorrowLinux/KavCMwWayland/dp/KavMwDpSchema.h
#pragma once
#include "kavCCoreLib/json/KavCJson.h"

#include <cstddef>
#include <cstdint>

// Message tables of the box protocols and the one check that walks a parsed
// JSON message against such a table. The tables are constant and the check
// keeps its state on the caller's stack, so any thread may check at any time.
//
// Sides: a message's `from` and a check's accepted set are masks of
// KAV_MW_DP_SIDE_CLIENT (the client or viewer) and KAV_MW_DP_SIDE_SERVER
// (the server or box).

enum : uint32_t {
    KAV_MW_DP_SIDE_CLIENT = 0x1,
    KAV_MW_DP_SIDE_SERVER = 0x2,
    KAV_MW_DP_SIDE_BOTH = 0x3,
};

typedef enum KavMwDpType : uint32_t {
    KAV_MW_DP_T_INT = 1,
    KAV_MW_DP_T_STRING = 2,
    KAV_MW_DP_T_BOOL = 3,
    KAV_MW_DP_T_ENUM = 4,
    KAV_MW_DP_T_OBJECT = 5,
    KAV_MW_DP_T_ARRAY = 6,
    KAV_MW_DP_T_U32 = 7,  // binary records only
    KAV_MW_DP_T_I32 = 8,  // binary records only
} KavMwDpType;

typedef struct KavMwDpStruct KavMwDpStruct_t;

typedef struct KavMwDpField {
    const char *name;
    KavMwDpType type;
    bool required;
    int64_t min;  // INT: inclusive range; STRING: length range in bytes
    int64_t max;  // ARRAY: the most items
    const char *const *values;  // ENUM: the allowed texts
    uint32_t valueCount;
    const KavMwDpStruct_t *of;  // OBJECT: its schema; ARRAY: every item's schema
} KavMwDpField_t;

struct KavMwDpStruct {
    const char *name;
    const KavMwDpField_t *fields;
    uint32_t fieldCount;
};

typedef struct KavMwDpMessage {
    const char *name;  // the value of "type"
    uint32_t kind;     // 1 JSON message, 2 binary record
    uint32_t opcode;   // binary record: its opcode; else 0
    uint32_t from;     // KAV_MW_DP_SIDE_* mask of the sides that send it
    uint32_t fds;      // file descriptors passed with it
    uint32_t size;     // binary record: its size in bytes; else 0
    const KavMwDpField_t *fields;
    uint32_t fieldCount;
} KavMwDpMessage_t;

typedef struct KavMwDpProtocol {
    const char *name;
    uint32_t version;
    const KavMwDpMessage_t *messages;
    uint32_t messageCount;
} KavMwDpProtocol_t;

// Deepest nesting of objects the check follows (the message itself is 1).
enum { KAV_MW_DP_CHECK_MAX_DEPTH = 8 };

// Checks `message` against the protocol's table for the sides in `from`.
// Returns the message's index in the table, or -1. On -1, *code (when code is
// not null) is "protocol", "bad_field" or "unknown_type" and the text goes to
// `error` (when given with a capacity above 0; cut to the capacity, always
// NUL-terminated). On success *code is "protocol" and the text is empty.
// A member named twice in any object the check reads is refused ("protocol"),
// so that the check and the getters below never look at different members.
// The check never changes the message.
int32_t KavMwDp_checkIn(const KavMwDpProtocol_t *protocol, const KavCJsonValue_t *message, uint32_t from,
                        const char **code, char *error, size_t errorCap);

// True when the text's length in bytes is within min..max, it is well-formed
// UTF-8 and holds no byte below 32 and no 127.
bool KavMwDp_checkText(const char *text, int64_t min, int64_t max);

// JSON message helpers. Setters ignore a null message and report nothing; a
// member set twice is replaced in place.
KavCJsonValue_t *KavMwDp_new(const char *type);  // {"type": type}, or null without memory
void KavMwDp_setInt(KavCJsonValue_t *message, const char *key, int64_t value);
void KavMwDp_setString(KavCJsonValue_t *message, const char *key, const char *value);  // null gives ""
void KavMwDp_setBool(KavCJsonValue_t *message, const char *key, bool value);

// Getters: the member when it has the type (INT: a whole number within
// plus or minus 2^53), else the fallback.
int64_t KavMwDp_int(const KavCJsonValue_t *message, const char *key, int64_t fallback);
const char *KavMwDp_string(const KavCJsonValue_t *message, const char *key, const char *fallback);
bool KavMwDp_bool(const KavCJsonValue_t *message, const char *key, bool fallback);
bool KavMwDp_has(const KavCJsonValue_t *message, const char *key);

// A whole number within plus or minus 2^53 (a JSON number that every reader
// of the message takes for the same integer).
bool KavMwDp_wholeNumber(const KavCJsonValue_t *value, int64_t *out);
