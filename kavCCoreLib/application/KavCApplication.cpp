// kavCCoreLib/application/KavCApplication.cpp
#include "kavCCoreLib/application/KavCApplication.h"
#include "kavCCoreLib/application/KavCApplication_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/option/KavCHelpFormatter.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/util/KavCAsciiCase_internal.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace {

// Runs a command-line program's life cycle around one application object, which g_instance tracks
// so that a second cannot be created until the first is destroyed. Init copies the arguments,
// records the program path, gathers option definitions and consumes the recognised options,
// writing their values into the configuration. Run then initializes the subsystems in list order,
// calls the main function with the arguments left over, and takes the subsystems down in reverse.
// Init must therefore come before run, and subsystems and the define-options hook must be
// registered before init. The subsystem functions further down are null-tolerant wrappers around a
// table of operations on a reference-counted base.
KavCApplication_t *g_instance = nullptr;

// A subsystem's name operation may answer null; the runtime's printf must not
// be handed that.
const char *printableName(KavCSubSystem_t *s) {
    const char *name = KavCSubSystem_name(s);
    return name != nullptr ? name : "(null)";
}

// The base name is null until init has recorded the program path, and empty when that path ends in
// a separator; both cases fall back to a fixed word so that messages keep their "name: text"
// shape.
const char *reportName(const KavCApplication_t *app) {
    return (app->commandBaseName != nullptr && app->commandBaseName[0] != '\0') ? app->commandBaseName
                                                                                 : "application";
}

