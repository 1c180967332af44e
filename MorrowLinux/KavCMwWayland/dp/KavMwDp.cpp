// MorrowLinux/KavCMwWayland/dp/KavMwDp.cpp
#include "MorrowLinux/KavCMwWayland/dp/KavMwDp.h"
#include "MorrowLinux/KavCMwWayland/dp/KavMwPayloadScan_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstdarg>
#include <cstring>

namespace {

// Defines the message table of a framed protocol between a client and a server, and the reader and
// writer that move its frames, JSON text or small binary records, together with file descriptors.
// Received bytes go in through the space and wrote calls and descriptors through addFd; next then
// cuts off one frame at a time and checks it against the table. For sending, frames are queued as
// JSON or records, pending tells what may go now, and sent drops what went. Descriptors travel
// beside the bytes and are matched to frames by order alone, so both queues keep strict order.
constexpr int64_t kId = 2147483647;
// Upper bound of window and buffer numbers, 2^20 - 1. Their fields start at 1, so 0 is no valid
// object.
constexpr int64_t kObj = 1048575;

// These initialisers fill a KavMwDpField_t by position: name, type, required or not, lower and
// upper bound, permitted strings and their count, and the struct of a list's elements. A change to
// the order of that type's members must be followed here.
#define DP_INT(n, lo, hi, req) {n, KAV_MW_DP_T_INT, req, lo, hi, nullptr, 0, nullptr}
#define DP_STR(n, lo, hi, req) {n, KAV_MW_DP_T_STRING, req, lo, hi, nullptr, 0, nullptr}
#define DP_BOOL(n, req) {n, KAV_MW_DP_T_BOOL, req, 0, 0, nullptr, 0, nullptr}
// The count comes from sizeof, so `vals` must be a real array; kTrust gives 3. A pointer would
// compile and give a wrong count.
#define DP_ENUM(n, vals, req) {n, KAV_MW_DP_T_ENUM, req, 0, 0, vals, sizeof(vals) / sizeof(vals[0]), nullptr}
#define DP_LIST(n, most, of, req) {n, KAV_MW_DP_T_ARRAY, req, 0, most, nullptr, 0, &of}
// Record fields are required throughout: a record has a fixed layout, with no way to leave one
// out.
#define DP_U32(n) {n, KAV_MW_DP_T_U32, true, 0, 0, nullptr, 0, nullptr}
#define DP_I32(n) {n, KAV_MW_DP_T_I32, true, 0, 0, nullptr, 0, nullptr}

const char *const kTrust[] = {"system", "user", "unknown"};
const char *const kFormats[] = {"xrgb8888", "argb8888", "xbgr8888", "abgr8888"};
const char *const kMemory[] = {"memfd", "dmabuf"};
const char *const kRoles[] = {"normal", "dialog", "utility"};
const char *const kStates[] = {"normal", "maximized", "minimized", "fullscreen"};
const char *const kErrorCodes[] = {"protocol", "unknown_type", "bad_field", "no_such_object",
                                   "limit",    "unsupported",  "bad_fd"};
const char *const kFrameFormats[] = {"xbgr8888"};

// A menu item can hold a list of menu items, so its field array needs the address of a struct that
// itself points back to the array. The extern declaration breaks that circle. Nesting is bounded
// by the depth scan in takeMessage, not by this table.
extern const KavMwDpStruct_t kMenuItemStruct;
const KavMwDpField_t kMenuItem[] = {
    DP_STR("id", 1, 63, false),   DP_STR("label", 0, 128, false), DP_STR("key", 0, 31, false),
    DP_BOOL("sep", false),        DP_BOOL("enabled", false),      DP_BOOL("checked", false),
    DP_LIST("items", 64, kMenuItemStruct, false),
};
const KavMwDpStruct_t kMenuItemStruct = {"menuItem", kMenuItem, sizeof(kMenuItem) / sizeof(kMenuItem[0])};
const KavMwDpField_t kMenu[] = {
    DP_STR("id", 1, 63, true),
    DP_STR("label", 1, 128, true),
    DP_LIST("items", 64, kMenuItemStruct, true),
};
const KavMwDpStruct_t kMenuStruct = {"menu", kMenu, sizeof(kMenu) / sizeof(kMenu[0])};

const KavMwDpField_t kHello[] = {
    DP_INT("version", 1, 65535, true), DP_STR("app", 0, 127, false), DP_STR("program", 0, 95, false)};
const KavMwDpField_t kWelcome[] = {
    DP_INT("version", 1, 65535, true),     DP_STR("app", 0, 127, true),
    DP_STR("name", 0, 95, true),           DP_STR("icon", 0, 63, false),
    DP_ENUM("trust", kTrust, true),        DP_INT("scale", 1, 8, true),
    DP_INT("outputWidth", 1, 32767, true), DP_INT("outputHeight", 1, 32767, true),
    DP_INT("repeatRate", 0, 100, false),   DP_INT("repeatDelay", 0, 10000, false),
};
// The stride limit follows from the width: 4 bytes x 16384 pixels = 65536. Whether a stride suits
// the width of its own message is left to pictureGeometryOk, since the table bounds each field
// alone.
const KavMwDpField_t kBufferCreate[] = {
    DP_INT("buffer", 1, kObj, true),          DP_INT("width", 1, 16384, true),
    DP_INT("height", 1, 16384, true),         DP_INT("stride", 4, 65536, true),
    DP_ENUM("format", kFormats, true),        DP_ENUM("memory", kMemory, false),
    DP_INT("offset", 0, 268435455, false),    DP_INT("modifierHi", 0, 4294967295LL, false),
    DP_INT("modifierLo", 0, 4294967295LL, false),
};
const KavMwDpField_t kBuffer[] = {DP_INT("buffer", 1, kObj, true)};
const KavMwDpField_t kWindowCreate[] = {
    DP_INT("window", 1, kObj, true),       DP_STR("title", 0, 255, false),    DP_INT("width", 1, 16384, true),
    DP_INT("height", 1, 16384, true),      DP_INT("minWidth", 0, 16384, false), DP_INT("minHeight", 0, 16384, false),
    DP_INT("maxWidth", 0, 16384, false),   DP_INT("maxHeight", 0, 16384, false), DP_ENUM("role", kRoles, false),
};
const KavMwDpField_t kWindowTitle[] = {DP_INT("window", 1, kObj, true), DP_STR("title", 0, 255, true)};
const KavMwDpField_t kWindowState[] = {DP_INT("window", 1, kObj, true), DP_ENUM("state", kStates, true)};
const KavMwDpField_t kWindowConfigure[] = {
    DP_INT("window", 1, kObj, true), DP_INT("width", 1, 32767, true), DP_INT("height", 1, 32767, true),
    DP_INT("scale", 1, 8, true),     DP_BOOL("active", false),        DP_BOOL("maximized", false),
    DP_BOOL("fullscreen", false),    DP_BOOL("minimized", false),     DP_BOOL("resizing", false),
};
const KavMwDpField_t kWindow[] = {DP_INT("window", 1, kObj, true)};
const KavMwDpField_t kSurfaceAttach[] = {DP_INT("window", 1, kObj, true), DP_INT("buffer", 1, kObj, true)};
const KavMwDpField_t kSurfaceDamage[] = {
    DP_INT("window", 1, kObj, true), DP_INT("x", 0, 16384, true),      DP_INT("y", 0, 16384, true),
    DP_INT("width", 1, 16384, true), DP_INT("height", 1, 16384, true),
};
const KavMwDpField_t kMenuSet[] = {DP_INT("window", 1, kObj, true), DP_LIST("menus", 16, kMenuStruct, true)};
const KavMwDpField_t kMenuUpdate[] = {
    DP_INT("window", 1, kObj, true), DP_STR("item", 1, 63, true), DP_STR("label", 0, 128, false),
    DP_BOOL("enabled", false),       DP_BOOL("checked", false),
};
const KavMwDpField_t kMenuVisibility[] = {DP_INT("window", 1, kObj, true), DP_BOOL("shown", true)};
const KavMwDpField_t kMenuPopup[] = {
    DP_INT("window", 1, kObj, true), DP_INT("popup", 1, kId, true), DP_INT("x", 0, 16384, true),
    DP_INT("y", 0, 16384, true),     DP_LIST("items", 64, kMenuItemStruct, true),
};
const KavMwDpField_t kMenuActivate[] = {
    DP_INT("window", 1, kObj, true), DP_STR("item", 1, 63, true), DP_INT("popup", 0, kId, false)};
const KavMwDpField_t kMenuDismissed[] = {DP_INT("window", 1, kObj, true), DP_INT("popup", 1, kId, true)};
const KavMwDpField_t kError[] = {
    DP_ENUM("code", kErrorCodes, true), DP_STR("text", 0, 255, true), DP_INT("about", 0, kId, false),
    DP_BOOL("fatal", false),
};
// The kRec tables list fields in wire order, 4 bytes each. DP_REC derives the record size from the
// number of entries, and the pack and unpack functions use the same offsets, so a new field must
// be added in all of these places.
const KavMwDpField_t kRecFrameDone[] = {DP_U32("window"), DP_U32("msec")};
const KavMwDpField_t kRecPointerEnter[] = {DP_U32("window"), DP_I32("x"), DP_I32("y")};
const KavMwDpField_t kRecWindowOnly[] = {DP_U32("window")};
const KavMwDpField_t kRecPointerMotion[] = {DP_U32("window"), DP_U32("msec"), DP_I32("x"), DP_I32("y")};
const KavMwDpField_t kRecPointerButton[] = {DP_U32("window"), DP_U32("msec"), DP_U32("button"), DP_U32("pressed")};
const KavMwDpField_t kRecPointerAxis[] = {DP_U32("window"), DP_U32("msec"), DP_U32("axis"), DP_I32("steps")};
const KavMwDpField_t kRecKey[] = {DP_U32("window"), DP_U32("msec"), DP_U32("code"), DP_U32("pressed")};
const KavMwDpField_t kSelectionSet[] = {DP_INT("window", 1, kObj, true), DP_STR("types", 0, 2047, true)};
const KavMwDpField_t kSelectionOffer[] = {DP_STR("types", 0, 2047, true)};
const KavMwDpField_t kMime[] = {DP_STR("mime", 1, 255, true)};
const KavMwDpField_t kRemoteHello[] = {
    DP_INT("version", 1, 65535, true), DP_STR("viewer", 1, 95, true), DP_BOOL("input", false),
    DP_BOOL("pointer", false),
};
const KavMwDpField_t kRemoteWelcome[] = {
    DP_INT("version", 1, 65535, true), DP_INT("width", 1, 32767, true), DP_INT("height", 1, 32767, true),
    DP_INT("scale", 1, 8, true),       DP_BOOL("input", true),          DP_BOOL("locked", true),
};
const KavMwDpField_t kRemoteState[] = {DP_BOOL("locked", true)};
const KavMwDpField_t kRemoteFrameGet[] = {DP_INT("shrink", 1, 4, false)};
// Here the widest picture is 32767 pixels, hence the stride limit of 4 x 32767 = 131068. There is
// no offset field, so KavMwDp_pictureBytes counts from 0 for this message.
const KavMwDpField_t kRemoteFrame[] = {
    DP_INT("about", 0, kId, false),   DP_INT("width", 1, 32767, true),     DP_INT("height", 1, 32767, true),
    DP_INT("stride", 4, 131068, true), DP_ENUM("format", kFrameFormats, true),
};
const KavMwDpField_t kRemotePointer[] = {DP_INT("x", 0, 32767, true), DP_INT("y", 0, 32767, true)};
const KavMwDpField_t kRemoteButton[] = {DP_INT("button", 256, 767, true), DP_BOOL("pressed", true)};
const KavMwDpField_t kRemoteWheel[] = {DP_INT("clicks", -100, 100, true), DP_BOOL("horizontal", false)};
const KavMwDpField_t kRemoteKey[] = {DP_INT("code", 1, 767, true), DP_BOOL("pressed", true)};

constexpr uint32_t kC = KAV_MW_DP_SIDE_CLIENT;
constexpr uint32_t kS = KAV_MW_DP_SIDE_SERVER;
constexpr uint32_t kBoth = KAV_MW_DP_SIDE_BOTH;

#define DP_MSG(name, from, fds, fields) {name, 1, 0, from, fds, 0, fields, sizeof(fields) / sizeof(fields[0])}
#define DP_BARE(name, from) {name, 1, 0, from, 0, 0, nullptr, 0}
// Records have kind 2, come from the server and carry no descriptors. Their size is 4 bytes per
// field: the three fields of kRecPointerEnter give 12, and the reader accepts no other length for
// that opcode.
#define DP_REC(name, opcode, fields) \
    {name, 2, opcode, kS, 0, 4 * (sizeof(fields) / sizeof(fields[0])), fields, sizeof(fields) / sizeof(fields[0])}

void closeOne(KavMwDpCloseFn closeFd, int fd) {
    if (closeFd != nullptr && fd >= 0) closeFd(fd);
}

// Goes through the whole array, not just nfds entries, and so relies on unused slots being -1, as
// KavMwDpReader_next sets them. Setting each slot back to -1 makes a second call close nothing.
void closeItemFds(KavMwDpIn *item) {
    for (int &fd : item->fds) {
        closeOne(item->closeFd, fd);
        fd = -1;
    }
    item->nfds = 0;
}

void setError(KavMwDpReader *r, const char *code, int64_t id, const char *format, va_list va) {
    // Only the pointer is kept, so a code must be a string that outlives the reader's use of it,
    // such as a literal.
    r->errorCode = code;
    r->errorId = id;
    kav_vsnprintf(r->error, sizeof(r->error), format, va);
}

// For errors after which the stream can't be followed any more. The id is -1 because the fault
// lies with the stream and not with one message that could be answered.
int broken(KavMwDpReader *r, const char *format, ...) {
    va_list va;
    va_start(va, format);
    setError(r, "protocol", -1, format, va);
    va_end(va);
    return -1;
}

// A message refused: it goes, with its descriptors; the stream goes on.
int refused(KavMwDpReader *r, KavMwDpIn *item, const char *code, const char *format, ...) {
    va_list va;
    va_start(va, format);
    setError(r, code, item->id, format, va);
    va_end(va);
    closeItemFds(item);
    KavCJson_free(item->json);
    // Cleared so that a later KavMwDpIn_done on the refused item does not free the same tree
    // twice.
    item->json = nullptr;
    return 2;
}

// The picture a message describes must be possible before anyone maps it.
bool pictureGeometryOk(const KavCJsonValue_t *json, char *why, size_t whyCap) {
    const int64_t width = KavMwDp_int(json, "width", 0);
    const int64_t stride = KavMwDp_int(json, "stride", 0);
    // A pixel takes 4 bytes, so a width of 100 needs a stride of at least 400. A larger stride is
    // accepted and leaves padding at the end of each row.
    if (stride < 4 * width) {
        kav_snprintf(why, whyCap, "a stride of %lld is less than 4 x the width of %lld", static_cast<long long>(stride),
                     static_cast<long long>(width));
        return false;
    }
    return true;
}

// Parses and checks a JSON payload whose frame has already left the reader. The item owns the
// descriptors by now, so each failing path has to close them. Returns 1 for a good message, 2 for
// one refused while the stream goes on, and -1 when the stream is broken.
int takeMessage(KavMwDpReader *r, KavMwDpIn *item, const uint8_t *payload, size_t length) {
    // Runs on the raw bytes, before the parser builds anything from them, so that the depth limit
    // holds for the parser too.
    if (!KavMw_scanJsonPayload(payload, length, KAV_MW_DP_MAX_DEPTH)) {
        closeItemFds(item);
        return broken(r, "a message nested deeper than %d (or with a NUL)", KAV_MW_DP_MAX_DEPTH);
    }
    char perr[96];
    perr[0] = '\0';
    item->json = KavCJson_parse(reinterpret_cast<const char *>(payload), length, perr, sizeof perr);
    if (item->json == nullptr || !KavCJson_isObject(item->json)) {
        KavCJson_free(item->json);
        item->json = nullptr;
        closeItemFds(item);
        return broken(r, "a message that is not a JSON object (%s)", perr);
    }
    int64_t id = 0;
    // Read before the message is checked, so that a refusal can name the message it is about. A
    // missing, fractional, negative or too large id leaves -1 in place.
    if (KavMwDp_wholeNumber(KavCJson_getObjectItem(item->json, "id"), &id) && id >= 0 && id <= kId) item->id = id;

    const char *code = "protocol";
    char text[192];
    const int32_t index = KavMwDp_check(item->json, r->accepts, &code, text, sizeof text);
    if (index < 0) return refused(r, item, code, "%s", text);
    const KavMwDpMessage_t *spec = &mwdp_messages[index];
    // The count must match exactly. A buffer.create with no descriptor is refused, and so is a
    // window.title that brings one; refused closes whatever came.
    if (static_cast<uint32_t>(item->nfds) != spec->fds) {
        return refused(r, item, "bad_fd", "%s comes with %u fd(s), not %d", spec->name, spec->fds, item->nfds);
    }
    if ((index == KAV_MW_DP_BUFFER_CREATE || index == KAV_MW_DP_REMOTE_FRAME) &&
        !pictureGeometryOk(item->json, text, sizeof text)) {
        return refused(r, item, "bad_field", "%s: %s", spec->name, text);
    }
    // Filled in last, so a refused item keeps a null spec, which KavMwDp_pictureBytes takes as
    // having no picture.
    item->index = static_cast<uint32_t>(index);
    item->spec = spec;
    return 1;
}

}  // namespace

