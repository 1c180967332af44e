// Parses any bytes as YAML; whatever parses must write out and read back as
// the same tree in block and flow form (infinities read back as the strings
// they are written as, and are compared as such).
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/yaml/KavCYaml.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Flattens a value tree into one string, with a distinct mark for each type, so that two trees can
// be compared as text. The parsed input supplies the expected string once, and each written form
// is parsed and flattened against it. Sequence and mapping order both count.
void dump(const KavCYamlValue_t *v, std::string *out) {
    switch (KavCYaml_getType(v)) {
        case KAV_YAML_NULL: *out += '~'; break;
        case KAV_YAML_BOOL: *out += KavCYaml_getBool(v) ? 'T' : 'F'; break;
        case KAV_YAML_NUMBER: {
            const double d = KavCYaml_getNumber(v);
            if (std::isinf(d)) {
                *out += d < 0 ? "S4-inf" : "S3inf";
                break;
            }
            char buf[40];
            // Seventeen significant digits tell any two finite doubles apart, and negative zero
            // prints as #-0. The longest finite result takes 26 bytes with the mark and NUL, so it
            // fits.
            std::snprintf(buf, sizeof buf, "#%.17g", d);
            *out += buf;
            break;
        }
        case KAV_YAML_STRING: {
            // The length keeps contents from imitating structure: strings "a" and "b" in a
            // sequence give [S1aS1b], while the single string "aS1b" gives [S4aS1b].
            const char *s = KavCYaml_getString(v);
            *out += "S" + std::to_string(std::strlen(s)) + s;
            break;
        }
        case KAV_YAML_SEQUENCE:
            *out += '[';
            for (size_t i = 0; i < KavCYaml_getSequenceSize(v); ++i) dump(KavCYaml_getSequenceItem(v, i), out);
            *out += ']';
            break;
        case KAV_YAML_MAPPING:
            *out += '{';
            for (size_t i = 0; i < KavCYaml_getMappingSize(v); ++i) {
                // Keys carry their own mark, so a key cannot be mistaken for a string value.
                const char *k = KavCYaml_getMappingKey(v, i);
                *out += "K" + std::to_string(std::strlen(k)) + k;
                dump(KavCYaml_getMappingValueAt(v, i), out);
            }
            *out += '}';
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KavCYamlValue_t *root = nullptr;
    char err[128];
    if (KavCYaml_parse(reinterpret_cast<const char *>(data), size, &root, err, sizeof err) != KAV_OK) return 0;
    std::string want;
    dump(root, &want);
    for (bool flow : {false, true}) {
        char *text = nullptr;
        if (KavCYaml_stringify(root, flow, &text) != KAV_OK) abort();
        KavCYamlValue_t *back = nullptr;
        if (KavCYaml_parse(text, std::strlen(text), &back, err, sizeof err) != KAV_OK) {
            // The written text is printed before aborting because it is derived from the tree and
            // may differ from the input.
            std::fprintf(stderr, "written text does not parse: %s\n%s\n", err, text);
            abort();
        }
        std::string got;
        dump(back, &got);
        if (got != want) {
            std::fprintf(stderr, "round trip differs:\n%s\n", text);
            abort();
        }
        // Each pass owns its tree and text, while root is kept for the next form.
        KavCYaml_free(back);
        kav_mem_free(text);
    }
    KavCYaml_free(root);
    return 0;
}