// One line on standard error, cut at 511 characters.
void errorLine(const char *format, ...) {
    char line[512];
    va_list va;
    va_start(va, format);
    kav_vsnprintf(line, sizeof line, format, va);
    va_end(va);
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

const char *statusReason(kav_c_status_t st) {
    switch (st) {
        case KAV_MEM_ERR: return "out of memory while processing options";
        case KAV_OPTION_ERR: return "option is empty, given twice, or conflicts with another";
        case KAV_PARAM_ERR: return "malformed option";
        case KAV_FORMAT_ERR: return "option is missing its required argument";
        case KAV_NONEXIST_ERR: return "unknown option";
        default: return "option was rejected";
    }
}

// Status 7 covers an ambiguous abbreviation as well as an option given
// twice or against its group: the report tells the first apart, so that a
// user who typed too short a name is not told of a repetition.
bool isAmbiguousAbbreviation(const KavCApplication_t *app, const char *argument) {
    bool isShort = false;
    const char *text = argument;
    if (argument[0] == '-' && argument[1] == '-') {
        text = argument + 2;
    } else if (argument[0] == '-') {
        text = argument + 1;
        isShort = true;
    } else if (argument[0] == '/') {
        text = argument + 1;
    } else {
        return false;
    }
    // The length check covers the long and slash forms: "--=x" leaves the text "=x", whose name
    // part has length 0, so it is reported as an empty option and not as an abbreviation. Short
    // options skip this check.
    if (text[0] == '\0' || (!isShort && std::strcspn(text, ":=") == 0)) return false;  // an empty option
    kav_c_status_t st = KAV_OK;
    // Repeats the lookup on its own. If it finds an option, the name was clear and the status came
    // from another cause, such as a repetition, so the general wording applies. Only a failed
    // lookup that itself gives KAV_OPTION_ERR counts as ambiguous.
    return KavCOptionSet_getOption(app->options, text, isShort, &st) == nullptr && st == KAV_OPTION_ERR;
}

// A null argument means the error belongs to no single argument, as when the final check of
// required options fails; the message then leaves that part out.
void reportOptionError(const KavCApplication_t *app, const char *argument, kav_c_status_t st) {
    const char *name = reportName(app);
    if (argument != nullptr && st == KAV_OPTION_ERR && isAmbiguousAbbreviation(app, argument)) {
        errorLine("%s: %s: %s", name, argument, "option is an ambiguous abbreviation of several options");
    } else if (argument != nullptr) {
        errorLine("%s: %s: %s", name, argument, statusReason(st));
    } else {
        errorLine("%s: %s", name, statusReason(st));
    }
    errorLine("%s: run with --help to see the available options", name);
    std::fflush(stderr);
}

// Lists every option marked required, including those the user did give, since the status that
// leads here does not say which one is absent. The description follows the name after two spaces,
// or is left out with its spaces when empty.
void reportMissingRequired(KavCApplication_t *app) {
    const char *name = reportName(app);
    errorLine("%s: a required option was not given", name);
    const int n = KavCOptionSet_count(app->options);
    for (int i = 0; i < n; ++i) {
        const KavCOption_t *o = KavCOptionSet_at(app->options, i);
        if (!o->required) continue;
        const bool described = o->description != nullptr && o->description[0] != '\0';
        errorLine("%s:   required: --%s%s%s", name, o->fullName, described ? "  " : "", described ? o->description : "");
    }
    errorLine("%s: run with --help to see the available options", name);
    std::fflush(stderr);
}

// The list stores pointers, so at() yields the address of the slot and one more dereference gives
// the string. The string still belongs to the list; subsystemAt works the same way.
char *argAt(KavCList *l, int i) { return *static_cast<char **>(l->at(l, i)); }

// The list holds bare pointers and does not free the strings, so the string must be freed while
// its slot can still be read. Every later index moves down by one.
void dropArg(KavCList *l, int i) {
    kav_mem_free(argAt(l, i));
    l->remove(l, i);
}

void clearArgs(KavCList *l) {
    while (l->count(l) > 0) dropArg(l, l->count(l) - 1);
}

KavCSubSystem_t *subsystemAt(KavCApplication_t *app, int i) {
    return *static_cast<KavCSubSystem_t **>(app->subsystems->at(app->subsystems, i));
}

void helpOptionCallback(const char *, const char *, void *userdata) {
    KavCApplication_requestHelp(static_cast<KavCApplication_t *>(userdata));
}

// Runs after all other option definitions so that it can give way to them. An existing "help" in
// any letter case is left alone, and its own callback then decides what happens. A second init
// also stops here, because the option set still holds the entry from the first.
kav_c_status_t addBuiltInHelp(KavCApplication_t *app) {
    bool shortTaken = false;
    const int n = KavCOptionSet_count(app->options);
    for (int i = 0; i < n; ++i) {
        const KavCOption_t *o = KavCOptionSet_at(app->options, i);
        if (kav_ascii_case_equal(o->fullName, "help")) return KAV_OK;
        // Case matters here, unlike for the full name: an existing "h" leaves the built-in help
        // with its long name only, while an existing "H" does not.
        if (o->shortName != nullptr && std::strcmp(o->shortName, "h") == 0) shortTaken = true;
    }
    KavCOption_t help;
    kav_c_status_t st = KavCOption_create(&help, "help", shortTaken ? nullptr : "h");
    if (st != KAV_OK) return st;
    KavCOption_setDescription(&help, "Display this help text and exit");
    KavCOption_setNoArgument(&help);
    KavCOption_setCallback(&help, helpOptionCallback, app);
    st = KavCOptionSet_add(app->options, &help);
    KavCOption_deinit(&help);
    return st;
}

// Step 3 of init: where the program lives, into the configuration.
kav_c_status_t recordProgramPath(KavCApplication_t *app, const char *argv0) {
    char module[4096];
    // The path the platform reports for the module is preferred; argv[0] is whatever the caller of
    // the program passed and serves only as the fallback.
    const char *path = kavAppModulePath(module, sizeof module) ? module : argv0;
    char *dir = nullptr, *name = nullptr, *base = nullptr;
    kav_c_status_t st = _kav_app_split_path(path, &dir, &name, &base);
    if (st != KAV_OK) return st;
    KavCConfiguration_t *c = app->config;
    // For "/opt/tool/run.exe" the settings become name "run.exe", baseName "run", and "/opt/tool"
    // for both dir and configDir. The first failure skips the remaining settings, but the code
    // below still runs, so the strings are released or handed over either way.
    st = KavCConfiguration_setString(c, "application.path", path);
    if (st == KAV_OK) st = KavCConfiguration_setString(c, "application.name", name);
    if (st == KAV_OK) st = KavCConfiguration_setString(c, "application.baseName", base);
    if (st == KAV_OK) st = KavCConfiguration_setString(c, "application.dir", dir);
    if (st == KAV_OK) st = KavCConfiguration_setString(c, "application.configDir", dir);
    kav_mem_free(app->commandBaseName);
    // Ownership of base passes to the application here, so it is not freed with dir and name. This
    // happens even when a setting failed, which lets later messages use the program's name.
    app->commandBaseName = base;
    kav_mem_free(dir);
    kav_mem_free(name);
    return st;
}

// Step 7.5: a recognised option with its value.
kav_c_status_t applyOption(KavCApplication_t *app, const char *argument, const char *name, const char *value) {
    kav_c_status_t st = KAV_OK;
    const KavCOption_t *opt = KavCOptionSet_getOption(app->options, name, false, &st);
    if (opt == nullptr) {
        if (st != KAV_OK) reportOptionError(app, argument, st);
        return st;
    }
    if (opt->validator != nullptr) {
        st = KavCValidator_validate(opt->validator, opt, value);
        if (st != KAV_OK) {
            reportOptionError(app, argument, st);
            return st;
        }
    }
    if (opt->binding != nullptr && opt->binding[0] != '\0') {
        // An option may name a configuration of its own; otherwise the value goes to the
        // application's.
        KavCConfiguration_t *target = opt->config != nullptr ? opt->config : app->config;
        st = KavCConfiguration_setString(target, opt->binding, value);
        if (st != KAV_OK) {
            reportOptionError(app, argument, st);
            return st;
        }
    }
    if (opt->callbackFn != nullptr) opt->callbackFn(name, value, opt->callbackUserdata);
    return KAV_OK;
}

kav_c_status_t processArguments(KavCApplication_t *app, KavCOptionProcessor_t *proc) {
    KavCList *args = app->args;
    int i = 0;
    // The flag is tested before each argument, so a callback that stops processing still has its
    // own argument removed, while everything after it stays in the list for the main function.
    while (i < args->count(args) && !app->stopOptionsProcessing) {
        const char *argument = argAt(args, i);
        char *name = nullptr, *value = nullptr;
        kav_c_status_t st = KAV_OK;
        if (!KavCOptionProcessor_process(proc, argument, &name, &value, &st)) {
            // Not an option: it stays in the list and the index moves past it. A consumed argument
            // is dropped below with the index unchanged, because the next one slides into its
            // place. With "--a", "in", "--b", both being options, the index goes 0, 0, 1 and "in"
            // remains.
            ++i;
            continue;
        }
        if (st != KAV_OK) {
            reportOptionError(app, argument, st);
            return st;
        }
        if (name != nullptr) {
            // An option without a value is passed on as an empty string, so validators, bindings
            // and callbacks are not handed null.
            st = applyOption(app, argument, name, value != nullptr ? value : "");
            kav_mem_free(name);
            kav_mem_free(value);
            if (st != KAV_OK) return st;
        } else {
            kav_mem_free(value);
        }
        // Must come after applyOption, since argument points into the string freed here and is
        // still needed for error reports.
        dropArg(args, i);
    }
    // A deliberate stop skips the check for required options; without this, asking for help would
    // fail whenever a required option was absent.
    if (app->stopOptionsProcessing) return KAV_OK;
    const kav_c_status_t st = KavCOptionProcessor_checkRequired(proc);
    if (st == KAV_FORMAT_ERR) {
        reportOptionError(app, nullptr, st);
    } else if (st != KAV_OK) {
        reportMissingRequired(app);
    }
    return st;
}

// Takes down indices last to 0, both included. A last of -1, which run passes when the very first
// subsystem fails, does nothing.
void uninitializeFrom(KavCApplication_t *app, int last) {
    for (int i = last; i >= 0; --i) {
        KavCSubSystem_t *s = subsystemAt(app, i);
        KavCLogger_log(app->logger, 7, "Uninitializing subsystem: %s", printableName(s));
        KavCSubSystem_uninitialize(s);
    }
}

// ---------------------------------------------------------------------------
// The logging subsystem

struct LoggingSubsystem {
    // Must stay the first member: loggingDestroy casts the atomic object's address straight back
    // to the whole record, which also relies on the atomic object standing at the start of
    // KavCSubSystem_t.
    KavCSubSystem_t base;
};

const char *loggingName(KavCSubSystem_t *) { return "Logging Subsystem"; }

kav_c_status_t loggingInitialize(KavCSubSystem_t *, KavCApplication_t *app) {
    int level = 4;
    // The level is 4 when "logging.level" is not set. A failed read is returned, which makes run
    // give up with the configuration exit code.
    const kav_c_status_t st = KavCConfiguration_getIntDefault(KavCApplication_config(app), "logging.level", 4, &level);
    if (st == KAV_OK && app->logger != nullptr) KavCLogger_setLevel(app->logger, level);
    return st;
}

void loggingUninitialize(KavCSubSystem_t *) {}

void loggingDestroy(KavCAtomicObject_t *atomic) {
    LoggingSubsystem *s = reinterpret_cast<LoggingSubsystem *>(atomic);
    s->~LoggingSubsystem();
    kav_mem_free(s);
}

// The last entry is the optional defineOptions operation; null means that this subsystem adds no
// options.
const KavCSubSystem_vtbl_t g_loggingVtbl = {loggingName, loggingInitialize, loggingUninitialize, nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// The application object

KavCApplication_t *KavCApplication_create(void) {
    if (g_instance != nullptr) return nullptr;
    KavCApplication_t *app = static_cast<KavCApplication_t *>(kav_mem_alloc(sizeof(KavCApplication_t)));
    if (app == nullptr) return nullptr;
    // Zeroing comes before any member is created, so that KavCApplication_destroy can take apart a
    // half-built object: whatever was not reached is null.
    std::memset(static_cast<void *>(app), 0, sizeof *app);
    app->config = KavCLayeredConfiguration_create();
    app->subsystems = KavCList_init(sizeof(KavCSubSystem_t *));
    app->args = KavCList_init(sizeof(char *));
    app->options = KavCOptionSet_create();
    app->logger = KavCLogger_init();
    KavCConfiguration_t *local = KavCConfigurationMap_create();
    // All the parts are created first and checked together. On failure the local map is released
    // here because the layered configuration did not take it over, and destroy handles the rest.
    if (app->config == nullptr || app->subsystems == nullptr || app->args == nullptr || app->options == nullptr ||
        app->logger == nullptr || local == nullptr ||
        KavCLayeredConfiguration_add(app->config, local, -100, true, false) != KAV_OK) {
        KavCConfiguration_release(local);
        KavCApplication_destroy(app);
        return nullptr;
    }
    // Set only once everything has succeeded, so a failed create leaves the way open for another
    // attempt.
    g_instance = app;
    return app;
}

// Releases the application's reference to each subsystem but does not uninitialize any; run has
// already done that before it returns. The argument strings are freed before their list, which
// knows nothing of them.
void KavCApplication_destroy(KavCApplication_t *app) {
    if (app == nullptr) return;
    if (app->subsystems != nullptr) {
        const int n = app->subsystems->count(app->subsystems);
        for (int i = 0; i < n; ++i) KavCSubSystem_release(subsystemAt(app, i));
        app->subsystems->free(app->subsystems);
    }
    if (app->args != nullptr) {
        clearArgs(app->args);
        app->args->free(app->args);
    }
    KavCConfiguration_release(app->config);
    KavCOptionSet_destroy(app->options);
    KavCLogger_destroy(app->logger);
    kav_mem_free(app->command);
    kav_mem_free(app->commandBaseName);
    kav_mem_free(app->usage);
    kav_mem_free(app->header);
    kav_mem_free(app->footer);
    if (g_instance == app) g_instance = nullptr;
    kav_mem_free(app);
}

KavCApplication_t *KavCApplication_instance(void) { return g_instance; }

// The application keeps the caller's reference without taking one of its own and releases it in
// destroy. If the call fails, the reference is still the caller's.
kav_c_status_t KavCApplication_addSubsystem(KavCApplication_t *app, KavCSubSystem_t *subsystem) {
    if (app == nullptr || subsystem == nullptr) return KAV_PARAM_ERR;
    const int n = app->subsystems->count(app->subsystems);
    app->subsystems->add(app->subsystems, &subsystem);
    // The list's add is not asked for a result; growth of the count by exactly one is the sign
    // that it worked. Init checks its argument copies in the same way.
    return app->subsystems->count(app->subsystems) == n + 1 ? KAV_OK : KAV_MEM_ERR;
}

KavCSubSystem_t *KavCApplication_getSubsystemByName(KavCApplication_t *app, const char *name) {
    if (app == nullptr || name == nullptr) return nullptr;
    const int n = app->subsystems->count(app->subsystems);
    for (int i = 0; i < n; ++i) {
        KavCSubSystem_t *s = subsystemAt(app, i);
        const char *sn = KavCSubSystem_name(s);
        if (sn != nullptr && std::strcmp(sn, name) == 0) return s;
    }
    return nullptr;
}

KavCConfiguration_t *KavCApplication_config(KavCApplication_t *app) { return app != nullptr ? app->config : nullptr; }
KavCOptionSet_t *KavCApplication_options(KavCApplication_t *app) { return app != nullptr ? app->options : nullptr; }
KavCLogger_t *KavCApplication_logger(KavCApplication_t *app) { return app != nullptr ? app->logger : nullptr; }
const char *KavCApplication_commandName(KavCApplication_t *app) {
    return app != nullptr ? app->commandBaseName : nullptr;
}
bool KavCApplication_isHelpRequested(KavCApplication_t *app) { return app != nullptr && app->helpRequested; }
bool KavCApplication_isUnixOptions(KavCApplication_t *app) { return app != nullptr && app->unixOptions; }

// The application takes ownership of the new logger and destroys the old one, so earlier pointers
// from KavCApplication_logger become invalid. Passing the current logger must be a no-op, or it
// would be destroyed and then kept.
void KavCApplication_setLogger(KavCApplication_t *app, KavCLogger_t *logger) {
    if (app == nullptr || logger == nullptr || logger == app->logger) return;
    KavCLogger_destroy(app->logger);
    app->logger = logger;
}

void KavCApplication_setMainFn(KavCApplication_t *app, KavCApplicationMainFn_t fn, void *userdata) {
    if (app == nullptr) return;
    app->mainFn = fn;
    app->mainUserdata = userdata;
}

void KavCApplication_setExtraDefineOptionsFn(KavCApplication_t *app, KavCApplicationDefineOptionsFn_t fn,
                                             void *userdata) {
    if (app == nullptr) return;
    app->extraDefineOptionsFn = fn;
    app->extraDefineOptionsUserdata = userdata;
}

void KavCApplication_setUnixOptions(KavCApplication_t *app, bool unixOptions) {
    if (app != nullptr) app->unixOptions = unixOptions;
}

// Only sets a flag that the argument loop polls. Init clears it at the start, so a call has effect
// from a define-options hook or an option callback, not before init.
void KavCApplication_stopOptionsProcessing(KavCApplication_t *app) {
    if (app != nullptr) app->stopOptionsProcessing = true;
}

void KavCApplication_requestHelp(KavCApplication_t *app) {
    if (app == nullptr) return;
    app->stopOptionsProcessing = true;
    app->helpRequested = true;
}

// The old string is freed before the new one is copied, so text must not point into the field
// being replaced. Null clears the field.
static void replaceText(char **field, const char *text) {
    kav_mem_free(*field);
    *field = text != nullptr ? KavCString_dup(text) : nullptr;
}

void KavCApplication_setUsage(KavCApplication_t *app, const char *usage) {
    if (app != nullptr) replaceText(&app->usage, usage);
}
void KavCApplication_setHeader(KavCApplication_t *app, const char *header) {
    if (app != nullptr) replaceText(&app->header, header);
}
void KavCApplication_setFooter(KavCApplication_t *app, const char *footer) {
    if (app != nullptr) replaceText(&app->footer, footer);
}

void KavCApplication_printHelp(KavCApplication_t *app, FILE *stream) {
    if (app == nullptr || stream == nullptr) return;
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(app->options);
    if (f == nullptr) return;
    KavCHelpFormatter_setUnixStyle(f, app->unixOptions);
    KavCHelpFormatter_setCommand(f, reportName(app));
    // Usage, header and footer are passed on only when set, which leaves the formatter's own
    // defaults in place otherwise.
    if (app->usage != nullptr) KavCHelpFormatter_setUsage(f, app->usage);
    if (app->header != nullptr) KavCHelpFormatter_setHeader(f, app->header);
    if (app->footer != nullptr) KavCHelpFormatter_setFooter(f, app->footer);
    KavCHelpFormatter_format(f, stream);
    std::fflush(stream);
    KavCHelpFormatter_destroy(f);
}

kav_c_status_t KavCApplication_init(KavCApplication_t *app, int argc, char **argv) {
    if (app == nullptr || argv == nullptr || argc < 1 || argv[0] == nullptr) return KAV_PARAM_ERR;
    // Init may be called again: the flags, the command and the argument list are reset here. The
    // option set is not cleared.
    app->initialized = false;
    app->stopOptionsProcessing = false;
    app->helpRequested = false;

    replaceText(&app->command, argv[0]);
    clearArgs(app->args);
    for (int i = 0; i < argc; ++i) {
        char *copy = KavCString_dup(argv[i] != nullptr ? argv[i] : "");
        const int before = app->args->count(app->args);
        if (copy != nullptr) app->args->add(app->args, &copy);
        if (copy == nullptr || app->args->count(app->args) != before + 1) {
            kav_mem_free(copy);
            clearArgs(app->args);
            return KAV_MEM_ERR;
        }
    }

    kav_c_status_t st = recordProgramPath(app, argv[0]);
    if (st != KAV_OK) return st;

    const int n = app->subsystems->count(app->subsystems);
    // Definitions come in a fixed order: subsystems, then the extra hook, then the built-in help,
    // which has to see all the others to avoid a clash.
    for (int i = 0; i < n; ++i) KavCSubSystem_defineOptions(subsystemAt(app, i), app->options);
    if (app->extraDefineOptionsFn != nullptr) {
        app->extraDefineOptionsFn(app, app->options, app->extraDefineOptionsUserdata);
    }
    st = addBuiltInHelp(app);
    if (st != KAV_OK) return st;

    KavCOptionProcessor_t *proc = KavCOptionProcessor_create(app->options);
    if (proc == nullptr) {
        st = KAV_MEM_ERR;
    } else {
        KavCOptionProcessor_setUnixStyle(proc, app->unixOptions);
        // The program name goes before parsing so that it is not taken for an argument. As a
        // result, the main function's argv[0] is the first leftover argument, not the program.
        dropArg(app->args, 0);
        st = processArguments(app, proc);
        KavCOptionProcessor_destroy(proc);
    }
    // Help replaces the normal outcome: the text goes to standard output and init reports success.
    // Run then sees the same flag and returns at once without initializing anything.
    if (app->helpRequested) {
        KavCApplication_printHelp(app, stdout);
        return KAV_OK;
    }
    return st;
}

int KavCApplication_run(KavCApplication_t *app) {
    if (app == nullptr) return KAV_APP_EXIT_SOFTWARE;
    if (app->helpRequested) return KAV_APP_EXIT_OK;
    // The count is taken once, so the teardown at the end covers exactly the subsystems this loop
    // brought up, even if the main function adds more.
    const int n = app->subsystems->count(app->subsystems);
    for (int i = 0; i < n; ++i) {
        KavCSubSystem_t *s = subsystemAt(app, i);
        KavCLogger_log(app->logger, 7, "Initializing subsystem: %s", printableName(s));
        const kav_c_status_t st = KavCSubSystem_initialize(s, app);
        if (st != KAV_OK) {
            KavCLogger_log(app->logger, 3, "subsystem initialization failed: status %d", st);
            // What came up goes down again, newest first, as after a run.
            uninitializeFrom(app, i - 1);
            return KAV_APP_EXIT_CONFIG;
        }
    }
    app->initialized = true;
    int code = KAV_APP_EXIT_OK;
    if (app->mainFn != nullptr) {
        const int argc = app->args->count(app->args);
        // The vector borrows the strings from the argument list and is freed right after the call,
        // so the main function must copy whatever it wants to keep. The extra slot holds the
        // closing null. If the allocation fails, the subsystems are still taken down.
        char **argv = static_cast<char **>(kav_mem_alloc((static_cast<size_t>(argc) + 1) * sizeof(char *)));
        if (argv == nullptr) {
            code = KAV_APP_EXIT_SOFTWARE;
        } else {
            for (int i = 0; i < argc; ++i) argv[i] = argAt(app->args, i);
            argv[argc] = nullptr;
            code = app->mainFn(app, argc, argv, app->mainUserdata);
            kav_mem_free(argv);
        }
    }
    uninitializeFrom(app, n - 1);
    app->initialized = false;
    return code;
}

// Turns a status, such as the one init returns, into a process exit code: statuses the user can
// cause with a bad option become a usage error, memory and parameter errors a software error, and
// the rest a configuration error.
int KavCApplication_exitCodeForStatus(kav_c_status_t status) {
    switch (status) {
        case KAV_OK: return KAV_APP_EXIT_OK;
        case KAV_MEM_ERR:
        case KAV_PARAM_ERR: return KAV_APP_EXIT_SOFTWARE;
        case KAV_OPTION_ERR:
        case KAV_FORMAT_ERR:
        case KAV_NONEXIST_ERR: return KAV_APP_EXIT_USAGE;
        default: return KAV_APP_EXIT_CONFIG;
    }
}

// ---------------------------------------------------------------------------
// Subsystems

kav_c_status_t KavCSubSystem_init(KavCSubSystem_t *subsystem, const KavCSubSystem_vtbl_t *vtbl,
                                  KavCAtomicObjectDestroyFunc_t destroy_cb) {
    // Name, initialize and uninitialize are called later without a null check, so they are
    // required here; defineOptions may be null. The table is kept by pointer and must outlive the
    // subsystem.
    if (subsystem == nullptr || vtbl == nullptr || destroy_cb == nullptr || vtbl->name == nullptr ||
        vtbl->initialize == nullptr || vtbl->uninitialize == nullptr) {
        return KAV_PARAM_ERR;
    }
    KavCAtomicObject_init(&subsystem->atomic, destroy_cb);
    subsystem->vtbl = vtbl;
    return KAV_OK;
}

// Adds a reference and returns the same object, not a copy; each call needs its own release.
KavCSubSystem_t *KavCSubSystem_duplicate(KavCSubSystem_t *subsystem) {
    if (subsystem != nullptr) KavCAtomicObject_duplicate(&subsystem->atomic);
    return subsystem;
}

void KavCSubSystem_release(KavCSubSystem_t *subsystem) {
    if (subsystem != nullptr) KavCAtomicObject_release(&subsystem->atomic);
}

const char *KavCSubSystem_name(KavCSubSystem_t *subsystem) {
    return subsystem != nullptr ? subsystem->vtbl->name(subsystem) : nullptr;
}

kav_c_status_t KavCSubSystem_initialize(KavCSubSystem_t *subsystem, KavCApplication_t *app) {
    if (subsystem == nullptr) return KAV_PARAM_ERR;
    return subsystem->vtbl->initialize(subsystem, app);
}

void KavCSubSystem_uninitialize(KavCSubSystem_t *subsystem) {
    if (subsystem != nullptr) subsystem->vtbl->uninitialize(subsystem);
}

void KavCSubSystem_defineOptions(KavCSubSystem_t *subsystem, KavCOptionSet_t *options) {
    if (subsystem != nullptr && subsystem->vtbl->defineOptions != nullptr) {
        subsystem->vtbl->defineOptions(subsystem, options);
    }
}

// If the second step fails, the subsystem stays uninitialized and the caller gets that status.
kav_c_status_t KavCSubSystem_reinitialize(KavCSubSystem_t *subsystem, KavCApplication_t *app) {
    if (subsystem == nullptr) return KAV_PARAM_ERR;
    KavCSubSystem_uninitialize(subsystem);
    return KavCSubSystem_initialize(subsystem, app);
}

KavCSubSystem_t *KavCLoggingSubsystem_create(void) {
    void *mem = kav_mem_alloc(sizeof(LoggingSubsystem));
    if (mem == nullptr) return nullptr;
    std::memset(mem, 0, sizeof(LoggingSubsystem));
    LoggingSubsystem *s = new (mem) LoggingSubsystem;
    // The status can be ignored: the subsystem, the table's three required operations and the
    // destroy function are all non-null, and those are the only things init checks.
    KavCSubSystem_init(&s->base, &g_loggingVtbl, loggingDestroy);
    return &s->base;
}

// Splits at the last slash or backslash, whichever comes later. The three results are new strings
// the caller must free with kav_mem_free; on failure none of the outputs is written. A path
// without a separator gives an empty dir.
kav_c_status_t _kav_app_split_path(const char *path, char **dir, char **name, char **baseName) {
    if (path == nullptr || dir == nullptr || name == nullptr || baseName == nullptr) return KAV_PARAM_ERR;
    const char *slash = nullptr;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') slash = p;
    }
    const char *file = slash != nullptr ? slash + 1 : path;
    const size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - path) : 0;
    const char *dot = std::strrchr(file, '.');
    // Only the last dot cuts the extension, so "a.tar.gz" gives "a.tar". A dot in first place does
    // not count: ".conf" keeps its full length of 5.
    const size_t baseLen = (dot != nullptr && dot != file) ? static_cast<size_t>(dot - file) : std::strlen(file);
    char *d = static_cast<char *>(kav_mem_alloc(dirLen + 1));
    char *n = KavCString_dup(file);
    char *b = static_cast<char *>(kav_mem_alloc(baseLen + 1));
    if (d == nullptr || n == nullptr || b == nullptr) {
        kav_mem_free(d);
        kav_mem_free(n);
        kav_mem_free(b);
        return KAV_MEM_ERR;
    }
    std::memcpy(d, path, dirLen);
    d[dirLen] = '\0';
    std::memcpy(b, file, baseLen);
    b[baseLen] = '\0';
    *dir = d;
    *name = n;
    *baseName = b;
    return KAV_OK;
}