// An entry's position is its message index. The order must agree with the index constants that the
// code compares against, such as KAV_MW_DP_BUFFER_CREATE, so an entry can't be moved or inserted
// without changing them. The side given is the one that sends the message.
const KavMwDpMessage_t mwdp_messages[KAV_MW_DP_MESSAGE_COUNT] = {
    DP_MSG("hello", kC, 0, kHello),
    DP_MSG("welcome", kS, 0, kWelcome),
    DP_MSG("buffer.create", kC, 1, kBufferCreate),
    DP_MSG("buffer.destroy", kC, 0, kBuffer),
    DP_MSG("buffer.release", kS, 0, kBuffer),
    DP_MSG("window.create", kC, 0, kWindowCreate),
    DP_MSG("window.title", kC, 0, kWindowTitle),
    DP_MSG("window.state", kC, 0, kWindowState),
    DP_MSG("window.configure", kS, 0, kWindowConfigure),
    DP_MSG("window.close_requested", kS, 0, kWindow),
    DP_MSG("window.destroy", kC, 0, kWindow),
    DP_MSG("surface.attach", kC, 0, kSurfaceAttach),
    DP_MSG("surface.damage", kC, 0, kSurfaceDamage),
    DP_MSG("surface.commit", kC, 0, kWindow),
    DP_MSG("menu.set", kC, 0, kMenuSet),
    DP_MSG("menu.update", kC, 0, kMenuUpdate),
    DP_MSG("menu.visibility", kBoth, 0, kMenuVisibility),
    DP_MSG("menu.popup", kC, 0, kMenuPopup),
    DP_MSG("menu.activate", kS, 0, kMenuActivate),
    DP_MSG("menu.dismissed", kS, 0, kMenuDismissed),
    DP_MSG("error", kS, 0, kError),
    DP_REC("frame.done", 1, kRecFrameDone),
    DP_REC("pointer.enter", 2, kRecPointerEnter),
    DP_REC("pointer.leave", 3, kRecWindowOnly),
    DP_REC("pointer.motion", 4, kRecPointerMotion),
    DP_REC("pointer.button", 5, kRecPointerButton),
    DP_REC("pointer.axis", 6, kRecPointerAxis),
    DP_REC("keyboard.enter", 7, kRecWindowOnly),
    DP_REC("keyboard.leave", 8, kRecWindowOnly),
    DP_REC("key", 9, kRecKey),
    DP_MSG("selection.set", kC, 0, kSelectionSet),
    DP_MSG("selection.offer", kS, 0, kSelectionOffer),
    DP_MSG("selection.receive", kC, 1, kMime),
    DP_MSG("selection.send", kS, 1, kMime),
    DP_BARE("selection.cancelled", kS),
    DP_MSG("remote.hello", kC, 0, kRemoteHello),
    DP_MSG("remote.welcome", kS, 0, kRemoteWelcome),
    DP_MSG("remote.state", kS, 0, kRemoteState),
    DP_MSG("remote.frame.get", kC, 0, kRemoteFrameGet),
    DP_MSG("remote.frame", kS, 1, kRemoteFrame),
    DP_MSG("remote.pointer", kC, 0, kRemotePointer),
    DP_MSG("remote.button", kC, 0, kRemoteButton),
    DP_MSG("remote.wheel", kC, 0, kRemoteWheel),
    DP_MSG("remote.key", kC, 0, kRemoteKey),
    DP_BARE("remote.secure", kC),
};

