// KavCYonder/link/KavYdBoxes.cpp
#include "KavCYonder/link/KavYdBoxes.h"

#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/io/KavCFileSystem.h"
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/net/KavCIpAddress.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

#ifdef _WIN32
// Keeps a short list of reached hosts, most recent first, and moves it between memory and a JSON
// file. Loading and remembering both pass each pin through one check and build entries with one
// helper, so names, hosts and pins follow the same rules whichever way they come in. Saving turns
// the list into a JSON tree and hands its text to a durable write. Look-ups return pointers into
// the caller's list, which the next remember, forget or load may shift or overwrite. The functions
// hold no state and take no lock; the caller owns the list.
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';  // test builds on the host
#endif

// Copies at most cap - 1 bytes and ends with a NUL.
void ydCopy(char *dst, size_t cap, const char *src) {
    size_t n = src != nullptr ? strlen(src) : 0;
    // The capacity must be at least 1: with 0, cap - 1 would wrap and lift the limit.
    if (n > cap - 1) n = cap - 1;
    if (n != 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// A name that reads as an address would shadow, or be taken for, a host.
bool ydNameAllowed(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (strchr(name, ':') != nullptr) return false;
    // Only digits and dots can be an IPv4 address; the parser logs its
    // failures, so other names never reach it.
    if (strspn(name, "0123456789.") != strlen(name)) return true;
    uint8_t ip[4];
    // Null from the parser means the text is no address, so the name may stand.
    return KavCIp4Address_fromStr(ip, name) == nullptr;
}

// Builds an entry from nothing. A name that is not allowed leaves the field empty rather than
// refusing the box. The pin is copied unchecked as 65 bytes, so it must come from ydPinNormal.
void ydFill(KavYdBox *box, const char *name, const char *host, uint16_t port, const char *pinLower) {
    memset(box, 0, sizeof(*box));
    if (ydNameAllowed(name)) ydCopy(box->name, sizeof(box->name), name);
    ydCopy(box->host, sizeof(box->host), host);
    box->port = port;
    memcpy(box->pin, pinLower, 65);
}

// Takes the value over in either case: the object owns it on success, and it is freed here on
// failure. A null value counts as failure, so a create call can stand directly in the argument.
bool ydAddMember(KavCJsonValue_t *object, const char *key, KavCJsonValue_t *value) {
    if (value == nullptr) return false;
    if (!KavCJson_objectSet(object, key, value)) {
        KavCJson_free(value);
        return false;
    }
    return true;
}

}  // namespace

bool ydPinNormal(const char *pin, char *out) {
    if (pin == nullptr || out == nullptr) return false;
    char tmp[65];
    // A shorter pin fails at its NUL, which is no digit, so nothing past its end is read. The
    // result is gathered in tmp so that out stays untouched when the pin is refused.
    for (int i = 0; i < 64; ++i) {
        char c = pin[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        tmp[i] = c;
    }
    if (pin[64] != '\0') return false;
    tmp[64] = '\0';
    memcpy(out, tmp, sizeof(tmp));
    return true;
}

bool KavYdBoxes_defaultPath(char *out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = '\0';
    char appdata[1024];
    if (KavCEnvironment_get("APPDATA", appdata, sizeof(appdata)) != KAV_OK || appdata[0] == '\0') return false;
    char folder[1100];
    const int n = kav_snprintf(folder, sizeof(folder), "%s%cKavCYonder", appdata, kSep);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(folder)) return false;
    // The full path is formed before the folder is made, so a buffer too small for it fails
    // without touching the disk.
    const int m = kav_snprintf(out, capacity, "%s%cboxes.json", folder, kSep);
    if (m < 0 || static_cast<size_t>(m) >= capacity) {
        out[0] = '\0';
        return false;
    }
    KavFileSystem_makeDirRecur(folder, 0700);
    // The folder's presence decides, not the result of making it, so one that already existed is
    // fine.
    if (KavFileSystem_isDir(folder) != 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool KavYdBoxes_load(KavYdBoxes *boxes, const char *path) {
    if (boxes == nullptr || path == nullptr) return false;
    // Each false return below comes before the first entry is stored, so a failed load leaves the
    // list empty, not half filled.
    memset(boxes, 0, sizeof(*boxes));
    if (KavFileSystem_fileExists(path) != 0) return true;
    uint64_t size = 0;
    if (KavFileSystem_fileSize(path, &size) != KAV_OK || size > KAV_YD_BOXES_FILE_MAX) return false;
    void *buf = nullptr;
    int32_t len = 0;
    if (KavCFileStream_readFile(path, &buf, &len) != KAV_OK || buf == nullptr) return false;
    auto freeBuf = kav::scope_exit([&] { kav_mem_free(buf); });
    // The file may have grown between the size check and the read.
    if (len < 0 || static_cast<uint64_t>(len) > KAV_YD_BOXES_FILE_MAX) return false;
    KavCJsonValue_t *root = KavCJson_parse(static_cast<const char *>(buf), static_cast<size_t>(len), nullptr, 0);
    auto freeRoot = kav::scope_exit([&] { KavCJson_free(root); });
    const KavCJsonValue_t *list = KavCJson_getObjectItem(root, "boxes");
    if (!KavCJson_isObject(root) || !KavCJson_isArray(list)) return false;
    const size_t n = KavCJson_getArraySize(list);
    // Only kept entries count towards the limit: with 20 in the file and 5 of the first 10
    // skipped, the later ones can still fill the free places.
    for (size_t i = 0; i < n && boxes->count < KAV_YD_BOXES_MAX; ++i) {
        const KavCJsonValue_t *e = KavCJson_getArrayItem(list, i);
        const KavCJsonValue_t *host = KavCJson_getObjectItem(e, "host");
        if (!KavCJson_isString(host) || KavCJson_getString(host)[0] == '\0') continue;
        uint16_t port = KAV_YD_DEFAULT_PORT;
        const KavCJsonValue_t *portValue = KavCJson_getObjectItem(e, "port");
        if (KavCJson_isNumber(portValue)) {
            const double p = KavCJson_getNumber(portValue);
            // Written as a negated range so that NaN is skipped too; a double outside the range
            // must not reach the cast.
            if (!(p >= 1.0 && p < 65536.0)) continue;
            port = static_cast<uint16_t>(p);
            if (port == 0) continue;
        }
        char pin[65];
        if (!ydPinNormal(KavCJson_getString(KavCJson_getObjectItem(e, "pin")), pin)) continue;
        const KavCJsonValue_t *name = KavCJson_getObjectItem(e, "name");
        ydFill(&boxes->box[boxes->count], KavCJson_isString(name) ? KavCJson_getString(name) : "",
               KavCJson_getString(host), port, pin);
        ++boxes->count;
    }
    return true;
}

bool KavYdBoxes_save(const KavYdBoxes *boxes, const char *path) {
    if (boxes == nullptr || path == nullptr || path[0] == '\0') return false;
    KavCJsonValue_t *root = KavCJson_createObject();
    auto freeRoot = kav::scope_exit([&] { KavCJson_free(root); });
    if (root == nullptr || !ydAddMember(root, "version", KavCJson_createNumber(1))) return false;
    KavCJsonValue_t *list = KavCJson_createArray();
    if (!ydAddMember(root, "boxes", list)) return false;  // frees the list
    const int count = boxes->count < 0 ? 0 : (boxes->count > KAV_YD_BOXES_MAX ? KAV_YD_BOXES_MAX : boxes->count);
    for (int i = 0; i < count; ++i) {
        const KavYdBox &b = boxes->box[i];
        KavCJsonValue_t *e = KavCJson_createObject();
        if (e == nullptr) continue;
        // The chain stops at the first failure, so no later value is created that nobody would
        // own.
        const bool made = ydAddMember(e, "name", KavCJson_createString(b.name)) &&
                          ydAddMember(e, "host", KavCJson_createString(b.host)) &&
                          ydAddMember(e, "port", KavCJson_createNumber(b.port)) &&
                          ydAddMember(e, "pin", KavCJson_createString(b.pin));
        if (!made || !KavCJson_arrayAppend(list, e)) KavCJson_free(e);  // left out, as an entry that cannot be made
    }
    char *text = KavCJson_stringify(root, true);
    if (text == nullptr) return false;
    auto freeText = kav::scope_exit([&] { kav_mem_free(text); });
    const size_t n = strlen(text);
    // The same limit that loading applies, so no file is written that would be refused later; it
    // also keeps the length within int32_t.
    if (n > KAV_YD_BOXES_FILE_MAX) return false;
    return KavCFileStream_writeFileDurable(path, text, static_cast<int32_t>(n)) == KAV_OK;
}

bool KavYdBoxes_remember(KavYdBoxes *boxes, const char *name, const char *host, uint16_t port, const char *pin) {
    char lower[65];
    if (boxes == nullptr || host == nullptr || host[0] == '\0' || port == 0 || !ydPinNormal(pin, lower)) return false;
    // A count out of range makes the list unusable, so it starts again empty.
    if (boxes->count < 0 || boxes->count > KAV_YD_BOXES_MAX) boxes->count = 0;
    KavYdBox entry;
    // The entry is complete before anything moves, so name and host may point into this same list.
    // The search below compares the stored, possibly cut, host.
    ydFill(&entry, name, host, port, lower);
    int freed = -1;
    for (int i = 0; i < boxes->count; ++i) {
        if (boxes->box[i].port == port && strcmp(boxes->box[i].host, entry.host) == 0) {
            freed = i;
            break;
        }
    }
    // The name is the box's own claim: one that another box already holds
    // stays with that box, and this one is known by its address alone.
    for (int i = 0; i < boxes->count && entry.name[0] != '\0'; ++i) {
        // The entry being replaced is passed over, or a box would lose its name on each
        // reconnection.
        if (i != freed && strcmp(boxes->box[i].name, entry.name) == 0) entry.name[0] = '\0';
    }
    if (freed < 0) {
        if (boxes->count == KAV_YD_BOXES_MAX) {
            freed = KAV_YD_BOXES_MAX - 1;
        } else {
            freed = boxes->count++;
        }
    }
    // Closes the gap at freed and opens place 0. With freed 3, entries 0 to 2 move to 1 to 3 and
    // those from 4 on stay; with freed 0 nothing moves.
    memmove(&boxes->box[1], &boxes->box[0], static_cast<size_t>(freed) * sizeof(KavYdBox));
    boxes->box[0] = entry;
    return true;
}

const KavYdBox *KavYdBoxes_find(const KavYdBoxes *boxes, const char *text) {
    return KavYdBoxes_lookup(boxes, text, nullptr, 0);
}

const KavYdBox *KavYdBoxes_lookup(const KavYdBoxes *boxes, const char *text, char *why, size_t whyCap) {
    if (why != nullptr && whyCap != 0) why[0] = '\0';
    if (boxes == nullptr || text == nullptr || text[0] == '\0') return nullptr;
    const int count = boxes->count < 0 ? 0 : (boxes->count > KAV_YD_BOXES_MAX ? KAV_YD_BOXES_MAX : boxes->count);
    // Hosts are tried over the whole list before any name, so an address wins even when a more
    // recent box has it as its name. For one host on several ports, the most recent entry is
    // given.
    for (int i = 0; i < count; ++i) {
        if (strcmp(boxes->box[i].host, text) == 0) return &boxes->box[i];
    }
    // Counts all holders of the name but keeps the places of the first two, which are enough for
    // the message.
    int first = -1, second = -1, named = 0;
    for (int i = 0; i < count; ++i) {
        if (boxes->box[i].name[0] == '\0' || strcmp(boxes->box[i].name, text) != 0) continue;
        if (named == 0) first = i;
        if (named == 1) second = i;
        ++named;
    }
    if (named == 1) return &boxes->box[first];
    if (named > 1 && why != nullptr && whyCap != 0) {
        const KavYdBox &a = boxes->box[first];
        const KavYdBox &b = boxes->box[second];
        kav_snprintf(why, whyCap, "\"%s\" is the name of %d remembered boxes (%s:%u, %s:%u%s): give the address instead",
                     text, named, a.host, static_cast<unsigned>(a.port), b.host, static_cast<unsigned>(b.port),
                     named > 2 ? ", ..." : "");
    }
    return nullptr;
}

bool KavYdBoxes_forget(KavYdBoxes *boxes, int index) {
    // With the count at most 16 and the index below it, index + 1 is at most one past the array,
    // where zero bytes are moved.
    if (boxes == nullptr || index < 0 || index >= boxes->count || boxes->count > KAV_YD_BOXES_MAX) return false;
    memmove(&boxes->box[index], &boxes->box[index + 1],
            static_cast<size_t>(boxes->count - index - 1) * sizeof(KavYdBox));
    // The last place still holds a copy after the move. With 5 boxes and index 1, entries 2 to 4
    // move down and place 4 is cleared.
    memset(&boxes->box[boxes->count - 1], 0, sizeof(KavYdBox));
    --boxes->count;
    return true;
}
