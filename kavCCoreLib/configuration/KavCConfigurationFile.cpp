// kavCCoreLib/configuration/KavCConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"

#include "kavCCoreLib/application/KavCApplication.h"
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/util/KavCDoubleText_internal.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Picks a configuration reader by file extension and gives the readers shared helpers for reading
// text, wording errors, printing numbers and writing back. A load goes from the extension table to
// one create call, which receives the caller's error buffer. The logging variant wraps that path,
// and the application loader wraps the logging variant and adds the resulting store as a layer. No
// state is kept between calls; buffers and store references pass from hand to hand.
enum class Format { Ini, Properties, Xml, Json, Yaml, Unknown };

Format formatOf(const char *path) {
    // The last dot of the whole path decides, so "app.ini.bak" is looked up as ".bak" and
    // "conf.d/settings" as ".d/settings"; neither is in the table.
    const char *dot = std::strrchr(path, '.');
    if (dot == nullptr) return Format::Unknown;
    struct Ext {
        const char *ext;
        Format format;
    };
    static const Ext kExts[] = {{".ini", Format::Ini},   {".properties", Format::Properties},
                                {".xml", Format::Xml},   {".json", Format::Json},
                                {".yaml", Format::Yaml}, {".yml", Format::Yaml}};
    for (const Ext &e : kExts) {
        if (KavCString_caseEquals(dot, e.ext)) return e.format;
    }
    return Format::Unknown;
}

}  // namespace

kav_c_status_t KavCConfiguration_loadFileEx(const char *path, KavCConfiguration_t **out_config, char *errbuf,
                                            size_t errbufSize) {
    KAV_CHECK_PARAM(path != nullptr);
    KAV_CHECK_PARAM(out_config != nullptr);
    // Cleared before dispatch, so a failure that writes no message leaves an empty string rather
    // than old text.
    if (errbuf != nullptr && errbufSize != 0) errbuf[0] = '\0';
    switch (formatOf(path)) {
        case Format::Ini: return kavConfigFile_createIni(path, out_config, errbuf, errbufSize);
        case Format::Properties: return kavConfigFile_createProperties(path, nullptr, out_config, errbuf, errbufSize);
        case Format::Xml: return kavConfigFile_createXml(path, out_config, errbuf, errbufSize);
        case Format::Json: return kavConfigFile_createJson(path, out_config, errbuf, errbufSize);
        case Format::Yaml: return kavConfigFile_createYaml(path, out_config, errbuf, errbufSize);
        case Format::Unknown: break;
    }
    kavConfigFile_message(errbuf, errbufSize, "the file name has no known extension");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCConfiguration_loadFile(const char *path, KavCConfiguration_t **out_config) {
    char why[256];
    const kav_c_status_t st = KavCConfiguration_loadFileEx(path, out_config, why, sizeof why);
    // Only a format error is logged. An unknown extension, which gives KAV_UNSUPPORTED, reaches
    // the caller through the status alone.
    if (st == KAV_FORMAT_ERR) KavCLog(1, "Configuration file: %s: %s\n", path, why);
    return st;
}

// On success the caller takes over the buffer; on failure both out-values stay untouched.
kav_c_status_t kavConfigFile_read(const char *path, char **out_text, size_t *out_len, char *errbuf,
                                  size_t errbufSize) {
    if (path == nullptr) return KAV_PARAM_ERR;
    void *buf = nullptr;
    int32_t len = 0;
    const auto st = static_cast<kav_c_status_t>(KavCFileStream_readFile(path, &buf, &len));
    if (st != KAV_OK) {
        kavConfigFile_message(errbuf, errbufSize, "the file cannot be read");
        // Out of memory keeps its own status; every other read failure becomes KAV_IO_OPEN_ERR.
        return st == KAV_MEM_ERR ? st : static_cast<kav_c_status_t>(KAV_IO_OPEN_ERR);
    }
    *out_text = static_cast<char *>(buf);
    *out_len = len > 0 ? static_cast<size_t>(len) : 0;
    return KAV_OK;
}

void kavConfigFile_message(char *errbuf, size_t errbufSize, const char *msg) {
    if (errbuf != nullptr && errbufSize != 0) kav_snprintf(errbuf, errbufSize, "%s", msg);
}

void kavConfigFile_repeatedKeyMessage(char *errbuf, size_t errbufSize, const char *key) {
    // A null key is reported as lack of memory, not as a repeated key.
    if (key == nullptr) {
        kavConfigFile_message(errbuf, errbufSize, "out of memory");
        return;
    }
    // The fixed words take 25 bytes and the key at most 255, so 281 with the terminator fit.
    char msg[320];
    kav_snprintf(msg, sizeof msg, "the key '%.255s' is given twice", key);
    kavConfigFile_message(errbuf, errbufSize, msg);
}

// Whole numbers within int64 print without a fraction, so 3.0 becomes "3", while 0.5 goes to the
// exact formatter. The upper bound is strict because 2^63 itself does not fit. NaN fails both
// comparisons and drops through to its own test.
void kavConfigFile_numberText(double value, char *buf, size_t size) {
    // Range check first: converting a double outside int64 is undefined.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 &&
        static_cast<double>(static_cast<long long>(value)) == value) {
        kav_snprintf(buf, size, "%lld", static_cast<long long>(value));
        return;
    }
    if (std::isnan(value)) {
        kav_snprintf(buf, size, "nan");
        return;
    }
    if (std::isinf(value)) {
        kav_snprintf(buf, size, value < 0 ? "-inf" : "inf");
        return;
    }
    kav_double_format_exact(value, buf, size);
}

// Takes ownership of text, which must not be null, and frees it whether or not the write succeeds.
kav_c_status_t kavConfigFile_writeDurable(const char *path, char *text) {
    const size_t len = std::strlen(text);
    // This status stands when the length exceeds INT32_MAX and the write is skipped, since the
    // cast would not preserve it.
    kav_c_status_t st = KAV_MEM_OVERRUN_ERR;
    if (len <= static_cast<size_t>(INT32_MAX)) {
        st = static_cast<kav_c_status_t>(KavCFileStream_writeFileDurable(path, text, static_cast<int32_t>(len)));
    }
    kav_mem_free(text);
    return st;
}

kav_c_status_t KavCApplication_loadConfigurationFile(KavCApplication_t *app, const char *path, int priority) {
    KAV_CHECK_PARAM(app != nullptr && path != nullptr);
    KavCConfiguration_t *config = nullptr;
    kav_c_status_t st = KavCConfiguration_loadFile(path, &config);
    if (st != KAV_OK) return st;
    // Added as not writeable, so sets pass this layer by. With shared false, our reference moves
    // to the layered store on success; on failure it is still ours, hence the release below.
    st = KavCLayeredConfiguration_add(KavCApplication_config(app), config, priority, false, false);
    if (st != KAV_OK) KavCConfiguration_release(config);
    return st;
}