const KavMwDpProtocol_t mwdp_protocol = {"mwdp", 4, mwdp_messages, KAV_MW_DP_MESSAGE_COUNT};

// Each size is 4 times the number of the record's fields. The figures are written out here, so a
// record that gains a field needs its struct, field table, pack and unpack functions and this
// check changed together.
static_assert(sizeof(MwdpFrameDone) == 8 && sizeof(MwdpPointerEnter) == 12 && sizeof(MwdpPointerLeave) == 4 &&
                  sizeof(MwdpPointerMotion) == 16 && sizeof(MwdpPointerButton) == 16 &&
                  sizeof(MwdpPointerAxis) == 16 && sizeof(MwdpKeyboardEnter) == 4 &&
                  sizeof(MwdpKeyboardLeave) == 4 && sizeof(MwdpKey) == 16,
              "records are as large as on the wire");

// ---------------------------------------------------------------------------
// Table

const KavMwDpMessage_t *KavMwDp_message(uint32_t index) {
    return index < KAV_MW_DP_MESSAGE_COUNT ? &mwdp_messages[index] : nullptr;
}

// Searches by opcode for binary records only. The test of the kind matters because JSON messages
// all have opcode 0 in the table. When nothing matches, `index` is left untouched.
const KavMwDpMessage_t *KavMwDp_record(uint32_t opcode, uint32_t *index) {
    for (uint32_t i = 0; i < KAV_MW_DP_MESSAGE_COUNT; ++i) {
        if (mwdp_messages[i].kind == KAV_MW_DP_KIND_RECORD && mwdp_messages[i].opcode == opcode) {
            if (index != nullptr) *index = i;
            return &mwdp_messages[i];
        }
    }
    return nullptr;
}

