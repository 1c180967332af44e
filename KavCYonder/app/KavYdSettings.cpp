// KavCYonder/app/KavYdSettings.cpp
#include "KavCYonder/app/KavYdSettings.h"

#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/io/KavCStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// Turns the raw text settings into one checked YdSettings record, or into an exit code after one
// logged line. ydReadSettings copies ten texts out of the configuration view, reads the password
// file, converts and range-checks the numbers, then loads the remembered boxes, settles the target
// and builds the test steps. The order matters: the target lookup needs the loaded boxes, and the
// steps come last so that an earlier failure leaves none allocated. The record is filled as it
// goes, so a failed read can leave a password in it until ydSettingsClear runs.
constexpr const char *kUsage =
    "dizureruz: --pin is 64 hex digits, --test needs --host (--port 1..65535, --shrink 1..4, --fps 1..60, --qp "
    "10..51) -- run with --help";

// The ten settings, each with its default when absent.
struct YdText {
    const char *key;
    const char *fallback;
    char *value;
};

// Cuts silently at cap - 1 bytes, with no regard for multi-byte characters. cap must be at least
// 1, since cap - 1 is unsigned.
void ydCopy(char *dst, size_t cap, const char *src) {
    size_t n = strlen(src);
    if (n > cap - 1) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

// The -1 lies outside every range ydReadSettings checks, so one range test catches bad text too:
// "-5" and "3x" both give -1, as does "2147483648".
int32_t ydSettingNumber(const char *text, int32_t fallback) {
    if (text == nullptr || text[0] == '\0') return fallback;
    int64_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return -1;  // checked at every digit: nothing wraps
    }
    return static_cast<int32_t>(value);
}

