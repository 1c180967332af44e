// kavCCoreLib/yaml/KavCYaml.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>

// A YAML subset for configuration files: one document of block mappings and
// block sequences by indentation, flow collections in brackets and braces
// (which may span lines), plain, single- and double-quoted scalars on one
// line, type inference for plain scalars, and comments. Refused where they
// can be recognised: document markers and directives, tabs in indentation.
// Block scalars, anchors, aliases, tags and complex keys are not supported:
// such text reads as plain scalars or fails the indentation rules. At most 64
// collections nest, block and flow together. A key given twice in one
// mapping, a NUL (raw or escaped) and text that is not UTF-8 are refused.
//
// The writer quotes every string that would not read back as the same
// string, so a tree written and parsed again is equal to the original.
// A tree is owned by its root and is not synchronised.

struct KavCVector;

typedef enum KavCYamlType {
    KAV_YAML_NULL = 0,
    KAV_YAML_BOOL = 1,
    KAV_YAML_NUMBER = 2,
    KAV_YAML_STRING = 3,
    KAV_YAML_SEQUENCE = 4,
    KAV_YAML_MAPPING = 5,
} KavCYamlType_t;

typedef struct KavCYamlValue {
    KavCYamlType_t type;
    union {
        bool boolean;
        double number;
        char *string;               // own copy
        struct KavCVector *items;   // KavCYamlValue_t*, for sequences
        struct KavCVector *pairs;   // kav_yaml_pair_t, for mappings
    } as;
} KavCYamlValue_t;

// Keys are unique within a mapping; pairs keep insertion order.
typedef struct kav_yaml_pair_t {
    char *key;               // own copy
    KavCYamlValue_t *value;  // owned
} kav_yaml_pair_t;

typedef struct kav_yaml_parser_t {
    const char *data;
    size_t length;
    size_t pos;
    int depth;  // open collections
    char *errbuf;
    size_t errbufSize;
    kav_c_status_t status;  // the first error; later ones are ignored
} kav_yaml_parser_t;

enum { KAV_YAML_MAX_DEPTH = 64 };

// On failure the message ("... at offset N") goes into errbuf when given.
kav_c_status_t KavCYaml_parse(const char *text, size_t length, KavCYamlValue_t **out_root, char *errbuf,
                              size_t errbufSize);
kav_c_status_t KavCYaml_parseString(const char *text, KavCYamlValue_t **out_root, char *errbuf,
                                    size_t errbufSize);
// Block text (one entry per line, two spaces per level) or flow text; a new
// heap string freed with kav_mem_free. A null value is written as "null".
kav_c_status_t KavCYaml_stringify(const KavCYamlValue_t *value, bool flow, char **out_text);

KavCYamlValue_t *KavCYaml_createNull(void);
KavCYamlValue_t *KavCYaml_createBool(bool value);
KavCYamlValue_t *KavCYaml_createNumber(double value);
KavCYamlValue_t *KavCYaml_createString(const char *value);  // a copy; null for null
KavCYamlValue_t *KavCYaml_createSequence(void);
KavCYamlValue_t *KavCYaml_createMapping(void);
void KavCYaml_free(KavCYamlValue_t *value);  // null ignored

// On success the container owns the item.
kav_c_status_t KavCYaml_sequenceAppend(KavCYamlValue_t *sequence, KavCYamlValue_t *item);
// An existing pair with an equal key gets the new value in place.
kav_c_status_t KavCYaml_mappingSet(KavCYamlValue_t *mapping, const char *key, KavCYamlValue_t *item);

// Accessors accept null and give neutral results for the wrong type.
KavCYamlType_t KavCYaml_getType(const KavCYamlValue_t *value);
bool KavCYaml_isNull(const KavCYamlValue_t *value);
bool KavCYaml_isBool(const KavCYamlValue_t *value);
bool KavCYaml_isNumber(const KavCYamlValue_t *value);
bool KavCYaml_isString(const KavCYamlValue_t *value);
bool KavCYaml_isSequence(const KavCYamlValue_t *value);
bool KavCYaml_isMapping(const KavCYamlValue_t *value);
bool KavCYaml_getBool(const KavCYamlValue_t *value);
double KavCYaml_getNumber(const KavCYamlValue_t *value);
const char *KavCYaml_getString(const KavCYamlValue_t *value);
size_t KavCYaml_getSequenceSize(const KavCYamlValue_t *value);
KavCYamlValue_t *KavCYaml_getSequenceItem(const KavCYamlValue_t *value, size_t index);
size_t KavCYaml_getMappingSize(const KavCYamlValue_t *value);
const char *KavCYaml_getMappingKey(const KavCYamlValue_t *value, size_t index);
KavCYamlValue_t *KavCYaml_getMappingValueAt(const KavCYamlValue_t *value, size_t index);
KavCYamlValue_t *KavCYaml_getMappingItem(const KavCYamlValue_t *value, const char *key);
