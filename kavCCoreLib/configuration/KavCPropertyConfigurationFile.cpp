// kavCCoreLib/configuration/KavCPropertyConfigurationFile.cpp
#include "kavCCoreLib/configuration/KavCConfigurationFile_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/collection/KavCHashMap.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cctype>
#include <cstring>

// Keys and values are escaped alike, so that whatever a store holds comes
// back from its file: a backslash escapes the byte after it (n, r and t stand
// for the control characters), separators inside a key are escaped, and
// white space at either end and a leading comment or quote character are
// escaped so that trimming and comment and quote handling leave them alone.

namespace {

// Reads key=value text into a map store and writes such a store back as text. On reading, each
// line is trimmed, split at its first unescaped separator, stripped of quotes if asked, and only
// then unescaped and set in the store. That order matters, because the backslashes must still be
// there to show which spaces, separators and quotes are data. Saving visits the map under the
// store's mutex, escapes each pair into a string builder and writes the finished text after
// unlocking.
bool propIsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether s[i] is preceded by an odd number of backslashes.
bool propEscaped(const char *s, size_t i) {
    // Backslashes pair up from the left, so an even run consists of escaped backslashes and
    // protects nothing. A space after one backslash is kept, a space after two is trimmed.
    size_t n = 0;
    while (n < i && s[i - 1 - n] == '\\') ++n;
    return (n & 1) != 0;
}

// Drops trailing white space that no backslash protects.
size_t propTrimEnd(const char *s, size_t len) {
    while (len > 0 && propIsSpace(s[len - 1]) && !propEscaped(s, len - 1)) --len;
    return len;
}

// No escape check is needed at this end: a protected leading space has its backslash in front, and
// that already stops the loop.
size_t propTrimStart(const char *s, size_t len) {
    size_t i = 0;
    while (i < len && propIsSpace(s[i])) ++i;
    return i;
}

// A new string of raw[0..len) with the escapes resolved.
char *propUnescape(const char *raw, size_t len) {
    // Resolving escapes never lengthens the text, so the raw length plus the NUL is enough.
    char *out = static_cast<char *>(kav_mem_alloc(len + 1));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = raw[i];
        // A backslash that is the last byte has nothing to escape and is kept as it is. An escaped
        // byte other than n, r or t stands for itself.
        if (c == '\\' && i + 1 < len) {
            c = raw[++i];
            if (c == 'n') c = '\n';
            else if (c == 'r') c = '\r';
            else if (c == 't') c = '\t';
        }
        out[o++] = c;
    }
    out[o] = '\0';
    return out;
}

// Reads one trimmed, non-comment line into the store; false on a store failure.
bool propLine(KavCConfiguration_t *store, const char *line, size_t len,
              const KavCPropertyConfigurationFileOptions_t *options) {
    // A backslash is stepped over together with the byte it escapes. In a\=b=c the scan visits 0,
    // 1, 3 and 4 and stops at the second equals sign, giving key "a=b" and value "c". A final
    // backslash can carry sep one past len, hence the >= in the test below.
    size_t sep = 0;
    while (sep < len && line[sep] != '=' && line[sep] != ':') sep += line[sep] == '\\' ? 2 : 1;
    if (sep >= len) return true;  // no separator: not a property
    const size_t keyLen = propTrimEnd(line, sep);
    const char *value = line + sep + 1;
    size_t valueLen = len - sep - 1;
    const size_t lead = propTrimStart(value, valueLen);
    value += lead;
    valueLen -= lead;
    // Quotes are removed from the raw text, so a value saved with an escaped opening quote starts
    // with a backslash and is not taken for a quoted one.
    if (options != nullptr && options->strip_value_quotes) {
        KavCString_dequoteBounded(value, valueLen, options->quote_char, &value, &valueLen);
    }
    char *key = propUnescape(line, keyLen);
    char *val = propUnescape(value, valueLen);
    auto guard = kav::scope_exit([&] {
        kav_mem_free(key);
        kav_mem_free(val);
    });
    if (key == nullptr || val == nullptr) return false;
    return KavCConfiguration_setString(store, key, val) == KAV_OK;
}

}  // namespace

bool kavConfigFile_parseProperties(KavCConfiguration_t *store, const char *text, size_t len,
                                   const KavCPropertyConfigurationFileOptions_t *options) {
    size_t offset = 0;
    const char *line = nullptr;
    size_t lineLen = 0;
    while (KavCString_nextLine(text, len, &offset, &line, &lineLen)) {
        const void *cr = std::memchr(line, '\r', lineLen);
        // No data is lost from saved files here, because the writer turns a carriage return into a
        // backslash and r.
        if (cr != nullptr) lineLen = static_cast<size_t>(static_cast<const char *>(cr) - line);
        const size_t lead = propTrimStart(line, lineLen);
        line += lead;
        lineLen = propTrimEnd(line, lineLen - lead);
        // Tested after trimming, so an indented comment is skipped too. A key that really begins
        // with one of these signs is saved with a backslash in front and passes.
        if (lineLen == 0 || line[0] == '!' || line[0] == '#') continue;
        if (!propLine(store, line, lineLen, options)) return false;
    }
    return true;
}

