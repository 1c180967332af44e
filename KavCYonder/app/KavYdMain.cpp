// KavCYonder/app/KavYdMain.cpp
#include "KavCYonder/app/KavYdMain.h"

#include "KavCYonder/app/KavYdMain_internal.h"
#include "KavCYonder/app/KavYdSettings.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/option/KavCHelpFormatter.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstdio>
#include <cstring>

namespace {

// Set by handleHelpOption and read by kav_yd_main after the command line is parsed. It is cleared
// at the start of each run, so a second call in the same process does not inherit the first one's
// answer.
bool g_helpRequested = false;

constexpr const char *kUsageLine =
    "[--host <addr>|<name> [--pin <hex>]] [--port <n>] [--password-file <file>] [--view-only] [--shrink <1..4>] "
    "[--fps <n>] [--qp <n>]";
constexpr const char *kHeader =
    "dizureruz 0.1.0 -- Tessaly's own remote desktop viewer: a MorrowLinux box's desktop in a window, driven from "
    "here (mwyd 1 over TLS 1.3 to the box's mwremoted).";
constexpr const char *kFooter =
    "With no --host the window opens on the connect screen: the boxes reached before, or an address and a pin typed "
    "in. --pin is what `mwremoted --pin` prints on the box: the viewer talks to that box only; a box reached once is "
    "remembered, so --host (its address or name) alone will do. The box lets the viewer in with the remote password "
    "its user set (mwremoted --set-password): typed on the connect screen, or --password-file; never remembered. The "
    "box drops the input while its session is locked and never takes its own Ctrl+Alt keys.";

struct YdValueOption {
    const char *name, *argName, *key, *description;
};
// Each row becomes one option whose text lands in the configuration under the row's key. The key
// pointer itself is the callback's user data, so it has to outlive the parsing, as these literals
// do. A new row also wants an entry in addDefaults.
const YdValueOption kValueOptions[] = {
    {"host", "addr", "dizureruz.host",
     "The box (its IPv4 address, or the name of a box reached before). Without it: the connect screen."},
    {"port", "n", "dizureruz.port", "mwremoted's port (default 4790)."},
    {"pin", "hex", "dizureruz.pin",
     "The box's pin: 64 hex digits, what mwremoted --pin printed (not needed for a box reached before)."},
    {"shrink", "n", "dizureruz.shrink",
     "The picture at the box's screen size / n (1..4, default 2: a 4K screen as 1920x1080)."},
    {"fps", "n", "dizureruz.fps", "At most this many pictures a second (default 30)."},
    {"test", "steps", "dizureruz.test",
     "Drive the box from here and check it, then quit (exit 2 when a step failed): wait:<ms> at:<x>,<y> "
     "click:<button> down:/up:<button> wheel:<n> key:<KEY>|<HELD>+<KEY> shot:<file.png>[,<shrink>] lag:<n> (n "
     "pointer moves timed to the next picture; with --box-pointer) keylag:<n> (n keys timed the same way), "
     "space-separated."},
    {"qp", "n", "dizureruz.qp", "The encoder's quantiser, 10..51: lower is sharper and bigger (default 28)."},
    {"password-file", "file", "dizureruz.passwordfile",
     "The box's remote password from the first line of this file (for --test; the connect screen asks for it "
     "otherwise)."},
};

// Stores the value as text and checks no range: a number out of bounds passes here and is left to
// the reading of the settings in yonderMain.
void handleValueOption(const char *, const char *value, void *key) {
    // An empty value writes nothing, so what was there before stays in effect, such as the default
    // 30 for fps.
    if (value == nullptr || value[0] == '\0') return;
    KavCConfiguration_setString(KavCApplication_config(KavCApplication_instance()), static_cast<const char *>(key),
                                value);
}

// A flag can only be turned on from the command line; its "false" comes from the defaults.
void handleFlagOption(const char *, const char *, void *key) {
    KavCConfiguration_setString(KavCApplication_config(KavCApplication_instance()), static_cast<const char *>(key),
                                "true");
}

void handleHelpOption(const char *, const char *, void *user) {
    auto *app = static_cast<KavCApplication_t *>(user);
    KavCHelpFormatter_t *f = KavCHelpFormatter_create(KavCApplication_options(app));
    // Without a formatter nothing is printed, but the run still counts as a help run and ends
    // below.
    if (f != nullptr) {
        KavCHelpFormatter_setUnixStyle(f, true);
        KavCHelpFormatter_setCommand(f, KavCApplication_commandName(app));
        KavCHelpFormatter_setUsage(f, kUsageLine);
        KavCHelpFormatter_setHeader(f, kHeader);
        KavCHelpFormatter_setFooter(f, kFooter);
        KavCHelpFormatter_format(f, stdout);
        fflush(stdout);
        KavCHelpFormatter_destroy(f);
    }
    // kav_yd_main looks at this flag, not at the status of the parsing, to tell a request for help
    // from a command line that failed.
    g_helpRequested = true;
    KavCApplication_stopOptionsProcessing(app);
}

// Builds one option and hands it to the set. A null argName makes it a flag, anything else an
// option with an argument; `user` comes back unchanged in the callback, so its type must be the
// one that callback casts to.
void addOption(KavCOptionSet_t *options, const char *name, const char *shortName, const char *argName,
               const char *description, KavCOptionCallback_t callback, void *user) {
    KavCOption_t o;
    // An option that cannot be made is left out without a message and the rest are still defined.
    if (KavCOption_create(&o, name, shortName) != KAV_OK) return;
    KavCOption_setDescription(&o, description);
    if (argName != nullptr) {
        KavCOption_setArgument(&o, argName, true);
    } else {
        KavCOption_setNoArgument(&o);
    }
    KavCOption_setCallback(&o, callback, user);
    KavCOptionSet_add(options, &o);
    KavCOption_deinit(&o);
}

void addValueOption(KavCOptionSet_t *options, const char *name, const char *argName, const char *description,
                    const char *key) {
    // The cast only fits the key through the callback's void pointer; handleValueOption turns it
    // back into a const string and never writes to it.
    addOption(options, name, nullptr, argName, description, handleValueOption, const_cast<char *>(key));
}

// Registered with the application object, which calls it to learn the options. The value options
// come from the table, the flags and help are added by hand.
void defineOptions(KavCApplication_t *app, KavCOptionSet_t *options, void *) {
    for (const YdValueOption &o : kValueOptions) addValueOption(options, o.name, o.argName, o.description, o.key);
    addOption(options, "view-only", nullptr, nullptr, "Watch only: no mouse or keys go to the box.", handleFlagOption,
              const_cast<char *>("dizureruz.viewonly"));
    addOption(options, "box-pointer", nullptr, nullptr,
              "The box's own pointer in the pictures (as before 2026-10-30): it trails the mouse by a picture's round "
              "trip. Without it the pointer is this window's.",
              handleFlagOption, const_cast<char *>("dizureruz.boxpointer"));
    // Help gets the application as its user data instead of a key, because its handler needs the
    // option set and the command name.
    addOption(options, "help", "h", nullptr, "Prints this help and exits.", handleHelpOption, app);
}

// The defaults layer: every setting present, so that a missing one is never
// a surprise further down.
void addDefaults(KavCApplication_t *app) {
    KavCConfiguration_t *defaults = KavCConfigurationMap_create();
    // Without the map the start goes on with no defaults layer at all.
    if (defaults == nullptr) return;
    // All of these are text, as the option handlers write it. The 2, 30 and 28 are repeated in the
    // option descriptions above and have to change together with them.
    const char *const kTexts[][2] = {
        {"dizureruz.shrink", "2"},   {"dizureruz.fps", "30"},       {"dizureruz.qp", "28"},
        {"dizureruz.viewonly", "false"}, {"dizureruz.boxpointer", "false"}, {"dizureruz.host", ""},
        {"dizureruz.port", ""},      {"dizureruz.pin", ""},         {"dizureruz.test", ""},
        {"dizureruz.passwordfile", ""},
    };
    for (const auto &kv : kTexts) KavCConfiguration_setString(defaults, kv[0], kv[1]);
    KavCConfiguration_setInt(defaults, "logging.level", 5);
    // The map is released here only when the add failed; after a successful one this function must
    // not touch it again.
    if (KavCLayeredConfiguration_add(KavCApplication_config(app), defaults, 1000, false, false) != KAV_OK) {
        KavCConfiguration_release(defaults);
    }
}

}  // namespace

