/*
 * Feeds command lines to an option parser and compares what comes back. Tables of options become a
 * set through makeSet; run then passes arguments one by one to a processor and turns each outcome
 * into a short text, so a test can compare a whole command line with a list of strings. A
 * processor lives for one call of run, which is why options already used, or an argument still
 * awaited, do not carry over when a test uses the same set again. The later tests call the set,
 * option and validator functions directly and look at status codes, null input and ownership.
 */
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/option/KavCOption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A set built from a small table: name, short name, argument name (null for
// a flag), whether the argument is required, group.
struct OptionDef {
    const char *full;
    const char *shortName;
    const char *arg;
    // Read only when arg is non-null; the rows for flags carry false here without effect.
    bool argRequired;
    // Options that share a group exclude each other within one command line; null leaves the
    // option ungrouped.
    const char *group;
    bool repeatable;
    bool required;
};

// The caller owns the returned set and destroys it. The checks inside are EXPECT and not ASSERT
// because a fatal GoogleTest assertion needs a function returning void.
KavCOptionSet_t *makeSet(std::initializer_list<OptionDef> defs) {
    KavCOptionSet_t *set = KavCOptionSet_create();
    for (const OptionDef &s : defs) {
        KavCOption_t o;
        EXPECT_EQ(KavCOption_create(&o, s.full, s.shortName), KAV_OK);
        if (s.arg != nullptr) KavCOption_setArgument(&o, s.arg, s.argRequired);
        KavCOption_setGroup(&o, s.group);
        KavCOption_setRepeatable(&o, s.repeatable);
        KavCOption_setRequired(&o, s.required);
        // A successful add empties the local option, so the loop has nothing to deinit before the
        // next row reuses the name.
        EXPECT_EQ(KavCOptionSet_add(set, &o), KAV_OK) << s.full;
        EXPECT_EQ(o.fullName, nullptr);  // moved into the set
    }
    return set;
}

// Runs a command line through a processor; each result is "name=value",
// "plain:arg", "wait" (no name) or "status N".
std::vector<std::string> run(KavCOptionSet_t *set, std::initializer_list<const char *> args, bool unixStyle = true,
                             kav_c_status_t *required = nullptr) {
    // State is per processor: a fresh one lets a non-repeatable option such as port be named again
    // in the next call on the same set.
    KavCOptionProcessor_t *p = KavCOptionProcessor_create(set);
    KavCOptionProcessor_setUnixStyle(p, unixStyle);
    std::vector<std::string> out;
    for (const char *a : args) {
        // Reset for each argument, so an output that is not filled reads as null and not as the
        // text freed in the round before.
        char *name = nullptr, *value = nullptr;
        kav_c_status_t st = KAV_OK;
        // The order of the tests matters. A false return means the argument is no option, whatever
        // the outputs hold; next a bad status wins over the name; only a good status without a
        // name counts as "wait".
        if (!KavCOptionProcessor_process(p, a, &name, &value, &st)) {
            out.push_back(std::string("plain:") + a);
        } else if (st != KAV_OK) {
            out.push_back("status " + std::to_string(st));
        } else if (name == nullptr) {
            out.push_back("wait");
        } else {
            // A null value prints as "<null>", so it stays distinct from an empty one: a flag
            // gives "flag=".
            out.push_back(std::string(name) + "=" + (value ? value : "<null>"));
        }
        kav_mem_free(name);
        kav_mem_free(value);
    }
    // Asked after the last argument and before the processor goes, since the answer depends on
    // which options it has seen.
    if (required != nullptr) *required = KavCOptionProcessor_checkRequired(p);
    KavCOptionProcessor_destroy(p);
    return out;
}

using V = std::vector<std::string>;

TEST(KavCOption, PrefixesSelectAndAmbiguityIsRefused) {
    KavCOptionSet_t *set = makeSet({{"port", "p", "n", true, nullptr, false, false},
                                    {"portal", nullptr, nullptr, false, nullptr, false, false},
                                    {"verbose", "v", nullptr, false, nullptr, false, false}});
    EXPECT_EQ(run(set, {"--port=1"}), V{"port=1"});        // written out: the shorter one
    // "por" begins both "port" and "portal" and equals neither, so it is refused, while "porta" in
    // the next case is left with "portal" alone.
    EXPECT_EQ(run(set, {"--por=1"}), V{"status 7"});       // both start so
    EXPECT_EQ(run(set, {"--porta"}), V{"portal="});        // unambiguous prefix
    EXPECT_EQ(run(set, {"--VERB"}), V{"verbose="});        // case does not matter
    EXPECT_EQ(run(set, {"--PORT=Value"}), V{"port=Value"});
    EXPECT_EQ(run(set, {"-P5"}), V{"status 10"});          // short names keep their case
    // What follows the short name in the same argument is the value: "p" selects the option and
    // "5" remains.
    EXPECT_EQ(run(set, {"-p5"}), V{"port=5"});
    EXPECT_EQ(run(set, {"--nope"}), V{"status 10"});
    EXPECT_EQ(run(set, {"--"}), V{"wait"});
    KavCOptionSet_destroy(set);
}

// A name written out in full selects its option whatever separator follows,
// also when a longer option starts with it; a repetition and an ambiguous
// abbreviation both refuse the argument.
TEST(KavCOption, SeparatorsAfterANameThatPrefixesAnother) {
    KavCOptionSet_t *set = makeSet({{"host", "H", "addr", true, nullptr, false, false},
                                    {"hostkey", nullptr, "hex", true, nullptr, false, false}});
    // The part before ':' or '=' is what gets matched. "hostk" fits only hostkey, "hos" and "h"
    // fit both names, and "hostkeys" is longer than either name, so nothing begins with it and the
    // status is 10 instead of 7.
    const struct { const char *arg; const char *out; } cases[] = {
        {"--host:y", "host=y"},       {"--host=y", "host=y"},     {"--HOST:y", "host=y"},
        {"/host:y", "host=y"},        {"--hostkey:k", "hostkey=k"}, {"--hostk=k", "hostkey=k"},
        {"--hos:y", "status 7"},      {"--h=y", "status 7"},      {"--hostkeys=k", "status 10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        const bool windows = c.arg[0] == '/';
        // The rows with a slash need the Windows style, so the first character picks it. Each row
        // has its own processor, otherwise the second "host" would already count as a repetition.
        EXPECT_EQ(run(set, {c.arg}, !windows), V{c.out});
    }
    // The parentheses around V{...} are needed because the preprocessor would take the comma
    // inside the braces as separating macro arguments.
    EXPECT_EQ(run(set, {"--host:a", "--host=b"}), (V{"host=a", "status 7"}));
    KavCOptionSet_destroy(set);
}

TEST(KavCOption, ValuesAttachedOrInTheNextArgument) {
    // All three are repeatable so that one command line can try several spellings of the same
    // option.
    KavCOptionSet_t *set = makeSet({{"host", "H", "addr", true, nullptr, true, false},
                                    {"level", "l", "n", false, nullptr, true, false},
                                    {"flag", "f", nullptr, false, nullptr, true, false}});
    // "--host" alone waits and "box" completes it. "--host=a=b" is split at the first '=' only,
    // leaving "a=b". After the bare "-H" the next argument is the value even though "-e" looks
    // like an option.
    EXPECT_EQ(run(set, {"--host", "box", "--host=a=b", "--host:c", "-Hd", "-H", "-e"}),
              (V{"wait", "host=box", "host=a=b", "host=c", "host=d", "wait", "host=-e"}));
    // Optional argument: none, or after ':' or '='.
    EXPECT_EQ(run(set, {"--level", "--level:3", "--level=4", "-l", "-l7"}),
              (V{"level=", "level=3", "level=4", "level=", "level=7"}));
    // A flag with a value, or a flag's short name followed by a letter: 9.
    EXPECT_EQ(run(set, {"--flag=1"}), V{"status 9"});
    EXPECT_EQ(run(set, {"--flag:1"}), V{"status 9"});
    EXPECT_EQ(run(set, {"-fx"}), V{"status 9"});
    // A value option as the last argument leaves checkRequired at 9.
    kav_c_status_t req = KAV_OK;
    // The command line ends while host still waits for its value, and only checkRequired can
    // report that.
    EXPECT_EQ(run(set, {"--host"}, true, &req), V{"wait"});
    EXPECT_EQ(req, KAV_FORMAT_ERR);
    KavCOptionSet_destroy(set);
}

TEST(KavCOption, TwoDashesEndTheOptions) {
    KavCOptionSet_t *set = makeSet({{"flag", "f", nullptr, false, nullptr, false, false}});
    // A lone "-" is an ordinary argument. "--" shows as "wait" because it is accepted without a
    // name, yet it claims no value: "--flag" and "-f" after it come out plain.
    EXPECT_EQ(run(set, {"a", "-", "--", "--flag", "-f"}), (V{"plain:a", "plain:-", "wait", "plain:--flag", "plain:-f"}));
    KavCOptionSet_destroy(set);
}

TEST(KavCOption, RepeatsGroupsAndRequiredOptions) {
    KavCOptionSet_t *set = makeSet({{"once", "o", nullptr, false, nullptr, false, false},
                                    {"many", "m", nullptr, false, nullptr, true, false},
                                    {"fast", nullptr, nullptr, false, "speed", false, false},
                                    {"slow", nullptr, nullptr, false, "speed", false, false},
                                    {"must", nullptr, "x", true, nullptr, false, true}});
    // Long and short spellings count as the same option, so "-o" repeats "--once".
    EXPECT_EQ(run(set, {"--once", "-o"}), (V{"once=", "status 7"}));
    EXPECT_EQ(run(set, {"-m", "--many", "-m"}), (V{"many=", "many=", "many="}));
    // Neither option is repeated here; the second is refused because "speed" was already taken by
    // the first.
    EXPECT_EQ(run(set, {"--fast", "--slow"}), (V{"fast=", "status 7"}));
    kav_c_status_t req = KAV_OK;
    // Only the status matters here, so the returned texts are dropped. "must" was not given, which
    // makes the required check fail.
    run(set, {"--fast"}, true, &req);
    EXPECT_EQ(req, KAV_NONEXIST_ERR);
    run(set, {"--must=1"}, true, &req);
    EXPECT_EQ(req, KAV_OK);
    EXPECT_EQ(KavCOptionProcessor_checkRequired(nullptr), KAV_PARAM_ERR);
    KavCOptionSet_destroy(set);
}

TEST(KavCOption, WindowsStyle) {
    KavCOptionSet_t *set = makeSet({{"output", "o", "file", true, nullptr, false, false},
                                    {"quiet", "q", nullptr, false, nullptr, false, false}});
    // With the slash style a dash no longer introduces an option, so "-q" is plain. "/Q" finds
    // quiet in spite of the capital, and a lone "/" is an error, unlike a lone "-" in the other
    // style.
    EXPECT_EQ(run(set, {"/output:x.txt", "/Q", "-q", "plain", "/"}, false),
              (V{"output=x.txt", "quiet=", "plain:-q", "plain:plain", "status 7"}));
    EXPECT_EQ(run(set, {"/out", "file.txt"}, false), (V{"wait", "output=file.txt"}));
    KavCOptionSet_destroy(set);
}

// Hostile spellings: an empty name before the separator names no option, even
// when a single option would match every prefix.
TEST(KavCOption, EmptyNamesAreRefused) {
    KavCOptionSet_t *set = makeSet({{"output", "o", "file", true, nullptr, false, false}});
    // "-=x" is looked up as a short name and fails like any unknown one, hence 10 and not 7. The
    // last argument still succeeds, so the refusals before it did not use up the option.
    EXPECT_EQ(run(set, {"--=x", "--:x", "--=", "-=x", "--output=y"}),
              (V{"status 7", "status 7", "status 7", "status 10", "output=y"}));
    EXPECT_EQ(run(set, {"/=x", "/:x", "/output:y"}, false), (V{"status 7", "status 7", "output=y"}));
    // A value that waits for the next argument takes it whole, whatever it looks like.
    EXPECT_EQ(run(set, {"--output", "--=x"}), (V{"wait", "output=--=x"}));
    const std::string longName(100000, 'n');
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer stays valid throughout run.
    EXPECT_EQ(run(set, {("--" + longName + "=v").c_str()}), V{"status 10"});
    KavCOptionSet_destroy(set);
}

TEST(KavCOption, SetRefusesDuplicatesIgnoringCase) {
    KavCOptionSet_t *set = makeSet({{"port", "p", "n", true, nullptr, false, false}});
    KavCOption_t o;
    KavCOption_create(&o, "port", nullptr);
    EXPECT_EQ(KavCOptionSet_add(set, &o), KAV_OPTION_ERR);
    EXPECT_STREQ(o.fullName, "port");  // still the caller's
    // After a refusal the option still belongs to the test, so it is released before the next
    // create overwrites the same variable.
    KavCOption_deinit(&o);
    // Differing only in case it could never be chosen: refused as well.
    KavCOption_create(&o, "PORT", nullptr);
    EXPECT_EQ(KavCOptionSet_add(set, &o), KAV_OPTION_ERR);
    KavCOption_deinit(&o);
    KavCOption_create(&o, "", nullptr);
    // An empty name is caught when the option is added, not when it is created.
    EXPECT_EQ(KavCOptionSet_add(set, &o), KAV_PARAM_ERR);
    KavCOption_deinit(&o);
    EXPECT_EQ(KavCOptionSet_add(set, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCOptionSet_count(set), 1);
    // The refused options left the count at 1, so index 1 is just past the end.
    EXPECT_EQ(KavCOptionSet_at(set, 1), nullptr);
    EXPECT_EQ(KavCOptionSet_at(set, -1), nullptr);
    KavCOptionSet_destroy(set);
}

TEST(KavCOption, LookupAndMatching) {
    KavCOptionSet_t *set = makeSet({{"alpha", "a", nullptr, false, nullptr, false, false},
                                    {"alphabet", "ab", nullptr, false, nullptr, false, false}});
    kav_c_status_t st = KAV_OK;
    EXPECT_STREQ(KavCOption_fullName(KavCOptionSet_getOption(set, "alphabet", false, &st)), "alphabet");
    EXPECT_STREQ(KavCOption_fullName(KavCOptionSet_getOption(set, "alpha", false, &st)), "alpha");
    // "alph" begins both names without equalling one. "alpha" above also begins both, but the
    // exact match decides.
    EXPECT_EQ(KavCOptionSet_getOption(set, "alph", false, &st), nullptr);
    EXPECT_EQ(st, KAV_OPTION_ERR);
    EXPECT_EQ(KavCOptionSet_getOption(set, "ab", true, &st), nullptr);  // starts with both "a" and "ab"
    EXPECT_EQ(st, KAV_OPTION_ERR);
    EXPECT_EQ(KavCOptionSet_getOption(set, "x", true, &st), nullptr);
    EXPECT_EQ(st, KAV_NONEXIST_ERR);
    EXPECT_EQ(KavCOptionSet_getOption(nullptr, "x", true, &st), nullptr);
    EXPECT_EQ(st, KAV_PARAM_ERR);
    EXPECT_TRUE(KavCOptionSet_hasOption(set, "ALPHA", false));
    EXPECT_FALSE(KavCOptionSet_hasOption(set, "alp", false));
    // Agrees with getOption above: "ab" is ambiguous among the short names although one of them is
    // spelled exactly so.
    EXPECT_FALSE(KavCOptionSet_hasOption(set, "ab", true));

    const KavCOption_t *a = KavCOptionSet_at(set, 0);
    // An empty text is a prefix of every name, so this function alone would let "--=x" select an
    // option; EmptyNamesAreRefused covers that case.
    EXPECT_TRUE(KavCOption_matchesPartial(a, ""));
    // Only "AL" is compared, without regard to case; the separator and the value are cut off
    // first.
    EXPECT_TRUE(KavCOption_matchesPartial(a, "AL=3"));
    EXPECT_FALSE(KavCOption_matchesFull(a, "al"));
    EXPECT_TRUE(KavCOption_matchesFull(a, "Alpha:x"));
    EXPECT_FALSE(KavCOption_matchesShort(a, ""));
    char *v = nullptr;
    EXPECT_EQ(KavCOption_process(a, "zzz", &v), KAV_NONEXIST_ERR);
    EXPECT_EQ(KavCOption_process(nullptr, "a", &v), KAV_PARAM_ERR);
    KavCOptionSet_destroy(set);
}

// A validator with extra data behind it. The base must remain the first member, because the
// destroy callback receives the base's address and casts it back to Counter.
struct Counter {
    KavCValidator_t base;
    // Points outside the object, so the count can still be read after the object has been deleted.
    int *destroyed;
};
// Stops at the first character that is no digit: in "8o" the '8' passes and the 'o' fails. An
// empty text passes because the loop never runs; value must not be null.
kav_c_status_t digitsOnly(KavCValidator_t *, const KavCOption_t *, const char *value) {
    for (const char *p = value; *p; ++p) {
        if (*p < '0' || *p > '9') return KAV_FORMAT_ERR;
    }
    return KAV_OK;
}

TEST(KavCOption, RecordsValidatorsAndBindings) {
    // Static so that the lambda below can reach it without a capture; a lambda with captures would
    // not convert to the plain function pointer that init takes.
    static int destroyed;
    destroyed = 0;  // a repeated run starts afresh
    Counter *c = new Counter{};
    c->destroyed = &destroyed;
    ASSERT_EQ(KavCValidator_init(&c->base, digitsOnly,
                                 [](KavCAtomicObject_t *a) {
                                     ++destroyed;
                                     delete reinterpret_cast<Counter *>(a);
                                 }),
              KAV_OK);
    EXPECT_EQ(KavCValidator_init(nullptr, digitsOnly, nullptr), KAV_PARAM_ERR);
    KavCOption_t o;
    KavCOption_create(&o, "port", "p");
    KavCConfiguration_t *cfg = KavCConfigurationMap_create();
    // The setters return the option, so the calls nest and run from the inside out: validator,
    // argument, description.
    KavCOption_setDescription(KavCOption_setArgument(KavCOption_setValidator(&o, &c->base), "n", true), "The port");
    KavCOption_setBinding(&o, "net.port", cfg);
    KavCConfiguration_release(cfg);  // the option holds its own reference
    EXPECT_STREQ(KavCOption_description(&o), "The port");
    EXPECT_STREQ(KavCOption_argumentName(&o), "n");
    EXPECT_TRUE(KavCOption_argumentRequired(&o));
    EXPECT_TRUE(KavCOption_takesArgument(&o));
    EXPECT_STREQ(KavCOption_binding(&o), "net.port");
    EXPECT_EQ(KavCOption_config(&o), cfg);
    EXPECT_EQ(KavCValidator_validate(KavCOption_validator(&o), &o, "80"), KAV_OK);
    EXPECT_EQ(KavCValidator_validate(KavCOption_validator(&o), &o, "8o"), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCValidator_validate(nullptr, &o, "8"), KAV_PARAM_ERR);
    KavCOption_setNoArgument(&o);
    EXPECT_FALSE(KavCOption_takesArgument(&o));
    KavCOption_setArgument(&o, "", true);
    EXPECT_FALSE(KavCOption_takesArgument(&o));  // an empty name means no argument
    KavCOption_deinit(&o);
    // The test never releases the validator itself, so the option took over its only reference,
    // and deinit must run the callback exactly once.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(o.fullName, nullptr);
    EXPECT_EQ(KavCOption_fullName(nullptr), nullptr);
    EXPECT_FALSE(KavCOption_required(nullptr));
    // Null goes through the setter as null, so a nested chain of calls does not crash on it.
    EXPECT_EQ(KavCOption_setDescription(nullptr, "x"), nullptr);
}

}  // namespace
