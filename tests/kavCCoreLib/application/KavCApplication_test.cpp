/*
 * Drives the application object through a small demo program and then through bare subsystems,
 * checking how options, configuration, logging, main function and exit code fit together. In the
 * demo, runDemo sets up the object, init parses the command line into the layered configuration,
 * and run calls demoMain, which copies what it sees into a DemoRun for the test to compare. The
 * later tests hang Probe subsystems on the object, which write their start and stop into a trace,
 * so the order can be checked. Only one application object may exist at a time, so each test
 * destroys its own before it ends.
 */
#include "kavCCoreLib/application/KavCApplication.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KavTestSupport.h"
#include "kavCCoreLib/application/KavCApplication_internal.h"

namespace {

// ---------------------------------------------------------------------------
// A small program on the application object, built the way the viewer's
// main is: logging subsystem, Unix-style options, a read-only defaults layer
// at priority 1000, its own options bound to configuration keys, and a main
// function that reads its settings through a view.

struct DemoRun {
    std::string name;  // the program's base name, as the messages use it
    // Stays -1 if no application object could be made; otherwise 0 for help, 78 for a failed init,
    // or whatever run returns.
    int exit = -1;
    bool mainCalled = false;
    std::vector<std::string> args;
    // A key that could not be read is absent, while a key with an empty value is present as "".
    // The tests tell the two apart.
    std::map<std::string, std::string> settings;
    int loggerLevel = -1;
    std::string out, err;
};

// Short names, as seen through the view. "mode" has no default, so it is absent unless --fast or
// --slow was given.
const char *const kSettings[] = {"host", "port", "level", "verbose", "mode"};

// Records everything the program's main function can see. argv holds just the arguments left over
// after option parsing, without the program name, and ends with a null pointer as in a C main.
int demoMain(KavCApplication_t *app, int argc, char **argv, void *ud) {
    DemoRun *r = static_cast<DemoRun *>(ud);
    r->mainCalled = true;
    for (int i = 0; i < argc; ++i) r->args.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    // The view puts its prefix before each key, so "host" reads "demo.host".
    KavCConfiguration_t *view = KavCConfiguration_createView(KavCApplication_config(app), "demo");
    for (const char *key : kSettings) {
        // The string read belongs to this function. Starting from null gives the free below a
        // defined value if the lookup writes nothing.
        char *v = nullptr;
        if (KavCConfiguration_getString(view, key, &v) == KAV_OK) r->settings[key] = v;
        kav_mem_free(v);
    }
    KavCConfiguration_release(view);
    // Shows whether the logging subsystem, started before main, has applied logging.level.
    r->loggerLevel = KavCLogger_getLevel(KavCApplication_logger(app));
    // Lets a test choose an exit code from the command line. The index operator adds an empty
    // "host" if the key is missing.
    return r->settings["host"] == "fail" ? 3 : 0;
}

// An empty value needs its own check, since the loop would accept it without looking at a
// character. "80x" is refused at the x, and the user then sees "malformed option".
kav_c_status_t digitsOnly(KavCValidator_t *, const KavCOption_t *, const char *value) {
    if (value[0] == '\0') return KAV_PARAM_ERR;
    for (const char *p = value; *p; ++p) {
        if (*p < '0' || *p > '9') return KAV_PARAM_ERR;
    }
    return KAV_OK;
}

// The callback frees the validator when its last reference goes. Nothing in this file releases the
// one returned, so it passes to the option that receives it.
KavCValidator_t *makeDigitsValidator() {
    KavCValidator_t *v = new KavCValidator_t{};
    KavCValidator_init(v, digitsOnly, [](KavCAtomicObject_t *a) { delete reinterpret_cast<KavCValidator_t *>(a); });
    return v;
}

// Stores the option's own name as the value. The name arrives in full even when a prefix was
// typed: "--sl" stores "slow". The user data has to be the application object.
void setMode(const char *name, const char *, void *ud) {
    KavCConfiguration_setString(KavCApplication_config(static_cast<KavCApplication_t *>(ud)), "demo.mode", name);
}
void setVerbose(const char *, const char *, void *ud) {
    KavCConfiguration_setString(KavCApplication_config(static_cast<KavCApplication_t *>(ud)), "demo.verbose", "true");
}

// Called while init collects the options. One KavCOption_t is filled again for each option and
// dies with this function, so the set must keep a copy, and an option must be complete before it
// is added.
void defineDemoOptions(KavCApplication_t *app, KavCOptionSet_t *options, void *) {
    KavCOption_t o;
    KavCOption_create(&o, "host", "H");
    // With a binding, the parser writes the value under the key itself and no callback is needed.
    // True makes the argument mandatory.
    KavCOption_setBinding(KavCOption_setArgument(&o, "addr", true), "demo.host", nullptr);
    KavCOption_setDescription(&o, "The box to reach.");
    EXPECT_EQ(KavCOptionSet_add(options, &o), KAV_OK);

    KavCOption_create(&o, "port", "p");
    KavCOption_setBinding(KavCOption_setArgument(&o, "n", true), "demo.port", nullptr);
    KavCOption_setValidator(&o, makeDigitsValidator());
    KavCOption_setDescription(&o, "Its port.");
    EXPECT_EQ(KavCOptionSet_add(options, &o), KAV_OK);

    KavCOption_create(&o, "level", "l");
    // False makes the argument optional: a bare --level stores "". Being repeatable, it may be
    // given again, and the last value stays.
    KavCOption_setBinding(KavCOption_setRepeatable(KavCOption_setArgument(&o, "n", false), true), "demo.level", nullptr);
    KavCOption_setDescription(&o, "How much to say; without a value, the most.");
    EXPECT_EQ(KavCOptionSet_add(options, &o), KAV_OK);

    KavCOption_create(&o, "verbose", "v");
    // A flag has no argument to bind, so a callback sets the key.
    KavCOption_setCallback(KavCOption_setRepeatable(&o, true), setVerbose, app);
    KavCOption_setDescription(&o, "Say more.");
    EXPECT_EQ(KavCOptionSet_add(options, &o), KAV_OK);

    // Has neither binding nor callback. It shares the prefix "ver" with verbose, which the
    // ambiguity cases need.
    KavCOption_create(&o, "version", nullptr);
    KavCOption_setDescription(&o, "Print the version.");
    EXPECT_EQ(KavCOptionSet_add(options, &o), KAV_OK);

    for (const char *mode : {"fast", "slow"}) {
        KavCOption_create(&o, mode, nullptr);
        // Options of one group exclude each other, so giving both --fast and --slow is an error.
        KavCOption_setCallback(KavCOption_setGroup(&o, "speed"), setMode, app);
        EXPECT_EQ(KavCOptionSet_add(options, &o), KAV_OK);
    }
}

// Plays the part of a program's main: build the object, init, then help, error or run. The caller
// gives the arguments without the program name.
DemoRun runDemo(std::vector<const char *> argv, bool unixStyle = true, int logLevel = 5) {
    DemoRun r;
    // Opened before the object exists and read after it is gone, so output from start and shutdown
    // is caught too.
    kavtest::CaptureFd out(1), err(2);
    KavCApplication_t *app = KavCApplication_create();
    if (app == nullptr) {
        ADD_FAILURE() << "no application object";
        return r;
    }
    KavCApplication_addSubsystem(app, KavCLoggingSubsystem_create());
    KavCApplication_setUnixOptions(app, unixStyle);
    KavCConfiguration_t *defaults = KavCConfigurationMap_create();
    KavCConfiguration_setString(defaults, "demo.host", "");
    KavCConfiguration_setString(defaults, "demo.port", "4790");
    KavCConfiguration_setString(defaults, "demo.level", "1");
    KavCConfiguration_setString(defaults, "demo.verbose", "false");
    KavCConfiguration_setInt(defaults, "logging.level", logLevel);
    // This layer sits below whatever the command line sets, so its values show only where no
    // option was given.
    EXPECT_EQ(KavCLayeredConfiguration_add(KavCApplication_config(app), defaults, 1000, false, false), KAV_OK);
    KavCApplication_setUsage(app, "[--host <addr>] [--port <n>] [files]");
    KavCApplication_setHeader(app, "demo 1.0 -- shows how options land in the configuration.");
    KavCApplication_setFooter(app, "Values given here win over the defaults.");
    // Must be set before init, which defines the options and parses the command line in one go.
    KavCApplication_setExtraDefineOptionsFn(app, defineDemoOptions, nullptr);
    KavCApplication_setMainFn(app, demoMain, &r);
    argv.insert(argv.begin(), "demo");
    const kav_c_status_t st = KavCApplication_init(app, static_cast<int>(argv.size()), const_cast<char **>(argv.data()));
    // The messages use this name and not the "demo" passed in argv[0]. It is copied now because
    // the object is destroyed below.
    r.name = KavCApplication_commandName(app);
    // Asked before the status is looked at, so a help request ends with 0 whatever init returned,
    // and main does not run.
    if (KavCApplication_isHelpRequested(app)) {
        r.exit = 0;
    } else if (st != KAV_OK) {
        // Chosen by this function and not by the library: a program that fails to init ends with
        // 78.
        r.exit = 78;
    } else {
        r.exit = KavCApplication_run(app);
    }
    KavCApplication_destroy(app);
    r.out = out.text();
    r.err = err.text();
    return r;
}

// The line that follows an option error; the expected texts append it to the actual message.
std::string runHint(const DemoRun &r) { return r.name + ": run with --help to see the available options\n"; }

TEST(KavCApplicationDemo, CommandLineLandsInTheLayeredConfiguration) {
    // "-p" takes the next word as its value. "--level" has an optional value and does not, so "-v"
    // stays an option. "--" ends the options, which makes "--fast" a plain argument and leaves the
    // mode unset.
    const DemoRun r = runDemo({"--host=box", "-p", "8080", "first", "--level", "-v", "second", "--", "--fast"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(r.mainCalled);
    EXPECT_EQ(r.args, (std::vector<std::string>{"first", "second", "--fast"}));
    EXPECT_EQ(r.settings.at("host"), "box");
    EXPECT_EQ(r.settings.at("port"), "8080");
    EXPECT_EQ(r.settings.at("level"), "");  // given without its optional value
    EXPECT_EQ(r.settings.at("verbose"), "true");
    EXPECT_EQ(r.settings.count("mode"), 0u);
    EXPECT_EQ(r.loggerLevel, 5);  // the logging subsystem read logging.level
    EXPECT_EQ(r.err, "");
}

TEST(KavCApplicationDemo, DefaultsShowWhereNothingWasGiven) {
    const DemoRun r = runDemo({});
    EXPECT_EQ(r.exit, 0);
    // Empty but present: the default is an empty string, not a missing key.
    EXPECT_EQ(r.settings.at("host"), "");
    EXPECT_EQ(r.settings.at("port"), "4790");
    EXPECT_EQ(r.settings.at("level"), "1");
    EXPECT_EQ(r.settings.at("verbose"), "false");
    EXPECT_TRUE(r.args.empty());
}

TEST(KavCApplicationDemo, PrefixesCaseAndValueForms) {
    // Long names may be shortened and ignore case, and a value may follow "=", ":" or a blank.
    const DemoRun r = runDemo({"--HO", "box2", "--po:99", "--lev=3", "--sl", "-vv"});
    // "-vv": the short name followed by another letter is an error for a flag.
    EXPECT_EQ(r.exit, 78);
    EXPECT_EQ(r.err, r.name + ": -vv: option is missing its required argument\n" + runHint(r));

    // "-lx" is the short name with its value attached. It overrides the 3 from "--lev=3".
    const DemoRun ok = runDemo({"--HO", "box2", "--po:99", "--lev=3", "--sl", "-lx"});
    EXPECT_EQ(ok.exit, 0);
    EXPECT_EQ(ok.settings.at("host"), "box2");
    EXPECT_EQ(ok.settings.at("port"), "99");
    EXPECT_EQ(ok.settings.at("level"), "x");  // the last one given wins
    EXPECT_EQ(ok.settings.at("mode"), "slow");
}

TEST(KavCApplicationDemo, ErrorsAreReportedAndEndTheProgram) {
    struct Case {
        const char *name;
        std::vector<const char *> argv;
        // A value missing at the end of the line is the case where no argument is named; the
        // message then has one part less.
        std::string argument;  // empty: the report names no argument
        const char *reason;
    };
    // "--ver" fits both verbose and version. "--hos=a" and "--ho=b" both resolve to host, so
    // duplicates are found by option and not by spelling. Where two options clash, the later one
    // is reported.
    const Case cases[] = {
        {"unknown option", {"--bogus"}, "--bogus", "unknown option"},
        {"ambiguous prefix", {"--ver"}, "--ver", "option is an ambiguous abbreviation of several options"},
        {"ambiguous prefix with a value", {"--ver=1"}, "--ver=1", "option is an ambiguous abbreviation of several options"},
        {"given twice by two prefixes", {"--hos=a", "--ho=b"}, "--ho=b",
         "option is empty, given twice, or conflicts with another"},
        {"two of one group", {"--fast", "--slow"}, "--slow", "option is empty, given twice, or conflicts with another"},
        {"given twice", {"--host=a", "--host=b"}, "--host=b", "option is empty, given twice, or conflicts with another"},
        {"value refused by the validator", {"--port=80x"}, "--port=80x", "malformed option"},
        {"value missing at the end", {"--host"}, "", "option is missing its required argument"},
        {"flag with a value", {"--version=2"}, "--version=2", "option is missing its required argument"},
        {"empty long name", {"--=x"}, "--=x", "option is empty, given twice, or conflicts with another"},
        {"empty short option", {"-"}, "", nullptr},  // a lone dash is an argument
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DemoRun r = runDemo(c.argv);
        // A null reason marks the one command line that must be accepted.
        if (c.reason == nullptr) {
            EXPECT_EQ(r.exit, 0);
            EXPECT_EQ(r.args, (std::vector<std::string>{"-"}));
            continue;
        }
        EXPECT_EQ(r.exit, 78);
        EXPECT_FALSE(r.mainCalled);
        const std::string line = c.argument.empty() ? r.name + ": " + c.reason + "\n"
                                                    : r.name + ": " + c.argument + ": " + c.reason + "\n";
        EXPECT_EQ(r.err, line + runHint(r));
    }
}

// Expected text, with %s for the program name. Each label is padded to 21 characters, two more
// than the longest (19), and the trailing blanks are part of the comparison. Options come in the
// order they were defined, with the built-in help last; a missing description leaves an indented
// blank line.
const char kHelp[] =
    "usage: %s [--host <addr>] [--port <n>] [files]\n"
    "demo 1.0 -- shows how options land in the configuration.\n"
    "\n"
    "-Haddr, --host=addr  \n"
    "            The box to reach.\n"
    "-pn, --port=n        \n"
    "            Its port.\n"
    "-l[n], --level[=n]   \n"
    "            How much to say; without a value, the most.\n"
    "-v, --verbose        \n"
    "            Say more.\n"
    "--version            \n"
    "            Print the version.\n"
    "--fast               \n"
    "            \n"
    "--slow               \n"
    "            \n"
    "-h, --help           \n"
    "            Display this help text and exit\n"
    "\n"
    "Values given here win over the defaults.\n";

// The formatter takes its column from the Windows-style labels, narrower
// than the Unix ones, so each description starts on a line of its own.
TEST(KavCApplicationDemo, HelpIsFormattedAndEndsWithZero) {
    // Parsing stops at --help, so the unknown option behind it goes unreported.
    const DemoRun r = runDemo({"--help", "--bogus"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_FALSE(r.mainCalled);
    char want[2048];
    std::snprintf(want, sizeof want, kHelp, r.name.c_str());
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");  // nothing after --help is looked at

    const DemoRun shortForm = runDemo({"-h"});
    EXPECT_EQ(shortForm.out, want);

    // An error before the help request ends the program first.
    const DemoRun first = runDemo({"--bogus", "--help"});
    EXPECT_EQ(first.exit, 78);
    EXPECT_EQ(first.out, "");
}

TEST(KavCApplicationDemo, WindowsStyleOptions) {
    // In this style "/" starts an option and "-v" is an ordinary argument. Shortened names,
    // ignored case and both ":" and "=" work as before.
    const DemoRun r = runDemo({"/host:box", "/PORT=7", "-v", "/lev"}, false);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.settings.at("host"), "box");
    EXPECT_EQ(r.settings.at("port"), "7");
    EXPECT_EQ(r.settings.at("level"), "");
    EXPECT_EQ(r.args, (std::vector<std::string>{"-v"}));
}

TEST(KavCApplicationDemo, MainFunctionResultIsTheExitCode) {
    // A host of "fail" makes demoMain return 3, and run must pass that on unchanged.
    const DemoRun r = runDemo({"--host", "fail"});
    EXPECT_EQ(r.exit, 3);
}

// ---------------------------------------------------------------------------
// Subsystems

struct Probe {
    // Must stay the first member: the functions below cast the subsystem pointer straight to a
    // Probe.
    KavCSubSystem_t base;
    const char *name;
    kav_c_status_t result;
    // Belongs to the test and must outlive the application object, whose shutdown may still write
    // to it.
    std::vector<std::string> *trace;
    bool requiredOption;
};
const char *probeName(KavCSubSystem_t *s) { return reinterpret_cast<Probe *>(s)->name; }
// Writes to the trace before answering, so a failing init is recorded too.
kav_c_status_t probeInit(KavCSubSystem_t *s, KavCApplication_t *) {
    Probe *p = reinterpret_cast<Probe *>(s);
    p->trace->push_back(std::string("init ") + p->name);
    return p->result;
}
void probeUninit(KavCSubSystem_t *s) {
    Probe *p = reinterpret_cast<Probe *>(s);
    p->trace->push_back(std::string("uninit ") + p->name);
}
// Adds two required options, one with argument and description and one with neither, so that both
// forms of the report line can be checked.
void probeOptions(KavCSubSystem_t *s, KavCOptionSet_t *options) {
    Probe *p = reinterpret_cast<Probe *>(s);
    if (!p->requiredOption) return;
    KavCOption_t o;
    KavCOption_create(&o, "token", nullptr);
    KavCOption_setRequired(KavCOption_setArgument(&o, "t", true), true);
    KavCOption_setDescription(&o, "The secret.");
    KavCOptionSet_add(options, &o);
    KavCOption_create(&o, "zone", nullptr);
    KavCOption_setRequired(&o, true);
    KavCOptionSet_add(options, &o);
}
const KavCSubSystem_vtbl_t kProbeVtbl = {probeName, probeInit, probeUninit, probeOptions};

// Makes a reference-counted probe whose callback deletes it. The tests pass it to the application
// and do not release it themselves. The name is kept as a pointer, so it must be a literal or live
// as long.
KavCSubSystem_t *makeProbe(const char *name, kav_c_status_t result, std::vector<std::string> *trace,
                           bool requiredOption = false) {
    Probe *p = new Probe{};
    p->name = name;
    p->result = result;
    p->trace = trace;
    p->requiredOption = requiredOption;
    EXPECT_EQ(KavCSubSystem_init(&p->base, &kProbeVtbl, [](KavCAtomicObject_t *a) { delete reinterpret_cast<Probe *>(a); }),
              KAV_OK);
    return &p->base;
}

struct LogCapture {
    std::vector<std::string> lines;
};
void captureLog(void *cls, int level, const char *message) {
    // Puts the level before the text, as in "7 Initializing subsystem: A", so one comparison
    // checks both.
    static_cast<LogCapture *>(cls)->lines.push_back(std::to_string(level) + " " + message);
}

TEST(KavCApplication, FailedSubsystemTakesTheOthersDownInReverse) {
    std::vector<std::string> trace;
    KavCApplication_t *app = KavCApplication_create();
    ASSERT_NE(app, nullptr);
    LogCapture log;
    KavCLogger_setCallback(KavCApplication_logger(app), captureLog, &log);
    // The start and stop messages are logged at level 7 and would be filtered out below it.
    KavCLogger_setLevel(KavCApplication_logger(app), 7);
    KavCApplication_addSubsystem(app, makeProbe("A", KAV_OK, &trace));
    KavCApplication_addSubsystem(app, makeProbe("B", KAV_OK, &trace));
    KavCApplication_addSubsystem(app, makeProbe("C", KAV_IO_ERR, &trace));
    KavCApplication_addSubsystem(app, makeProbe("D", KAV_OK, &trace));
    bool called = false;
    // The comma expression notes the call and then returns 0. The flag must stay false here.
    KavCApplication_setMainFn(
        app, [](KavCApplication_t *, int, char **, void *ud) { return *static_cast<bool *>(ud) = true, 0; }, &called);
    const char *argv[] = {"prog"};
    // Init succeeds although C is going to fail, because subsystems are started by run.
    ASSERT_EQ(KavCApplication_init(app, 1, const_cast<char **>(argv)), KAV_OK);
    EXPECT_EQ(KavCApplication_run(app), 78);
    EXPECT_FALSE(called);
    // C did not come up, so it is not taken down, and D is not started at all. Only A and B are
    // undone, the last one first.
    EXPECT_EQ(trace, (std::vector<std::string>{"init A", "init B", "init C", "uninit B", "uninit A"}));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"7 Initializing subsystem: A", "7 Initializing subsystem: B",
                                        "7 Initializing subsystem: C", "3 subsystem initialization failed: status 12",
                                        "7 Uninitializing subsystem: B", "7 Uninitializing subsystem: A"}));
    EXPECT_FALSE(app->initialized);
    // A failed subsystem stays registered and can still be found by name.
    EXPECT_EQ(KavCSubSystem_name(KavCApplication_getSubsystemByName(app, "C")), std::string("C"));
    EXPECT_EQ(KavCApplication_getSubsystemByName(app, "E"), nullptr);
    KavCApplication_destroy(app);
}

TEST(KavCApplication, RunBringsSubsystemsUpAndDownAroundMain) {
    std::vector<std::string> trace;
    KavCApplication_t *app = KavCApplication_create();
    KavCApplication_addSubsystem(app, makeProbe("A", KAV_OK, &trace));
    KavCApplication_addSubsystem(app, makeProbe("B", KAV_OK, &trace));
    // A lambda passed as a C function pointer cannot capture, so it reaches the trace through a
    // static pointer.
    static std::vector<std::string> *t;
    t = &trace;
    KavCApplication_setMainFn(
        app,
        [](KavCApplication_t *a, int, char **, void *) {
            // Shows that the object counts as initialized while main runs, not merely before or
            // after it.
            t->push_back(a->initialized ? "main (up)" : "main (down)");
            return 5;
        },
        nullptr);
    const char *argv[] = {"prog"};
    ASSERT_EQ(KavCApplication_init(app, 1, const_cast<char **>(argv)), KAV_OK);
    EXPECT_EQ(KavCApplication_run(app), 5);
    EXPECT_EQ(trace, (std::vector<std::string>{"init A", "init B", "main (up)", "uninit B", "uninit A"}));

    KavCSubSystem_t *a = KavCApplication_getSubsystemByName(app, "A");
    // Cleared so that only the calls made by reinitialize are compared: down first, then up again.
    trace.clear();
    EXPECT_EQ(KavCSubSystem_reinitialize(a, app), KAV_OK);
    EXPECT_EQ(trace, (std::vector<std::string>{"uninit A", "init A"}));
    KavCApplication_destroy(app);
}

TEST(KavCApplication, MissingRequiredOptionsAreListed) {
    std::vector<std::string> trace;
    kavtest::CaptureFd err(2);
    KavCApplication_t *app = KavCApplication_create();
    KavCApplication_setUnixOptions(app, true);
    KavCApplication_addSubsystem(app, makeProbe("S", KAV_OK, &trace, true));
    // --zone is given and --token is not. The report lists the required options as a whole, so
    // both appear in the expected text.
    const char *argv[] = {"prog", "--zone"};
    EXPECT_EQ(KavCApplication_init(app, 2, const_cast<char **>(argv)), KAV_NONEXIST_ERR);
    // Copied into a string before destroy, since the comparison comes after the object is gone.
    const std::string name = KavCApplication_commandName(app);
    KavCApplication_destroy(app);
    EXPECT_EQ(err.text(), name + ": a required option was not given\n" + name +
                              ":   required: --token  The secret.\n" + name + ":   required: --zone\n" + name +
                              ": run with --help to see the available options\n");
}

TEST(KavCApplication, OneObjectAtATime) {
    KavCApplication_t *app = KavCApplication_create();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(KavCApplication_instance(), app);
    // A second create returns null while the first object lives and leaves that one in place.
    // Destroy frees the slot, so a later create works again.
    EXPECT_EQ(KavCApplication_create(), nullptr);
    KavCApplication_destroy(app);
    EXPECT_EQ(KavCApplication_instance(), nullptr);
    app = KavCApplication_create();
    ASSERT_NE(app, nullptr);
    KavCApplication_destroy(app);
    KavCApplication_destroy(nullptr);
}

TEST(KavCApplication, NullAndBadArguments) {
    EXPECT_EQ(KavCApplication_init(nullptr, 1, nullptr), KAV_PARAM_ERR);
    // The same code as KavCApplication_exitCodeForStatus gives for KAV_PARAM_ERR.
    EXPECT_EQ(KavCApplication_run(nullptr), 70);
    EXPECT_EQ(KavCApplication_config(nullptr), nullptr);
    EXPECT_EQ(KavCApplication_commandName(nullptr), nullptr);
    EXPECT_FALSE(KavCApplication_isHelpRequested(nullptr));
    EXPECT_EQ(KavCApplication_addSubsystem(nullptr, nullptr), KAV_PARAM_ERR);
    KavCApplication_t *app = KavCApplication_create();
    const char *argv[] = {"prog"};
    EXPECT_EQ(KavCApplication_init(app, 0, const_cast<char **>(argv)), KAV_PARAM_ERR);
    EXPECT_EQ(KavCApplication_addSubsystem(app, nullptr), KAV_PARAM_ERR);
    KavCSubSystem_t s;
    // Lacks the init function, which a subsystem must have; the options entry may be null
    // elsewhere, but this gap alone is enough for a refusal.
    const KavCSubSystem_vtbl_t noInit = {probeName, nullptr, probeUninit, nullptr};
    EXPECT_EQ(KavCSubSystem_init(&s, &noInit, [](KavCAtomicObject_t *) {}), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSubSystem_initialize(nullptr, app), KAV_PARAM_ERR);
    KavCApplication_setLogger(app, nullptr);  // ignored
    EXPECT_NE(KavCApplication_logger(app), nullptr);
    // The new logger is not released here; the application takes it over.
    KavCApplication_setLogger(app, KavCLogger_init());
    KavCApplication_destroy(app);
}

TEST(KavCApplication, ProgramPathLandsInTheConfiguration) {
    KavCApplication_t *app = KavCApplication_create();
    // The path is taken from the system where it can tell, so the expected base name below is that
    // of the test program and not this text.
    const char *argv[] = {"ignored-when-the-system-knows"};
    ASSERT_EQ(KavCApplication_init(app, 1, const_cast<char **>(argv)), KAV_OK);
    KavCConfiguration_t *c = KavCApplication_config(app);
    char *path = nullptr, *name = nullptr, *base = nullptr, *dir = nullptr, *configDir = nullptr;
    ASSERT_EQ(KavCConfiguration_getString(c, "application.path", &path), KAV_OK);
    ASSERT_EQ(KavCConfiguration_getString(c, "application.name", &name), KAV_OK);
    ASSERT_EQ(KavCConfiguration_getString(c, "application.baseName", &base), KAV_OK);
    ASSERT_EQ(KavCConfiguration_getString(c, "application.dir", &dir), KAV_OK);
    ASSERT_EQ(KavCConfiguration_getString(c, "application.configDir", &configDir), KAV_OK);
    EXPECT_STREQ(base, "test_kavCCoreLib_application");
    EXPECT_STREQ(KavCApplication_commandName(app), base);
    // Takes the separator out of the path itself, so the check holds for "/" and "\" alike.
    EXPECT_EQ(std::string(path), std::string(dir) + path[std::strlen(dir)] + name);
    // Unless something else is set, the configuration directory is the program's own directory.
    EXPECT_STREQ(dir, configDir);
    for (char *p : {path, name, base, dir, configDir}) kav_mem_free(p);
    KavCApplication_destroy(app);
}

TEST(KavCApplication, PathParts) {
    struct Case {
        const char *path, *dir, *name, *base;
    };
    // The last separator of either kind splits off the name, and the last dot ends the base:
    // "a.b.c" gives "a.b". A dot at the start is no extension, so ".bashrc" stays whole. Without a
    // separator the directory is empty, and a path ending in one has an empty name.
    const Case cases[] = {
        {"C:\\tools\\dizureruz.exe", "C:\\tools", "dizureruz.exe", "dizureruz"},
        {"/usr/local/bin/a.b.c", "/usr/local/bin", "a.b.c", "a.b"},
        {"/home/u/.bashrc", "/home/u", ".bashrc", ".bashrc"},
        {"plain", "", "plain", "plain"},
        {"dir/", "dir", "", ""},
        {"mixed\\win/unix.tar.gz", "mixed\\win", "unix.tar.gz", "unix.tar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char *dir = nullptr, *name = nullptr, *base = nullptr;
        ASSERT_EQ(_kav_app_split_path(c.path, &dir, &name, &base), KAV_OK);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(base, c.base);
        kav_mem_free(dir);
        kav_mem_free(name);
        kav_mem_free(base);
    }
}

// Three groups: 70 for memory and parameter errors, 64 for what the user typed wrongly or left
// out, 78 for I/O and general errors. The failing subsystem above ends with 78 by this table, as
// its status is KAV_IO_ERR.
TEST(KavCApplication, ExitCodesForStatuses) {
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_OK), 0);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_MEM_ERR), 70);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_PARAM_ERR), 70);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_OPTION_ERR), 64);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_FORMAT_ERR), 64);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_NONEXIST_ERR), 64);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_IO_ERR), 78);
    EXPECT_EQ(KavCApplication_exitCodeForStatus(KAV_ERR), 78);
}

}  // namespace