int32_t KavMwDp_check(const KavCJsonValue_t *message, uint32_t from, const char **code, char *error,
                      size_t errorCap) {
    return KavMwDp_checkIn(&mwdp_protocol, message, from, code, error, errorCap);
}

// Tells how many bytes the described picture reaches into its memory, counted from the start: an
// offset of 4096 with 100 rows of 400 bytes gives 44096. False for a message without a picture,
// and for a refused or released item, whose json is null.
bool KavMwDp_pictureBytes(const KavMwDpIn *item, uint64_t *bytes) {
    if (item == nullptr || item->json == nullptr || item->spec == nullptr) return false;
    if (item->index != KAV_MW_DP_BUFFER_CREATE && item->index != KAV_MW_DP_REMOTE_FRAME) return false;
    // The table bounds each value (offset below 2^28, stride below 2^17,
    // height below 2^15): the sum fits 64 bits with room to spare.
    const uint64_t offset = static_cast<uint64_t>(KavMwDp_int(item->json, "offset", 0));
    const uint64_t stride = static_cast<uint64_t>(KavMwDp_int(item->json, "stride", 0));
    const uint64_t height = static_cast<uint64_t>(KavMwDp_int(item->json, "height", 0));
    if (bytes != nullptr) *bytes = offset + stride * height;
    return true;
}

// ---------------------------------------------------------------------------
// Records

