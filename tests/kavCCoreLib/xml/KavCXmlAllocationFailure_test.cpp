// Every allocation of a parse or a stringify may fail: the call then answers
// KAV_MEM_ERR and hands out nothing, and ASan sees no leak.
#include <gtest/gtest.h>

#include "KavTestSupport.h"
#include "kavCCoreLib/xml/KavCXml.h"

TEST(KavCXmlAllocationFailure, ParseAndStringifyGiveAllOrNothing) {
    kavtest::expectParseAndStringifyAllOrNothing<KavCXmlNode_t, KavCXml_parse, KavCXml_stringify, KavCXml_free>(
        "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\" b='two &amp; three'>"
        "<server host=\"example.org\" port=\"443\"/><name>viewer &lt;1&gt; &#233;</name>"
        "<list><i>1</i><i>2</i><i/></list></config>",
        false);
}