// Empty, malformed and out-of-range texts all come back as 0, so the caller looks at the text
// itself to tell an absent port from a wrong one.
uint16_t ydSettingPort(const char *text) {
    const int32_t v = ydSettingNumber(text, 0);
    return v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

// out is cleared first, so each failure leaves an empty string. A file that starts with a line
// break is no failure: it gives an empty password and true.
bool ydReadPasswordFile(const char *path, char out[256]) {
    memset(out, 0, 256);
    void *stream = nullptr;
    if (KavCFileStream_create(&stream) == nullptr) return false;
    auto del = kav::scope_exit([&] { KavCFileStream_delete(&stream); });
    if (KavCFileStream_open(stream, path, KAV_STREAM_MODE_READ) != 0) return false;
    // The first line is all that counts: a file of any size is read no
    // further than the longest line kept and its end.
    uint8_t head[KAV_YD_PASSWORD_MAX + 1];
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(head, sizeof(head)); });
    int32_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until the buffer is full or the file
    // ends.
    while (got < static_cast<int32_t>(sizeof(head))) {
        const int32_t n = KavCFileStream_read(stream, head + got, static_cast<int32_t>(sizeof(head)) - got);
        if (n < 0) {
            KavCFileStream_close(stream);
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    KavCFileStream_close(stream);
    if (got == 0) return false;
    size_t len = 0;
    while (len < static_cast<size_t>(got) && len < KAV_YD_PASSWORD_MAX && head[len] != '\n' && head[len] != '\r') ++len;
    // len is at most 255, which leaves the last byte of out for the NUL.
    memcpy(out, head, len);
    out[len] = '\0';
    return true;
}

int ydReadSettings(KavCConfiguration_t *config, KavCLogger_t *logger, YdSettings *out) {
    memset(out, 0, sizeof(*out));
    KavCConfiguration_t *view = config != nullptr ? KavCConfiguration_createView(config, "dizureruz") : nullptr;
    if (view == nullptr) return KAV_APP_EXIT_SOFTWARE;
    YdText texts[] = {{"shrink", "2", nullptr},  {"fps", "30", nullptr}, {"qp", "28", nullptr},
                      {"viewonly", "false", nullptr}, {"boxpointer", "false", nullptr}, {"host", "", nullptr},
                      {"port", "", nullptr},     {"pin", "", nullptr},   {"test", "", nullptr},
                      {"passwordfile", "", nullptr}};
    // Frees the texts on every return below, so whatever must outlive this call is copied into
    // out.
    auto release = kav::scope_exit([&] {
        for (YdText &t : texts) kav_mem_free(t.value);
    });
    for (YdText &t : texts) {
        if (KavCConfiguration_getStringDefault(view, t.key, t.fallback, &t.value) != KAV_OK || t.value == nullptr) {
            KavCConfiguration_release(view);
            return KAV_APP_EXIT_SOFTWARE;
        }
    }
    KavCConfiguration_release(view);
    // The indexes follow the order of the rows in texts; a row moved or inserted there must be
    // matched here.
    const char *shrink = texts[0].value, *fps = texts[1].value, *qp = texts[2].value, *viewOnly = texts[3].value,
               *boxPointer = texts[4].value, *host = texts[5].value, *port = texts[6].value, *pin = texts[7].value,
               *test = texts[8].value, *passwordFile = texts[9].value;

    if (passwordFile[0] != '\0' && !ydReadPasswordFile(passwordFile, out->password)) {
        KavCLogger_log(logger, 3, "dizureruz: --password-file %s could not be read", passwordFile);
        return KAV_APP_EXIT_USAGE;
    }
    // The fallbacks repeat the table's defaults because a setting can be present but empty: an
    // empty fps still gives 30.
    out->opt.shrink = ydSettingNumber(shrink, 2);
    out->opt.fps = ydSettingNumber(fps, 30);
    out->opt.qp = ydSettingNumber(qp, 28);
    out->opt.viewer = "KavCYonder";
    // Only the exact text "true" counts; "1" or "TRUE" leaves input on.
    if (strcmp(viewOnly, "true") == 0) {
        out->opt.input = false;
        out->opt.ownPointer = false;
    } else {
        out->opt.input = true;
        out->opt.ownPointer = strcmp(boxPointer, "true") != 0;
    }
    const uint16_t givenPort = ydSettingPort(port);
    // An absent port passes but "0" does not. The pin is decoded into opt.pin as part of this
    // test, and test steps require a host.
    const bool ok = (port[0] == '\0' || givenPort != 0) && out->opt.shrink >= 1 && out->opt.shrink <= 4 &&
                    out->opt.fps >= 1 && out->opt.fps <= 60 && out->opt.qp >= 10 && out->opt.qp <= 51 &&
                    (pin[0] == '\0' || KavYdLink_parsePin(pin, out->opt.pin)) && (test[0] == '\0' || host[0] != '\0');
    if (!ok) {
        KavCLogger_log(logger, 3, "%s", kUsage);
        return KAV_APP_EXIT_USAGE;
    }

    if (KavYdBoxes_defaultPath(out->boxesPath, sizeof(out->boxesPath)) &&
        !KavYdBoxes_load(&out->boxes, out->boxesPath)) {
        KavCLogger_log(logger, 4,
                       "dizureruz: %s could not be read: the boxes are not remembered this time (the file is left as "
                       "it is)",
                       out->boxesPath);
        // Without a path nothing is saved later, so an unreadable list is not replaced by a nearly
        // empty one.
        out->boxesPath[0] = '\0';
        memset(&out->boxes, 0, sizeof(out->boxes));
    }

    out->opt.port = givenPort != 0 ? givenPort : static_cast<uint16_t>(KAV_YD_DEFAULT_PORT);
    if (host[0] != '\0') {
        ydCopy(out->host, sizeof(out->host), host);
        if (pin[0] == '\0') {
            char why[256];
            const KavYdBox *box = KavYdBoxes_lookup(&out->boxes, host, why, sizeof(why));
            if (box == nullptr || !KavYdLink_parsePin(box->pin, out->opt.pin)) {
                if (box == nullptr && why[0] != '\0') {
                    KavCLogger_log(logger, 3, "dizureruz: %s", why);
                } else {
                    KavCLogger_log(logger, 3,
                                   "dizureruz: %s was not reached before: give its --pin (what `mwremoted --pin` "
                                   "prints on the box)",
                                   host);
                }
                return KAV_APP_EXIT_USAGE;
            }
            // The box's own address replaces the text given, which may have been only its name.
            ydCopy(out->host, sizeof(out->host), box->host);
            ydCopy(out->pinHex, sizeof(out->pinHex), box->pin);
            // A port given explicitly wins over the remembered one.
            if (givenPort == 0) out->opt.port = box->port;
        } else {
            ydCopy(out->pinHex, sizeof(out->pinHex), pin);
        }
    }

    if (test[0] != '\0') {
        out->steps = KavYdSteps_create(test);
        if (out->steps == nullptr) return KAV_APP_EXIT_USAGE;
    }
    return 0;
}

// The steps go first because the wipe clears their pointer. A second call finds only zeros and
// does no harm.
void ydSettingsClear(YdSettings *settings) {
    if (settings == nullptr) return;
    KavYdSteps_destroy(settings->steps);
    kav_mem_secure_zero(settings, sizeof(*settings));
}