void mwdp_packFrameDone(uint8_t *w, const MwdpFrameDone *r) {
    // The pack functions check no sizes: `w` must have room for the whole record, 8 bytes here.
    kav_store_le32(w, r->window);
    kav_store_le32(w + 4, r->msec);
}
void mwdp_packPointerEnter(uint8_t *w, const MwdpPointerEnter *r) {
    kav_store_le32(w, r->window);
    // A signed value is stored as its 32-bit pattern: -1 goes out as 0xFFFFFFFF, and the cast in
    // the unpack function turns it into -1 again.
    kav_store_le32(w + 4, static_cast<uint32_t>(r->x));
    kav_store_le32(w + 8, static_cast<uint32_t>(r->y));
}
void mwdp_packPointerLeave(uint8_t *w, const MwdpPointerLeave *r) { kav_store_le32(w, r->window); }
void mwdp_packPointerMotion(uint8_t *w, const MwdpPointerMotion *r) {
    kav_store_le32(w, r->window);
    kav_store_le32(w + 4, r->msec);
    kav_store_le32(w + 8, static_cast<uint32_t>(r->x));
    kav_store_le32(w + 12, static_cast<uint32_t>(r->y));
}
void mwdp_packPointerButton(uint8_t *w, const MwdpPointerButton *r) {
    kav_store_le32(w, r->window);
    kav_store_le32(w + 4, r->msec);
    kav_store_le32(w + 8, r->button);
    kav_store_le32(w + 12, r->pressed);
}
void mwdp_packPointerAxis(uint8_t *w, const MwdpPointerAxis *r) {
    kav_store_le32(w, r->window);
    kav_store_le32(w + 4, r->msec);
    kav_store_le32(w + 8, r->axis);
    kav_store_le32(w + 12, static_cast<uint32_t>(r->steps));
}
void mwdp_packKeyboardEnter(uint8_t *w, const MwdpKeyboardEnter *r) { kav_store_le32(w, r->window); }
void mwdp_packKeyboardLeave(uint8_t *w, const MwdpKeyboardLeave *r) { kav_store_le32(w, r->window); }
void mwdp_packKey(uint8_t *w, const MwdpKey *r) {
    kav_store_le32(w, r->window);
    kav_store_le32(w + 4, r->msec);
    kav_store_le32(w + 8, r->code);
    kav_store_le32(w + 12, r->pressed);
}

void mwdp_unpackFrameDone(const uint8_t *w, MwdpFrameDone *r) {
    // The unpack functions trust `w` to hold a whole record. An item from KavMwDpReader_next meets
    // this, since its length was compared with the table before the bytes were copied into
    // item->record.
    r->window = kav_load_le32(w);
    r->msec = kav_load_le32(w + 4);
}
void mwdp_unpackPointerEnter(const uint8_t *w, MwdpPointerEnter *r) {
    r->window = kav_load_le32(w);
    r->x = static_cast<int32_t>(kav_load_le32(w + 4));
    r->y = static_cast<int32_t>(kav_load_le32(w + 8));
}
void mwdp_unpackPointerLeave(const uint8_t *w, MwdpPointerLeave *r) { r->window = kav_load_le32(w); }
void mwdp_unpackPointerMotion(const uint8_t *w, MwdpPointerMotion *r) {
    r->window = kav_load_le32(w);
    r->msec = kav_load_le32(w + 4);
    r->x = static_cast<int32_t>(kav_load_le32(w + 8));
    r->y = static_cast<int32_t>(kav_load_le32(w + 12));
}
void mwdp_unpackPointerButton(const uint8_t *w, MwdpPointerButton *r) {
    r->window = kav_load_le32(w);
    r->msec = kav_load_le32(w + 4);
    r->button = kav_load_le32(w + 8);
    // Values arrive just as they were sent: for records, next compares opcode, side and size but
    // looks at no field. A reader of `pressed` must be ready for numbers other than 0 and 1.
    r->pressed = kav_load_le32(w + 12);
}
void mwdp_unpackPointerAxis(const uint8_t *w, MwdpPointerAxis *r) {
    r->window = kav_load_le32(w);
    r->msec = kav_load_le32(w + 4);
    r->axis = kav_load_le32(w + 8);
    r->steps = static_cast<int32_t>(kav_load_le32(w + 12));
}
void mwdp_unpackKeyboardEnter(const uint8_t *w, MwdpKeyboardEnter *r) { r->window = kav_load_le32(w); }
void mwdp_unpackKeyboardLeave(const uint8_t *w, MwdpKeyboardLeave *r) { r->window = kav_load_le32(w); }
void mwdp_unpackKey(const uint8_t *w, MwdpKey *r) {
    r->window = kav_load_le32(w);
    r->msec = kav_load_le32(w + 4);
    r->code = kav_load_le32(w + 8);
    r->pressed = kav_load_le32(w + 12);
}

// ---------------------------------------------------------------------------
// Reader

int KavMwDpReader_init(KavMwDpReader *reader, uint32_t accepts, KavMwDpCloseFn closeFd) {
    if (reader == nullptr) return 1;
    std::memset(reader, 0, sizeof *reader);
    // 0 is a valid descriptor, so the zeroed slots have to be set to -1 to count as empty.
    for (int &fd : reader->fds) fd = -1;
    reader->errorCode = "protocol";
    reader->errorId = -1;
    // A mask of the sides whose messages may come in. It is compared with the `from` of each table
    // entry, so a client's reader takes the server's side here.
    reader->accepts = accepts;
    reader->closeFd = closeFd;
    reader->buf = static_cast<uint8_t *>(kav_mem_alloc(KAV_MW_DP_FIRST_CAP));
    // The reader is then without a buffer, which space answers with null and next with -1.
    if (reader->buf == nullptr) return 1;
    reader->cap = KAV_MW_DP_FIRST_CAP;
    return 0;
}

// Closes the descriptors that no frame has claimed yet. Those already handed out in an item belong
// to that item and are released by KavMwDpIn_done.
void KavMwDpReader_deinit(KavMwDpReader *reader) {
    if (reader == nullptr) return;
    for (int i = 0; i < reader->fdCount; ++i) closeOne(reader->closeFd, reader->fds[i]);
    for (int &fd : reader->fds) fd = -1;
    reader->fdCount = 0;
    kav_mem_free(reader->buf);
    reader->buf = nullptr;
    reader->head = reader->len = reader->cap = 0;
}

