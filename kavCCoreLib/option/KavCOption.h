// kavCCoreLib/option/KavCOption.h
#pragma once
#include "kavCCoreLib/collection/KavCList.h"
#include "kavCCoreLib/configuration/KavCConfiguration.h"
#include "kavCCoreLib/foundation/KavCAtomicObject.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// Command-line options: records collected in a set and recognised one
// argument at a time by a processor, Unix style ("--name[=|:]value",
// "--name value", "-xvalue", "-x value", "--" ends the options) or Windows
// style ("/name[:|=]value"). Long names match without regard to (ASCII)
// case and may be shortened to any unambiguous prefix; short names match
// with their case. Failures are statuses, printed by the caller:
// 2 out of memory; 7 an option given twice, an ambiguous abbreviation, two
// options of one group or an empty option; 8 bad parameters; 9 an argument
// missing, or given to an option that takes none; 10 an unknown option or a
// required option not given.

typedef struct KavCOption KavCOption_t;
typedef struct KavCValidator KavCValidator_t;

typedef void (*KavCOptionCallback_t)(const char *name, const char *value, void *userdata);
typedef kav_c_status_t (*KavCValidatorFunc_t)(KavCValidator_t *validator, const KavCOption_t *option,
                                              const char *value);

struct KavCValidator {
    KavCAtomicObject_t atomic;
    KavCValidatorFunc_t validate;
};

// The texts are owned copies.
struct KavCOption {
    char *shortName;  // matched as a prefix of the argument
    char *fullName;   // never empty in a set
    char *description;
    bool required;
    bool repeatable;
    char *argName;  // the option takes an argument exactly when this is non-empty
    bool argRequired;
    char *group;    // at most one option of a group per command line
    char *binding;  // configuration key that receives the value
    KavCValidator_t *validator;
    KavCOptionCallback_t callbackFn;
    void *callbackUserdata;
    KavCConfiguration_t *config;  // where the binding goes; null: the application's
};

// Fills the caller's record with copies of the names, everything else empty.
kav_c_status_t KavCOption_create(KavCOption_t *option, const char *fullName, const char *shortName);
void KavCOption_deinit(KavCOption_t *option);  // frees, releases, zeroes

KavCOption_t *KavCOption_setDescription(KavCOption_t *option, const char *description);
KavCOption_t *KavCOption_setRequired(KavCOption_t *option, bool required);
KavCOption_t *KavCOption_setRepeatable(KavCOption_t *option, bool repeatable);
KavCOption_t *KavCOption_setArgument(KavCOption_t *option, const char *argName, bool argRequired);
KavCOption_t *KavCOption_setNoArgument(KavCOption_t *option);
KavCOption_t *KavCOption_setGroup(KavCOption_t *option, const char *group);
KavCOption_t *KavCOption_setBinding(KavCOption_t *option, const char *key, KavCConfiguration_t *config);
KavCOption_t *KavCOption_setValidator(KavCOption_t *option, KavCValidator_t *validator);  // takes the reference
KavCOption_t *KavCOption_setCallback(KavCOption_t *option, KavCOptionCallback_t callback, void *userdata);

const char *KavCOption_shortName(const KavCOption_t *option);
const char *KavCOption_fullName(const KavCOption_t *option);
const char *KavCOption_description(const KavCOption_t *option);
bool KavCOption_required(const KavCOption_t *option);
bool KavCOption_repeatable(const KavCOption_t *option);
bool KavCOption_argumentRequired(const KavCOption_t *option);
const char *KavCOption_argumentName(const KavCOption_t *option);
const char *KavCOption_group(const KavCOption_t *option);
const char *KavCOption_binding(const KavCOption_t *option);
KavCValidator_t *KavCOption_validator(const KavCOption_t *option);
KavCConfiguration_t *KavCOption_config(const KavCOption_t *option);
bool KavCOption_takesArgument(const KavCOption_t *option);

// `text` is the argument without its leading dashes or slash.
bool KavCOption_matchesShort(const KavCOption_t *option, const char *text);
bool KavCOption_matchesFull(const KavCOption_t *option, const char *text);
bool KavCOption_matchesPartial(const KavCOption_t *option, const char *text);
// Splits the value off; *value is a new text ("" when there is none).
kav_c_status_t KavCOption_process(const KavCOption_t *option, const char *text, char **value);

typedef struct KavCOptionSet {
    KavCList *list;  // of KavCOption_t, by value, in the order added
} KavCOptionSet_t;

KavCOptionSet_t *KavCOptionSet_create(void);
void KavCOptionSet_destroy(KavCOptionSet_t *set);
// Moves the record in (the caller's record is zeroed). 7 when an option
// with the same full name, ignoring case, exists: it could never be chosen.
kav_c_status_t KavCOptionSet_add(KavCOptionSet_t *set, KavCOption_t *option);
bool KavCOptionSet_hasOption(KavCOptionSet_t *set, const char *name, bool isShort);
// The record stays in the set; valid until the set changes.
KavCOption_t *KavCOptionSet_getOption(KavCOptionSet_t *set, const char *name, bool isShort, kav_c_status_t *status);
int KavCOptionSet_count(KavCOptionSet_t *set);
KavCOption_t *KavCOptionSet_at(KavCOptionSet_t *set, int index);

typedef struct KavCHashMapAuto KavCHashMapAuto_t;
typedef struct KavCOptionProcessor {
    KavCOptionSet_t *options;  // borrowed
    bool unixStyle;
    bool ignore;                        // "--" was seen
    KavCHashMapAuto_t *groups;           // groups used (a set)
    KavCHashMapAuto_t *specifiedOptions;  // full names given (a set)
    char *deferredOption;                // full name of an option waiting for its value
} KavCOptionProcessor_t;

KavCOptionProcessor_t *KavCOptionProcessor_create(KavCOptionSet_t *set);
void KavCOptionProcessor_destroy(KavCOptionProcessor_t *processor);
void KavCOptionProcessor_setUnixStyle(KavCOptionProcessor_t *processor, bool unixStyle);
bool KavCOptionProcessor_isUnixStyle(const KavCOptionProcessor_t *processor);
// True when the argument was taken as (part of) an option. Then *name is the
// full name of a completed option (a new text) or null (waiting for the
// value, or "--"), *value its value (a new text) and *status 0 or a failure.
bool KavCOptionProcessor_process(KavCOptionProcessor_t *processor, const char *argument, char **name, char **value,
                                 kav_c_status_t *status);
kav_c_status_t KavCOptionProcessor_checkRequired(KavCOptionProcessor_t *processor);

kav_c_status_t KavCValidator_init(KavCValidator_t *validator, KavCValidatorFunc_t validate,
                                  KavCAtomicObjectDestroyFunc_t destroy_cb);
KavCValidator_t *KavCValidator_duplicate(KavCValidator_t *validator);
void KavCValidator_release(KavCValidator_t *validator);
kav_c_status_t KavCValidator_validate(KavCValidator_t *validator, const KavCOption_t *option, const char *value);
