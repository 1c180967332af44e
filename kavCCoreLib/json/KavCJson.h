// kavCCoreLib/json/KavCJson.h
#pragma once
#include <cstddef>

// The one JSON implementation of the program: a value tree, a parser from a
// byte range and a writer to one heap string.
//
// The parser takes RFC 8259 with two leniencies: comments ("//" to the end
// of the line, "/* */") and raw control characters inside strings. Nesting
// deeper than KAV_JSON_MAX_DEPTH is refused, and so is a NUL inside a string
// (the escape \u0000 or the raw byte), which would cut the NUL-terminated
// value short for every reader. Errors are reported once, as
// "<reason> at offset <n>".
//
// Trees are owned by their root; a tree may be read from several threads
// only while nobody edits it.

enum { KAV_JSON_MAX_DEPTH = 512 };

typedef enum KavCJsonType : int {
    KAV_JSON_NULL = 0,
    KAV_JSON_BOOL = 1,
    KAV_JSON_NUMBER = 2,
    KAV_JSON_STRING = 3,
    KAV_JSON_ARRAY = 4,
    KAV_JSON_OBJECT = 5,
} KavCJsonType;

typedef struct KavCJsonValue KavCJsonValue_t;
struct KavCJsonValue {
    KavCJsonType type;
    union {
        bool boolean;
        double number;
        char *string;
        struct {
            KavCJsonValue_t **items;
            size_t count;
            size_t capacity;
        } array;
        struct {
            char **keys;  // parallel to values, in insertion order; duplicates kept
            KavCJsonValue_t **values;
            size_t count;
            size_t capacity;
        } object;
    } as;
};

// Parsing. `text` need not be NUL-terminated. errbuf (when given with a
// non-zero size) is emptied first and receives the message on failure.
KavCJsonValue_t *KavCJson_parse(const char *text, size_t length, char *errbuf, size_t errbufSize);
KavCJsonValue_t *KavCJson_parseString(const char *text, char *errbuf, size_t errbufSize);
void KavCJson_free(KavCJsonValue_t *value);  // null ignored

// Accessors: null or a value of the wrong type gives the neutral result.
KavCJsonType KavCJson_getType(const KavCJsonValue_t *value);
bool KavCJson_isNull(const KavCJsonValue_t *value);  // also true for null
bool KavCJson_isBool(const KavCJsonValue_t *value);
bool KavCJson_isNumber(const KavCJsonValue_t *value);
bool KavCJson_isString(const KavCJsonValue_t *value);
bool KavCJson_isArray(const KavCJsonValue_t *value);
bool KavCJson_isObject(const KavCJsonValue_t *value);
bool KavCJson_getBool(const KavCJsonValue_t *value);
double KavCJson_getNumber(const KavCJsonValue_t *value);
const char *KavCJson_getString(const KavCJsonValue_t *value);
size_t KavCJson_getArraySize(const KavCJsonValue_t *value);
KavCJsonValue_t *KavCJson_getArrayItem(const KavCJsonValue_t *value, size_t index);
size_t KavCJson_getObjectSize(const KavCJsonValue_t *value);
const char *KavCJson_getObjectKey(const KavCJsonValue_t *value, size_t index);
KavCJsonValue_t *KavCJson_getObjectValueAt(const KavCJsonValue_t *value, size_t index);
KavCJsonValue_t *KavCJson_getObjectItem(const KavCJsonValue_t *value, const char *key);  // first match

// Creation and editing. On success a container owns the item; on failure the
// item stays the caller's.
KavCJsonValue_t *KavCJson_createNull(void);
KavCJsonValue_t *KavCJson_createBool(bool value);
KavCJsonValue_t *KavCJson_createNumber(double value);
KavCJsonValue_t *KavCJson_createString(const char *value);  // copies; null gives null
KavCJsonValue_t *KavCJson_createArray(void);
KavCJsonValue_t *KavCJson_createObject(void);
bool KavCJson_arrayAppend(KavCJsonValue_t *array, KavCJsonValue_t *item);
bool KavCJson_objectSet(KavCJsonValue_t *object, const char *key, KavCJsonValue_t *item);  // replaces in place
bool KavCJson_objectRemove(KavCJsonValue_t *object, const char *key);  // true also when nothing matched
bool KavCJson_arrayRemove(KavCJsonValue_t *array, size_t index);       // true also when out of range

// Writing: a new NUL-terminated heap string (kav_mem_free), or null. Compact
// output has no white space of its own; pretty output indents by two spaces.
// Neither ends with a line break. A null value is written as null.
char *KavCJson_stringify(const KavCJsonValue_t *value, bool pretty);

// The writer's steps over an output sink, for writers of other targets.
typedef struct kav_json_sink_t {
    bool (*append)(void *ctx, const char *data, size_t len);
    void *ctx;
    bool failed;  // once set, every append does nothing and fails
} kav_json_sink_t;

bool kav_json_sink_append(kav_json_sink_t *sink, const char *data, size_t len);
bool kav_json_sink_append_str(kav_json_sink_t *sink, const char *str);
bool kav_json_sink_append_char(kav_json_sink_t *sink, char c);
bool kav_json_write_indent(kav_json_sink_t *sink, bool pretty, int depth);
bool kav_json_write_number(kav_json_sink_t *sink, double value);
bool kav_json_write_string_escaped(kav_json_sink_t *sink, const char *str);
bool kav_json_write_value(kav_json_sink_t *sink, const KavCJsonValue_t *value, bool pretty, int depth);

// The parser's growing string buffer (16 bytes first, then doubling).
bool kav_json_append_byte(char **buf, size_t *len, size_t *cap, char byte);
bool kav_json_append_utf8(char **buf, size_t *len, size_t *cap, unsigned codepoint);