// Gives the free tail of the buffer to receive into; the caller then reports the amount through
// KavMwDpReader_wrote. The pointer holds only until the next call, which may move or replace the
// buffer. A room of 0 means that frames must be taken out first, or that growing failed.
uint8_t *KavMwDpReader_space(KavMwDpReader *reader, size_t *room) {
    if (room != nullptr) *room = 0;
    if (reader == nullptr || reader->buf == nullptr || room == nullptr) return nullptr;
    // With nothing unread, the buffer starts again at the front without a copy.
    if (reader->head == reader->len) {
        reader->head = reader->len = 0;
    } else if (reader->len == reader->cap) {
        // Consumed bytes are reclaimed before the buffer grows. With a capacity of 100, head 60
        // and len 100, the 40 unread bytes move to the front and 60 become free, so no allocation
        // is needed.
        if (reader->head > 0) {
            std::memmove(reader->buf, reader->buf + reader->head, reader->len - reader->head);
            reader->len -= reader->head;
            reader->head = 0;
        }
        if (reader->len == reader->cap && reader->cap < KAV_MW_DP_READER_MAX_CAP) {
            size_t grown = reader->cap * 2;
            if (grown > KAV_MW_DP_READER_MAX_CAP) grown = KAV_MW_DP_READER_MAX_CAP;
            void *p = kav_mem_realloc(reader->buf, grown);
            // If growing fails, the old buffer and its unread bytes stay as they were, and the
            // room comes out as 0.
            if (p != nullptr) {
                reader->buf = static_cast<uint8_t *>(p);
                reader->cap = grown;
            }
        }
    }
    *room = reader->cap - reader->len;
    return reader->buf + reader->len;
}

void KavMwDpReader_wrote(KavMwDpReader *reader, size_t n) {
    if (reader == nullptr) return;
    const size_t room = reader->cap - reader->len;
    // Clamped to the free space, so len can't pass cap even when `n` is too large.
    reader->len += n < room ? n : room;
}

// Takes over the descriptor: when the queue is full it is closed here and the caller must not use
// it again. Descriptors must be added in the order of arrival and before next reaches the frame
// that names them, because that frame takes the oldest ones.
bool KavMwDpReader_addFd(KavMwDpReader *reader, int fd) {
    if (reader == nullptr) return false;
    if (reader->fdCount >= KAV_MW_DP_READER_FDS) {
        closeOne(reader->closeFd, fd);
        return false;
    }
    reader->fds[reader->fdCount++] = fd;
    return true;
}

// Takes one frame out: 1 for a checked message, 2 for a refused one, 0 when more bytes are needed,
// -1 when the stream is broken. Call it again until it gives 0, as one read may bring several
// frames. The item is overwritten without being released, so the previous one must have gone
// through KavMwDpIn_done.
int KavMwDpReader_next(KavMwDpReader *reader, KavMwDpIn *item) {
    if (reader == nullptr || item == nullptr || reader->buf == nullptr) return -1;
    std::memset(item, 0, sizeof *item);
    for (int &fd : item->fds) fd = -1;
    item->id = -1;
    item->closeFd = reader->closeFd;
    reader->errorId = -1;
    const size_t avail = reader->len - reader->head;
    if (avail < KAV_MW_DP_HEADER_SIZE) return 0;
    const uint8_t *h = reader->buf + reader->head;
    // The header is little-endian: 4 bytes of length, then 2 each for kind, opcode, number of
    // descriptors and a word that must be 0. The length covers the payload only.
    const uint32_t length = kav_load_le32(h);
    const uint32_t kind = kav_load_le16(h + 4);
    const uint32_t opcode = kav_load_le16(h + 6);
    const uint32_t nfds = kav_load_le16(h + 8);
    if (kav_load_le16(h + 10) != 0) return broken(reader, "a header whose last word is not 0");
    if (nfds > KAV_MW_DP_MAX_FDS) return broken(reader, "a message with %u fds (at most %d)", nfds, KAV_MW_DP_MAX_FDS);

    const size_t payloadAvail = avail - KAV_MW_DP_HEADER_SIZE;
    uint32_t recordIndex = 0;
    const KavMwDpMessage_t *record = nullptr;
    if (kind == KAV_MW_DP_KIND_JSON) {
        // Checked before waiting for the payload. A length above the limit might never fit the
        // buffer, and the reader would ask for more bytes for ever.
        if (length < 1 || length > KAV_MW_DP_MAX_JSON || opcode != 0) {
            return broken(reader, "a JSON message of %u bytes, opcode %u", length, opcode);
        }
        if (length > payloadAvail) return 0;
        // Tested only once the whole payload is here: until then, missing descriptors may still be
        // on their way with the remaining bytes.
        if (static_cast<int>(nfds) > reader->fdCount) {
            return broken(reader, "a message names %u fds, %d came", nfds, reader->fdCount);
        }
    } else if (kind == KAV_MW_DP_KIND_RECORD) {
        record = KavMwDp_record(opcode, &recordIndex);
        if (record == nullptr || (record->from & reader->accepts) == 0) {
            return broken(reader, "binary record %u is not this side's to receive", opcode);
        }
        if (length != record->size || nfds != 0) {
            return broken(reader, "binary record %u of %u bytes, or with fds", opcode, length);
        }
        if (length > payloadAvail) return 0;
    } else {
        return broken(reader, "a frame of kind %u", kind);
    }

    // The frame is whole: its descriptors and bytes leave the reader.
    const int taken = static_cast<int>(nfds);
    for (int i = 0; i < taken; ++i) item->fds[i] = reader->fds[i];
    item->nfds = taken;
    // Closes the gap so that the oldest descriptor is again at slot 0. With three held and one
    // taken, slots 1 and 2 move to 0 and 1, and slot 2 becomes -1.
    for (int i = taken; i < reader->fdCount; ++i) reader->fds[i - taken] = reader->fds[i];
    for (int i = reader->fdCount - taken; i < reader->fdCount; ++i) reader->fds[i] = -1;
    reader->fdCount -= taken;
    const uint8_t *payload = h + KAV_MW_DP_HEADER_SIZE;
    // Consuming only moves head. The bytes stay where they are until the next KavMwDpReader_space,
    // so `payload` can still be read below, and a refused message is already behind the reader.
    reader->head += KAV_MW_DP_HEADER_SIZE + length;

    if (record != nullptr) {
        item->index = recordIndex;
        item->spec = record;
        std::memcpy(item->record, payload, length);
        return 1;
    }
    return takeMessage(reader, item, payload, length);
}

