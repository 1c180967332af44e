// kavCCoreLib/option/KavCOption.cpp
#include "kavCCoreLib/option/KavCOption.h"
#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/util/KavCAsciiCase_internal.h"

#include <cstring>

namespace {

// Replaces an owned text with a copy of `value` (null clears it). A copy
// that cannot be made leaves the field empty.
void setText(char **field, const char *value) {
    kav_mem_free(*field);
    *field = value != nullptr ? KavCString_dup(value) : nullptr;
}

bool nonEmpty(const char *s) { return s != nullptr && s[0] != '\0'; }

// The name part of an option text: up to the first ':' or '='.
size_t namePartLength(const char *text) { return std::strcspn(text, ":="); }

// Touches status only on failure, so a status of KAV_OK set earlier survives a successful copy.
char *dupOrFail(const char *s, kav_c_status_t *status) {
    char *c = KavCString_dup(s);
    if (c == nullptr) *status = KAV_MEM_ERR;
    return c;
}

// A set of texts on the string map; the values mean nothing.
bool setHas(KavCHashMapAuto_t *set, const char *key) { return KavCHashMapAuto_contains(set, key); }
// The result of the put is not used. The lookup afterwards tells whether the key got in, and the
// callers report false as KAV_MEM_ERR.
bool setAdd(KavCHashMapAuto_t *set, const char *key) {
    KavCHashMapAuto_put(set, key, const_cast<char *>(""));
    return KavCHashMapAuto_contains(set, key);
}

// Common handling of the option text (without dashes or slash).
bool processOptionText(KavCOptionProcessor_t *p, const char *text, bool isShort, char **name, char **value,
                       kav_c_status_t *status) {
    // A long form with nothing before its separator ("--=x", "/:x") names no
    // option; as a prefix it would match them all and pick the only one.
    if (text[0] == '\0' || (!isShort && namePartLength(text) == 0)) {
        *status = KAV_OPTION_ERR;
        // This function returns true on every path: the argument had the form of an option and is
        // used up, even if it was a bad one. The outcome is in status.
        return true;
    }
    kav_c_status_t st = KAV_OK;
    // The text still carries an attached value here. The matchers deal with that: long forms
    // compare only the part before the separator, short forms only the leading characters.
    const KavCOption_t *opt = KavCOptionSet_getOption(p->options, text, isShort, &st);
    if (opt == nullptr) {
        *status = st;
        return true;
    }
    // At most one use of a group is accepted. The group is checked before the repeat rule, so a
    // second use of the same option is refused here even if that option is repeatable.
    if (nonEmpty(opt->group)) {
        if (setHas(p->groups, opt->group)) {
            *status = KAV_OPTION_ERR;
            return true;
        }
        if (!setAdd(p->groups, opt->group)) {
            *status = KAV_MEM_ERR;
            return true;
        }
    }
    // The key is the full name as stored in the option, so "-v", "--verb" and "--VERBOSE" all
    // count as the same option verbose. It is recorded before the value is parsed, so an option
    // whose value is then rejected still counts as specified in checkRequired.
    if (setHas(p->specifiedOptions, opt->fullName)) {
        if (!opt->repeatable) {
            *status = KAV_OPTION_ERR;
            return true;
        }
    } else if (!setAdd(p->specifiedOptions, opt->fullName)) {
        *status = KAV_MEM_ERR;
        return true;
    }
    // A required argument may come as the next command-line argument. "-o" or "--output" alone
    // makes the option wait, while "-oa.txt", "--output=a.txt" and even "--output=" count as
    // attached. An option with an optional argument does not wait.
    if (KavCOption_takesArgument(opt) && opt->argRequired) {
        // A short match means that text begins with shortName, so this index is at most that of
        // the terminator.
        const bool attached = isShort ? text[std::strlen(opt->shortName)] != '\0' : std::strpbrk(text, ":=") != nullptr;
        if (!attached) {
            // The caller sees true with a null name and value; the pair follows with the next
            // argument. The full name is kept, not the typed text, so the later lookup is an exact
            // match.
            p->deferredOption = dupOrFail(opt->fullName, status);
            return true;
        }
    }
    st = KavCOption_process(opt, text, value);
    if (st != KAV_OK) {
        *status = st;
        return true;
    }
    *name = dupOrFail(opt->fullName, status);
    // The caller gets name and value together or neither, so the value is given up when the name
    // cannot be copied.
    if (*name == nullptr) {
        kav_mem_free(*value);
        *value = nullptr;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Option records

kav_c_status_t KavCOption_create(KavCOption_t *option, const char *fullName, const char *shortName) {
    // Overwrites the record without freeing anything, so pass raw memory or a record that has been
    // through KavCOption_deinit. The record's own storage stays with the caller.
    if (option == nullptr) return KAV_PARAM_ERR;
    std::memset(static_cast<void *>(option), 0, sizeof *option);
    if (fullName != nullptr && (option->fullName = KavCString_dup(fullName)) == nullptr) return KAV_MEM_ERR;
    if (shortName != nullptr && (option->shortName = KavCString_dup(shortName)) == nullptr) {
        // The full name may already be allocated at this point and must not leak.
        KavCOption_deinit(option);
        return KAV_MEM_ERR;
    }
    return KAV_OK;
}

// Frees the owned texts and drops the references to the validator and the configuration. The
// callback's userdata is not freed; it stays the caller's.
void KavCOption_deinit(KavCOption_t *option) {
    if (option == nullptr) return;
    kav_mem_free(option->shortName);
    kav_mem_free(option->fullName);
    kav_mem_free(option->description);
    kav_mem_free(option->argName);
    kav_mem_free(option->group);
    kav_mem_free(option->binding);
    KavCValidator_release(option->validator);
    KavCConfiguration_release(option->config);
    // Leaves no stale pointers behind, so a record that is deinitialised twice does not free its
    // texts twice.
    std::memset(static_cast<void *>(option), 0, sizeof *option);
}

// The setters return the option so that calls can be chained. A failed copy is not reported; the
// text is then simply null.
KavCOption_t *KavCOption_setDescription(KavCOption_t *option, const char *description) {
    if (option != nullptr) setText(&option->description, description);
    return option;
}

KavCOption_t *KavCOption_setRequired(KavCOption_t *option, bool required) {
    if (option != nullptr) option->required = required;
    return option;
}

KavCOption_t *KavCOption_setRepeatable(KavCOption_t *option, bool repeatable) {
    if (option != nullptr) option->repeatable = repeatable;
    return option;
}

// The argument name decides whether an option takes an argument at all. With a null or empty name,
// KavCOption_takesArgument is false and parsing ignores argRequired.
KavCOption_t *KavCOption_setArgument(KavCOption_t *option, const char *argName, bool argRequired) {
    if (option == nullptr) return nullptr;
    setText(&option->argName, argName);
    option->argRequired = argRequired;
    return option;
}

KavCOption_t *KavCOption_setNoArgument(KavCOption_t *option) {
    if (option == nullptr) return nullptr;
    setText(&option->argName, nullptr);
    option->argRequired = false;
    return option;
}

KavCOption_t *KavCOption_setGroup(KavCOption_t *option, const char *group) {
    if (option != nullptr) setText(&option->group, group);
    return option;
}

// The option holds its own reference to the configuration and the caller keeps theirs, unlike in
// setValidator.
KavCOption_t *KavCOption_setBinding(KavCOption_t *option, const char *key, KavCConfiguration_t *config) {
    if (option == nullptr) return nullptr;
    setText(&option->binding, key);
    KavCConfiguration_t *old = option->config;
    // The new reference is taken before the old one is dropped, so binding to the configuration
    // already held does not release it too early.
    option->config = KavCConfiguration_duplicate(config);
    KavCConfiguration_release(old);
    return option;
}

// Takes over the caller's reference, also when the option is null, so the caller has nothing to
// release afterwards. To go on using the validator, call KavCValidator_duplicate first.
KavCOption_t *KavCOption_setValidator(KavCOption_t *option, KavCValidator_t *validator) {
    if (option == nullptr) {
        KavCValidator_release(validator);
        return nullptr;
    }
    KavCValidator_t *old = option->validator;
    option->validator = validator;
    KavCValidator_release(old);
    return option;
}

// Both values are stored as given; userdata must stay valid for as long as the callback may be
// used.
KavCOption_t *KavCOption_setCallback(KavCOption_t *option, KavCOptionCallback_t callback, void *userdata) {
    if (option == nullptr) return nullptr;
    option->callbackFn = callback;
    option->callbackUserdata = userdata;
    return option;
}

// The getters accept a null option and return null or false for it. Returned pointers still belong
// to the option: no copy is made and no reference is added, so a setter or KavCOption_deinit can
// end their life.
const char *KavCOption_shortName(const KavCOption_t *o) { return o != nullptr ? o->shortName : nullptr; }
const char *KavCOption_fullName(const KavCOption_t *o) { return o != nullptr ? o->fullName : nullptr; }
const char *KavCOption_description(const KavCOption_t *o) { return o != nullptr ? o->description : nullptr; }
bool KavCOption_required(const KavCOption_t *o) { return o != nullptr && o->required; }
bool KavCOption_repeatable(const KavCOption_t *o) { return o != nullptr && o->repeatable; }
bool KavCOption_argumentRequired(const KavCOption_t *o) { return o != nullptr && o->argRequired; }
const char *KavCOption_argumentName(const KavCOption_t *o) { return o != nullptr ? o->argName : nullptr; }
const char *KavCOption_group(const KavCOption_t *o) { return o != nullptr ? o->group : nullptr; }
const char *KavCOption_binding(const KavCOption_t *o) { return o != nullptr ? o->binding : nullptr; }
KavCValidator_t *KavCOption_validator(const KavCOption_t *o) { return o != nullptr ? o->validator : nullptr; }
KavCConfiguration_t *KavCOption_config(const KavCOption_t *o) { return o != nullptr ? o->config : nullptr; }
bool KavCOption_takesArgument(const KavCOption_t *o) { return o != nullptr && nonEmpty(o->argName); }

// A case-sensitive prefix test, because the value follows a short name directly: "ofile" matches
// short name o, leaving "file" as the value.
bool KavCOption_matchesShort(const KavCOption_t *o, const char *text) {
    if (o == nullptr || text == nullptr || text[0] == '\0' || !nonEmpty(o->shortName)) return false;
    return std::strncmp(text, o->shortName, std::strlen(o->shortName)) == 0;
}

// Compares without regard to ASCII case and ignores an attached value, so "Output=x" matches
// output. A full name that itself contains ':' or '=' can never match here.
bool KavCOption_matchesFull(const KavCOption_t *o, const char *text) {
    if (o == nullptr || text == nullptr || o->fullName == nullptr) return false;
    const size_t n = namePartLength(text);
    return n == std::strlen(o->fullName) && kav_ascii_case_equal_n(text, o->fullName, n);
}

bool KavCOption_matchesPartial(const KavCOption_t *o, const char *text) {
    if (o == nullptr || text == nullptr || o->fullName == nullptr) return false;
    const size_t n = namePartLength(text);
    // The length test comes first, so the comparison stays within the full name.
    return n <= std::strlen(o->fullName) && kav_ascii_case_equal_n(text, o->fullName, n);
}

// Extracts the value from an option text without dashes or slash; on success the caller owns the
// copy in value. The long form is tried first, and the short form only if the name part is not a
// prefix of the full name. The option's validator, binding and callback play no part here.
kav_c_status_t KavCOption_process(const KavCOption_t *o, const char *text, char **value) {
    if (o == nullptr || text == nullptr || value == nullptr) return KAV_PARAM_ERR;
    *value = nullptr;
    const bool takesArg = KavCOption_takesArgument(o);
    const char *found = nullptr;
    if (KavCOption_matchesPartial(o, text)) {
        // Only the first separator splits the text, so "output=a:b" has the value "a:b" and
        // "output:a=b" has "a=b".
        const char *sep = std::strpbrk(text, "=:");
        if (sep != nullptr && *sep == '=') {
            if (!takesArg) return KAV_FORMAT_ERR;
            found = sep + 1;
        } else if (!takesArg) {
            if (sep != nullptr) return KAV_FORMAT_ERR;
            found = "";
        } else if (o->argRequired) {
            // A separator with nothing after it passes and gives an empty value; only a missing
            // separator is an error.
            if (sep == nullptr) return KAV_FORMAT_ERR;
            found = sep + 1;
        } else {
            found = sep != nullptr ? sep + 1 : "";
        }
    } else if (KavCOption_matchesShort(o, text)) {
        // For short name o, "ofile" gives "file". A required argument must not be empty here, and
        // an option without an argument allows nothing after its name.
        const char *rest = text + std::strlen(o->shortName);
        if (takesArg) {
            if (o->argRequired && rest[0] == '\0') return KAV_FORMAT_ERR;
        } else if (rest[0] != '\0') {
            return KAV_FORMAT_ERR;
        }
        found = rest;
    } else {
        return KAV_NONEXIST_ERR;
    }
    *value = KavCString_dup(found);
    return *value != nullptr ? KAV_OK : KAV_MEM_ERR;
}

// ---------------------------------------------------------------------------
// Option set

KavCOptionSet_t *KavCOptionSet_create(void) {
    KavCOptionSet_t *set = static_cast<KavCOptionSet_t *>(kav_mem_alloc(sizeof(KavCOptionSet_t)));
    if (set == nullptr) return nullptr;
    set->list = KavCList_init(sizeof(KavCOption_t));
    if (set->list == nullptr) {
        kav_mem_free(set);
        return nullptr;
    }
    return set;
}

// The list holds plain option records, so the texts and references inside each one are released
// before the list itself goes.
void KavCOptionSet_destroy(KavCOptionSet_t *set) {
    if (set == nullptr) return;
    const int n = set->list->count(set->list);
    for (int i = 0; i < n; ++i) KavCOption_deinit(static_cast<KavCOption_t *>(set->list->at(set->list, i)));
    set->list->free(set->list);
    kav_mem_free(set);
}

// Moves the option into the set: on success the set owns its contents, on failure the caller still
// does. Full names must be unique regardless of ASCII case, as lookups ignore case. Short names
// are not compared; a clash shows up at lookup as an ambiguous match.
kav_c_status_t KavCOptionSet_add(KavCOptionSet_t *set, KavCOption_t *option) {
    if (set == nullptr || option == nullptr || !nonEmpty(option->fullName)) return KAV_PARAM_ERR;
    const int n = set->list->count(set->list);
    for (int i = 0; i < n; ++i) {
        const KavCOption_t *o = static_cast<const KavCOption_t *>(set->list->at(set->list, i));
        if (kav_ascii_case_equal(o->fullName, option->fullName)) return KAV_OPTION_ERR;
    }
    set->list->add(set->list, option);
    // The count shows whether the list took the record; if it did not grow by one, the add is
    // reported as out of memory.
    if (set->list->count(set->list) != n + 1) return KAV_MEM_ERR;
    // The set's record now holds the same pointers. Clearing the source keeps a later
    // KavCOption_deinit on it from freeing them.
    std::memset(static_cast<void *>(option), 0, sizeof *option);
    return KAV_OK;
}

// Stricter than getOption for long names, as prefixes do not count. An ambiguous short name gives
// false.
bool KavCOptionSet_hasOption(KavCOptionSet_t *set, const char *name, bool isShort) {
    if (set == nullptr || name == nullptr) return false;
    int matches = 0;
    const int n = set->list->count(set->list);
    for (int i = 0; i < n; ++i) {
        const KavCOption_t *o = static_cast<const KavCOption_t *>(set->list->at(set->list, i));
        if (isShort ? KavCOption_matchesShort(o, name) : KavCOption_matchesFull(o, name)) ++matches;
    }
    return matches == 1;
}

// Long names may be shortened to any prefix that fits just one option. The returned option belongs
// to the set, and status may be null.
KavCOption_t *KavCOptionSet_getOption(KavCOptionSet_t *set, const char *name, bool isShort, kav_c_status_t *status) {
    kav_c_status_t ignored;
    if (status == nullptr) status = &ignored;
    if (set == nullptr || name == nullptr) {
        *status = KAV_PARAM_ERR;
        return nullptr;
    }
    KavCOption_t *first = nullptr;
    int matches = 0;
    const int n = set->list->count(set->list);
    for (int i = 0; i < n; ++i) {
        KavCOption_t *o = static_cast<KavCOption_t *>(set->list->at(set->list, i));
        if (isShort) {
            if (!KavCOption_matchesShort(o, name)) continue;
        } else {
            // An exact name wins over any prefix matches, also those found earlier. With help and
            // helper in the set, "help" finds help, "helpe" finds helper, and "hel" is ambiguous.
            if (KavCOption_matchesFull(o, name)) {
                *status = KAV_OK;
                return o;
            }
            if (!KavCOption_matchesPartial(o, name)) continue;
        }
        if (matches++ == 0) first = o;
    }
    if (matches == 0) {
        *status = KAV_NONEXIST_ERR;
        return nullptr;
    }
    if (matches > 1) {
        *status = KAV_OPTION_ERR;
        return nullptr;
    }
    *status = KAV_OK;
    return first;
}

int KavCOptionSet_count(KavCOptionSet_t *set) { return set != nullptr ? set->list->count(set->list) : 0; }

KavCOption_t *KavCOptionSet_at(KavCOptionSet_t *set, int index) {
    if (set == nullptr || index < 0 || index >= set->list->count(set->list)) return nullptr;
    return static_cast<KavCOption_t *>(set->list->at(set->list, index));
}

// ---------------------------------------------------------------------------
// Processor

KavCOptionProcessor_t *KavCOptionProcessor_create(KavCOptionSet_t *set) {
    // The set is borrowed and must outlive the processor. A new processor is in Unix style,
    // whereas a new help formatter is in Windows style, so a program that uses both has to set one
    // of them.
    if (set == nullptr) return nullptr;
    KavCOptionProcessor_t *p = static_cast<KavCOptionProcessor_t *>(kav_mem_alloc(sizeof(KavCOptionProcessor_t)));
    if (p == nullptr) return nullptr;
    // Zeroed before the maps are created, so that KavCOptionProcessor_destroy finds only null or
    // valid pointers if creation stops halfway.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    p->options = set;
    p->unixStyle = true;
    p->groups = KavCHashMapAuto_create(0);
    p->specifiedOptions = KavCHashMapAuto_create(0);
    if (p->groups == nullptr || p->specifiedOptions == nullptr) {
        KavCOptionProcessor_destroy(p);
        return nullptr;
    }
    return p;
}

void KavCOptionProcessor_destroy(KavCOptionProcessor_t *p) {
    if (p == nullptr) return;
    KavCHashMapAuto_destroy(p->groups);
    KavCHashMapAuto_destroy(p->specifiedOptions);
    kav_mem_free(p->deferredOption);
    kav_mem_free(p);
}

void KavCOptionProcessor_setUnixStyle(KavCOptionProcessor_t *p, bool unixStyle) {
    if (p != nullptr) p->unixStyle = unixStyle;
}

bool KavCOptionProcessor_isUnixStyle(const KavCOptionProcessor_t *p) { return p != nullptr && p->unixStyle; }

// Call once per command-line argument, in order, as the processor keeps state between calls. False
// with KAV_OK means a plain argument. True means the argument was used up: status tells whether it
// was valid, and a null name with KAV_OK means there is no option to report yet, as after "--" or
// a waiting option. The caller frees name and value.
bool KavCOptionProcessor_process(KavCOptionProcessor_t *p, const char *argument, char **name, char **value,
                                 kav_c_status_t *status) {
    if (name != nullptr) *name = nullptr;
    if (value != nullptr) *value = nullptr;
    if (status != nullptr) *status = KAV_OK;
    // Bad parameters also return false, so status has to be checked before taking the argument as
    // a plain one.
    if (p == nullptr || argument == nullptr || name == nullptr || value == nullptr || status == nullptr) {
        if (status != nullptr) *status = KAV_PARAM_ERR;
        return false;
    }
    if (p->ignore) return false;

    if (p->deferredOption != nullptr) {
        // The whole argument is the value of the option that waits for it.
        char *full = p->deferredOption;
        // Cleared before parsing, so a failure here does not make the next argument a value as
        // well.
        p->deferredOption = nullptr;
        const size_t a = std::strlen(full), b = std::strlen(argument);
        // Room for both texts, the '=' and the terminator: output and a.txt need 6 + 5 + 2 = 13
        // bytes for "output=a.txt". In this form the value goes through the same parser as an
        // attached one.
        char *text = static_cast<char *>(kav_mem_alloc(a + b + 2));
        if (text == nullptr) {
            kav_mem_free(full);
            *status = KAV_MEM_ERR;
            return true;
        }
        std::memcpy(text, full, a);
        text[a] = '=';
        std::memcpy(text + a + 1, argument, b + 1);
        kav_c_status_t st = KAV_OK;
        // The group and repeat checks were done when the option was put on hold, so they are not
        // run again; they would now refuse it.
        const KavCOption_t *opt = KavCOptionSet_getOption(p->options, full, false, &st);
        if (opt != nullptr) st = KavCOption_process(opt, text, value);
        if (st == KAV_OK) {
            *name = full;
            // Ownership has passed to the caller through name, so the free below must not see the
            // pointer.
            full = nullptr;
        } else {
            *status = st;
        }
        kav_mem_free(full);
        kav_mem_free(text);
        return true;
    }

    if (p->unixStyle) {
        // A lone "-" is a plain argument.
        if (argument[0] != '-' || argument[1] == '\0') return false;
        if (argument[1] == '-') {
            // "--" ends option parsing, and later arguments are all plain. After a waiting option
            // this point is not reached: "-o" followed by "--" gives o the value "--".
            if (argument[2] == '\0') {
                p->ignore = true;
                return true;
            }
            return processOptionText(p, argument + 2, false, name, value, status);
        }
        // Short options are not bundled: in "-ab", the b is taken as text attached to option a,
        // not as a second option.
        return processOptionText(p, argument + 1, true, name, value, status);
    }
    // Windows style knows only full names and their prefixes, and has no end marker. A lone "/" is
    // an option error, unlike the lone "-" in Unix style.
    if (argument[0] != '/') return false;
    return processOptionText(p, argument + 1, false, name, value, status);
}

// Meant for the end of the command line. A missing required option is reported before a missing
// value.
kav_c_status_t KavCOptionProcessor_checkRequired(KavCOptionProcessor_t *p) {
    if (p == nullptr) return KAV_PARAM_ERR;
    const int n = KavCOptionSet_count(p->options);
    for (int i = 0; i < n; ++i) {
        const KavCOption_t *o = KavCOptionSet_at(p->options, i);
        if (o->required && !setHas(p->specifiedOptions, o->fullName)) return KAV_NONEXIST_ERR;
    }
    // A waiting option is already in specifiedOptions and passes the loop above, so its missing
    // value needs this separate check.
    return p->deferredOption != nullptr ? KAV_FORMAT_ERR : KAV_OK;
}

// ---------------------------------------------------------------------------
// Validators

kav_c_status_t KavCValidator_init(KavCValidator_t *validator, KavCValidatorFunc_t validate,
                                  KavCAtomicObjectDestroyFunc_t destroy_cb) {
    // A validate function is mandatory, because KavCValidator_validate calls it without testing
    // for null. On a parameter error the validator is left untouched.
    if (validator == nullptr || validate == nullptr) return KAV_PARAM_ERR;
    KavCAtomicObject_init(&validator->atomic, destroy_cb);
    validator->validate = validate;
    return KAV_OK;
}

// Returns the same object with one more reference, not a copy; each duplicate needs its own
// release.
KavCValidator_t *KavCValidator_duplicate(KavCValidator_t *validator) {
    if (validator != nullptr) KavCAtomicObject_duplicate(&validator->atomic);
    return validator;
}

void KavCValidator_release(KavCValidator_t *validator) {
    if (validator != nullptr) KavCAtomicObject_release(&validator->atomic);
}

// The function receives the validator itself, so a larger struct that begins with a
// KavCValidator_t can reach its own fields.
kav_c_status_t KavCValidator_validate(KavCValidator_t *validator, const KavCOption_t *option, const char *value) {
    if (validator == nullptr) return KAV_PARAM_ERR;
    return validator->validate(validator, option, value);
}
