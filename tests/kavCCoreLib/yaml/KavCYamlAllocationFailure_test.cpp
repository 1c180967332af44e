// Every allocation of a parse or a stringify may fail: the call then answers
// KAV_MEM_ERR and hands out nothing, and ASan sees no leak.
#include <gtest/gtest.h>

#include "KavTestSupport.h"
#include "kavCCoreLib/yaml/KavCYaml.h"

TEST(KavCYamlAllocationFailure, ParseAndStringifyGiveAllOrNothing) {
    kavtest::expectParseAndStringifyAllOrNothing<KavCYamlValue_t, KavCYaml_parse, KavCYaml_stringify, KavCYaml_free>(
        "# settings\nserver:\n  host: example.org\n  port: 443\n  tags: [a, b, \"c d\"]\nlist:\n  - 1\n  - two\n"
        "  - {k: v, n: null}\nquoted: 'it''s'\nescaped: \"line\\nnext \\u00e9\"\nempty: {}\n",
        true);
}