// Releases what an item holds. A caller that wants to keep a descriptor must put -1 in its slot
// first, and must not use strings or values inside the JSON tree afterwards.
void KavMwDpIn_done(KavMwDpIn *item) {
    if (item == nullptr) return;
    closeItemFds(item);
    KavCJson_free(item->json);
    item->json = nullptr;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

void closeGiven(KavMwDpCloseFn closeFd, const int *fds, int count) {
    if (fds == nullptr) return;
    for (int i = 0; i < count; ++i) closeOne(closeFd, fds[i]);
}

// Room for a frame of `need` bytes after the unsent ones, within `max`.
bool makeRoom(KavMwDpWriter *w, size_t need) {
    // Moves the unsent bytes to the front, so a pointer from KavMwDpWriter_pending is no longer
    // good after anything has been queued.
    if (w->head > 0) {
        std::memmove(w->buf, w->buf + w->head, w->len - w->head);
        w->len -= w->head;
        w->head = 0;
    }
    // head is 0 here, so len is exactly the number of unsent bytes. It never exceeds max, so the
    // subtraction can't wrap.
    if (need > w->max - w->len) return false;
    // Doubles until the frame fits, but stops at max. With a capacity of 4096, 4000 bytes used,
    // 5000 needed and a max of 10000, it goes to 8192 and then to 10000. The loop ends because the
    // check above has shown that the frame fits within max.
    size_t cap = w->cap;
    while (cap - w->len < need) cap = cap > w->max / 2 ? w->max : cap * 2;
    if (cap != w->cap) {
        void *p = kav_mem_realloc(w->buf, cap);
        if (p == nullptr) return false;
        w->buf = static_cast<uint8_t *>(p);
        w->cap = cap;
    }
    return true;
}

// Needs makeRoom to have succeeded for header and payload together, since nothing is checked here.
// The caller must append exactly `length` payload bytes next, or the receiver loses the frame
// boundaries.
void appendHeader(KavMwDpWriter *w, uint32_t length, uint32_t kind, uint32_t opcode, uint32_t nfds) {
    uint8_t *h = w->buf + w->len;
    kav_store_le32(h, length);
    kav_store_le16(h + 4, static_cast<uint16_t>(kind));
    kav_store_le16(h + 6, static_cast<uint16_t>(opcode));
    kav_store_le16(h + 8, static_cast<uint16_t>(nfds));
    kav_store_le16(h + 10, 0);
    w->len += KAV_MW_DP_HEADER_SIZE;
}

}  // namespace

int KavMwDpWriter_init(KavMwDpWriter *writer, size_t max, KavMwDpCloseFn closeFd) {
    if (writer == nullptr) return 1;
    std::memset(writer, 0, sizeof *writer);
    for (int &fd : writer->fds) fd = -1;
    writer->closeFd = closeFd;
    // max is raised to the first allocation if it is smaller, so cap never starts above max.
    writer->max = max < static_cast<size_t>(KAV_MW_DP_FIRST_CAP) ? static_cast<size_t>(KAV_MW_DP_FIRST_CAP) : max;
    writer->buf = static_cast<uint8_t *>(kav_mem_alloc(KAV_MW_DP_FIRST_CAP));
    if (writer->buf == nullptr) return 1;
    writer->cap = KAV_MW_DP_FIRST_CAP;
    return 0;
}

// Closes the descriptors still waiting to be sent and drops the unsent bytes with them.
void KavMwDpWriter_deinit(KavMwDpWriter *writer) {
    if (writer == nullptr) return;
    closeGiven(writer->closeFd, writer->fds, writer->fdCount);
    for (int &fd : writer->fds) fd = -1;
    writer->fdCount = 0;
    writer->frameCount = 0;
    kav_mem_free(writer->buf);
    writer->buf = nullptr;
    writer->head = writer->len = writer->cap = 0;
}

// Queues a whole frame or nothing. The writer takes over the descriptors either way: on failure
// they are closed at once through its closeFd, so the caller must not close them again. The
// message itself stays with the caller.
int KavMwDpWriter_putJson(KavMwDpWriter *writer, const KavCJsonValue_t *message, const int *fds, int count) {
    const KavMwDpCloseFn closeFd = writer != nullptr ? writer->closeFd : nullptr;
    if (writer == nullptr || writer->buf == nullptr || count < 0 || count > KAV_MW_DP_MAX_FDS ||
        (fds == nullptr && count > 0) || count > KAV_MW_DP_WRITER_FDS - writer->fdCount ||
        (count > 0 && writer->frameCount >= KAV_MW_DP_WRITER_FRAMES)) {
        closeGiven(closeFd, fds, count);
        return 1;
    }
    char *text = message != nullptr ? KavCJson_stringify(message, false) : nullptr;
    const size_t textLen = text != nullptr ? std::strlen(text) : 0;
    if (textLen < 1 || textLen > KAV_MW_DP_MAX_JSON || !makeRoom(writer, KAV_MW_DP_HEADER_SIZE + textLen)) {
        kav_mem_free(text);
        closeGiven(closeFd, fds, count);
        return 1;
    }
    // Positions count from the start of the stream, not of the buffer, so they stay true when
    // makeRoom moves the bytes. With 100 bytes sent and 40 waiting, this frame starts at 140.
    const uint64_t start = writer->sentBytes + (writer->len - writer->head);
    appendHeader(writer, static_cast<uint32_t>(textLen), KAV_MW_DP_KIND_JSON, 0, static_cast<uint32_t>(count));
    std::memcpy(writer->buf + writer->len, text, textLen);
    writer->len += textLen;
    kav_mem_free(text);
    // Only frames with descriptors are tracked; the bytes of others need not wait for anything.
    if (count > 0) {
        KavMwDpWriterFdFrame &f = writer->frames[writer->frameCount++];
        f.start = start;
        f.end = start + KAV_MW_DP_HEADER_SIZE + textLen;
        // Descriptors are numbered over the whole stream as well: after 5 sent and with 2 queued,
        // the first of this frame is number 7.
        f.fdFirst = writer->sentFds + static_cast<uint64_t>(writer->fdCount);
        f.count = static_cast<uint32_t>(count);
        for (int i = 0; i < count; ++i) writer->fds[writer->fdCount++] = fds[i];
    }
    return 0;
}