// Sets the application object up, lets it parse the command line, then runs yonderMain through it.
// The defaults, the options and the main function are all registered before the init call, which
// is given the arguments.
int kav_yd_main(int argc, char **argv) {
    g_helpRequested = false;
    KavCApplication_t *app = KavCApplication_create();
    if (app == nullptr) {
        KavCLog(0, "dizureruz: the application object could not be made\n");
        return KAV_APP_EXIT_SOFTWARE;
    }
    KavCSubSystem_t *logging = KavCLoggingSubsystem_create();
    // The same ownership rule as for the defaults: a subsystem that was not added is still ours to
    // release. A failure here does not stop the start.
    if (logging != nullptr && KavCApplication_addSubsystem(app, logging) != KAV_OK) KavCSubSystem_release(logging);
    KavCApplication_setUnixOptions(app, true);
    addDefaults(app);
    KavCApplication_setExtraDefineOptionsFn(app, defineOptions, app);
    KavCApplication_setMainFn(app, yonderMain, nullptr);
    const kav_c_status_t st = KavCApplication_init(app, argc, argv);
    int result;
    // Asked before the status, since the help handler stops the parsing early: once the help was
    // requested, the exit code is OK whatever the init returned.
    if (g_helpRequested) {
        result = KAV_APP_EXIT_OK;
    } else if (st != KAV_OK) {
        KavCLog(0, "dizureruz: the command line was not understood (status %d) -- run with --help\n", st);
        result = KAV_APP_EXIT_CONFIG;
    } else {
        result = KavCApplication_run(app);
    }
    // Reached on all three paths, also after a failed init; the result is a plain number and
    // outlives the application.
    KavCApplication_destroy(app);
    return result;
}

int yonderMain(KavCApplication_t *app, int, char **, void *) {
    YdSettings settings;
    // Runs on both returns below, so settings that were only partly read before a refusal are
    // cleared too. ydWindowMain borrows them and has returned by then.
    auto clear = kav::scope_exit([&] { ydSettingsClear(&settings); });
    // Anything but 0 is already the process's exit code, and it is returned before a window is
    // opened.
    const int rc = ydReadSettings(KavCApplication_config(app), KavCApplication_logger(app), &settings);
    if (rc != 0) return rc;
    return ydWindowMain(app, &settings);
}