namespace {

bool propAppendEscaped(KavCStringBuilder_t *sb, const char *s, bool isKey) {
    const size_t len = std::strlen(s);
    for (size_t i = 0; i < len; ++i) {
        const char c = s[i];
        char esc[3] = {'\\', c, '\0'};
        bool escape = false;
        switch (c) {
            case '\t': esc[1] = 't'; escape = true; break;
            case '\n': esc[1] = 'n'; escape = true; break;
            case '\r': esc[1] = 'r'; escape = true; break;
            // Escaped in values as well as keys. The reader needs that only for keys, but
            // propUnescape undoes it in both.
            case '\\':
            case '=':
            case ':': escape = true; break;
            case '#':
            case '!': escape = isKey && i == 0; break;
            case '"':
            case '\'': escape = !isKey && i == 0; break;
            // Protecting the outermost byte at each end is enough, since trimming stops there: of
            // two trailing spaces only the last gets a backslash. White space further inside is
            // written as it is.
            default: escape = propIsSpace(c) && (i == 0 || i + 1 == len); break;
        }
        if (!(escape ? KavCStringBuilder_appendBuf(sb, esc, 2) : KavCStringBuilder_appendChar(sb, c))) return false;
    }
    return true;
}

struct SaveCtx {
    KavCStringBuilder_t *sb;
    bool ok;
};

void propSaveVisitEntry(const char *key, void *value, void *userdata) {
    auto *ctx = static_cast<SaveCtx *>(userdata);
    // The visit cannot be stopped from here, so after the first failure ok stays false and the
    // remaining entries append nothing.
    ctx->ok = ctx->ok && propAppendEscaped(ctx->sb, key, true) && KavCStringBuilder_appendChar(ctx->sb, '=') &&
              propAppendEscaped(ctx->sb, static_cast<const char *>(value), false) &&
              KavCStringBuilder_appendChar(ctx->sb, '\n');
}

}  // namespace

kav_c_status_t kavConfigFile_createProperties(const char *path, const KavCPropertyConfigurationFileOptions_t *options,
                                              KavCConfiguration_t **out, char *errbuf, size_t errbufSize) {
    char *text = nullptr;
    size_t len = 0;
    const kav_c_status_t st = kavConfigFile_read(path, &text, &len, errbuf, errbufSize);
    if (st != KAV_OK) return st;
    auto freeText = kav::scope_exit([&] { kav_mem_free(text); });
    auto *map = KavCConfigurationMap_create();
    if (map == nullptr) return KAV_MEM_ERR;
    KavCConfiguration_t *store = reinterpret_cast<KavCConfiguration_t *>(map);
    // The text is measured up to its first NUL, so anything after one inside the file is ignored.
    if (!kavConfigFile_parseProperties(store, text, std::strlen(text), options)) {
        KavCConfiguration_release(store);
        kavConfigFile_message(errbuf, errbufSize, "out of memory");
        return KAV_MEM_ERR;
    }
    *out = store;
    return KAV_OK;
}

KavCConfiguration_t *KavCPropertyConfigurationFile_create(const char *path) {
    // Without options, quotes around a value are kept as part of it.
    return KavCPropertyConfigurationFile_createEx(path, nullptr);
}

KavCConfiguration_t *KavCPropertyConfigurationFile_createEx(const char *path,
                                                            const KavCPropertyConfigurationFileOptions_t *options) {
    KavCConfiguration_t *out = nullptr;
    return kavConfigFile_createProperties(path, options, &out, nullptr, 0) == KAV_OK ? out : nullptr;
}

char *kavConfigFile_propertiesText(KavCConfiguration_t *self) {
    // The cast is unchecked, so self has to be a map store, which is what the properties creators
    // return.
    auto *map = reinterpret_cast<KavCPropertyConfigurationFile_t *>(self);
    KavCStringBuilder_t *sb = KavCStringBuilder_createWithCapacity(256);
    if (sb == nullptr) return nullptr;
    SaveCtx ctx = {sb, true};
    self->mutex->lock(self->mutex);
    KavCHashMapAuto_forEach(map->map, propSaveVisitEntry, &ctx);
    self->mutex->unlock(self->mutex);
    // Text that misses an entry is never returned, so a save cannot replace a good file with part
    // of the store.
    if (!ctx.ok) {
        KavCStringBuilder_destroy(&sb);
        return nullptr;
    }
    return KavCStringBuilder_detach(&sb);
}

// The file is rebuilt from the map alone: comments and skipped lines of the file that was loaded
// are not written back, and the entries come in the map's order.
kav_c_status_t KavCPropertyConfigurationFile_save(KavCConfiguration_t *self, const char *path) {
    KAV_CHECK_PARAM(self != nullptr && path != nullptr);
    char *text = kavConfigFile_propertiesText(self);
    if (text == nullptr) return KAV_MEM_ERR;
    return kavConfigFile_writeDurable(path, text);
}