// Takes bytes already laid out by a pack function. The opcode and size are not compared with the
// table here, but the receiving reader ends the stream when they don't match, so they must come
// from the same record.
int KavMwDpWriter_putRecord(KavMwDpWriter *writer, uint32_t opcode, const uint8_t *bytes, size_t size) {
    if (writer == nullptr || writer->buf == nullptr || opcode < 1 || opcode > 65535 ||
        size > KAV_MW_DP_MAX_RECORD || (bytes == nullptr && size > 0)) {
        return 1;
    }
    if (!makeRoom(writer, KAV_MW_DP_HEADER_SIZE + size)) return 1;
    appendHeader(writer, static_cast<uint32_t>(size), KAV_MW_DP_KIND_RECORD, opcode, 0);
    if (size > 0) std::memcpy(writer->buf + writer->len, bytes, size);
    writer->len += size;
    return 0;
}

// Offers bytes and descriptors to go out in one send and changes nothing itself; the caller
// reports what the system took through KavMwDpWriter_sent. The pointers hold until then or until
// another frame is queued. Null means that there is nothing to send.
const uint8_t *KavMwDpWriter_pending(KavMwDpWriter *writer, size_t *length, const int **fds, int *count) {
    if (length != nullptr) *length = 0;
    if (fds != nullptr) *fds = nullptr;
    if (count != nullptr) *count = 0;
    if (writer == nullptr || writer->buf == nullptr || length == nullptr || fds == nullptr || count == nullptr) {
        return nullptr;
    }
    // Descriptors already passed whose frames have not all left yet wait in
    // the peer's queue; with those the peer never holds more than 28.
    uint64_t inFlight = 0;
    for (int i = 0; i < writer->frameCount; ++i) {
        const KavMwDpWriterFdFrame &f = writer->frames[i];
        if (f.end > writer->sentBytes && writer->sentFds > f.fdFirst) {
            // Only the part already passed counts. For a frame with 3 descriptors from number 4, a
            // sentFds of 6 gives 2, and a sentFds of 9 gives 5, capped to 3.
            const uint64_t passed = writer->sentFds - f.fdFirst;
            inFlight += passed < f.count ? passed : f.count;
        }
    }
    const uint64_t budget = inFlight < KAV_MW_DP_SEND_FDS ? KAV_MW_DP_SEND_FDS - inFlight : 0;
    // Whole frames' descriptors, in order, within the budget.
    uint64_t handed = 0;
    for (int i = 0; i < writer->frameCount; ++i) {
        const KavMwDpWriterFdFrame &f = writer->frames[i];
        const uint64_t last = f.fdFirst + f.count;
        if (last <= writer->sentFds) continue;
        // An earlier send may have taken some of them: with numbers 4 to 6 and sentFds at 6, only
        // one is left.
        const uint64_t unsent = last - (f.fdFirst > writer->sentFds ? f.fdFirst : writer->sentFds);
        // Stops at the first frame that does not fit, even if a later one would, because the peer
        // assigns descriptors by order.
        if (handed + unsent > budget) break;
        handed += unsent;
    }
    const uint64_t handedEnd = writer->sentFds + handed;
    size_t bytes = writer->len - writer->head;
    for (int i = 0; i < writer->frameCount; ++i) {
        const KavMwDpWriterFdFrame &f = writer->frames[i];
        if (f.fdFirst + f.count > handedEnd) {
            // This frame's descriptors do not all go with this send or an
            // earlier one: its bytes wait for them.
            const uint64_t before = f.start > writer->sentBytes ? f.start - writer->sentBytes : 0;
            // Bytes in front of the held frame may still go. If 40 unsent bytes come before it, 40
            // are offered and the rest waits for a later call.
            if (before < bytes) bytes = static_cast<size_t>(before);
            break;
        }
    }
    if (bytes == 0 && handed == 0) return nullptr;
    *length = bytes;
    *fds = handed > 0 ? writer->fds : nullptr;
    *count = static_cast<int>(handed);
    return writer->buf + writer->head;
}

// Records what the system really took, which may be less than pending offered. Both amounts are
// clamped to what is queued. Closing before the send has succeeded would lose the descriptors, so
// this must come after it.
void KavMwDpWriter_sent(KavMwDpWriter *writer, size_t n, int count) {
    if (writer == nullptr) return;
    const size_t unsent = writer->len - writer->head;
    if (n > unsent) n = unsent;
    writer->head += n;
    writer->sentBytes += n;
    if (writer->head == writer->len) writer->head = writer->len = 0;
    if (count < 0) count = 0;
    if (count > writer->fdCount) count = writer->fdCount;
    // The peer holds its own copies now; ours go.
    closeGiven(writer->closeFd, writer->fds, count);
    for (int i = count; i < writer->fdCount; ++i) writer->fds[i - count] = writer->fds[i];
    for (int i = writer->fdCount - count; i < writer->fdCount; ++i) writer->fds[i] = -1;
    writer->fdCount -= count;
    // Moves on together with the shift above, so fds[0] is again descriptor number sentFds, as
    // pending assumes when it returns the start of the array.
    writer->sentFds += static_cast<uint64_t>(count);
    // A frame is followed until its descriptors and its bytes have all gone.
    int kept = 0;
    for (int i = 0; i < writer->frameCount; ++i) {
        const KavMwDpWriterFdFrame f = writer->frames[i];
        // A frame whose descriptors have gone but whose last bytes have not must stay in the list:
        // pending still counts it as in flight for the peer. The frames kept stay in order, on
        // which pending's early breaks depend.
        if (f.fdFirst + f.count > writer->sentFds || f.end > writer->sentBytes) writer->frames[kept++] = f;
    }
    writer->frameCount = kept;
}
