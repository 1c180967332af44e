// KavCYonder/link/KavYdBoxes.h
#pragma once
#include <cstddef>
#include <cstdint>

// The boxes the viewer reached: name, address, port and pin, never a
// password; entry 0 is the most recent. Kept in memory by the viewer and in
// a JSON file in the user's application-data folder:
//   {"version": 1, "boxes": [{"name", "host", "port", "pin"}, ...]}

enum {
    KAV_YD_BOXES_MAX = 16,
    KAV_YD_DEFAULT_PORT = 4790,
    // The file is a few kilobytes at most; anything far larger is not ours
    // and is refused before it is read.
    KAV_YD_BOXES_FILE_MAX = 256 * 1024,
};

typedef struct KavYdBox {
    char name[96];  // the box's name from its welcome; may be empty
    char host[64];
    uint16_t port;  // 1..65535
    char pin[65];   // 64 lower-case hexadecimal digits
} KavYdBox;

typedef struct KavYdBoxes {
    KavYdBox box[KAV_YD_BOXES_MAX];
    int count;
} KavYdBoxes;

// %APPDATA%\KavCYonder\boxes.json, making the folder (0700) and its missing
// parents. False, with `out` empty, when APPDATA is unset or empty, the path
// does not fit or the folder cannot be made.
bool KavYdBoxes_defaultPath(char *out, size_t capacity);
// Empties the list, then reads the file. True when the file is missing (the
// list stays empty) or was read; false for null arguments, a file that cannot
// be read or is larger than KAV_YD_BOXES_FILE_MAX, text that is not JSON, or
// no "boxes" array. Entries that fail a check are skipped; at most 16 kept.
bool KavYdBoxes_load(KavYdBoxes *boxes, const char *path);
// Writes the file whole or not at all (temporary file, flush, replace).
bool KavYdBoxes_save(const KavYdBoxes *boxes, const char *path);
// Puts the box first; an entry of the same host and port is replaced, else
// the oldest of 16 is dropped. A name that is an IPv4 address or holds a
// colon is stored empty, so no name can shadow another box's address; so is
// a name that another remembered box already has: a box names itself, and a
// second "Home" must not take the look-ups (and the password) meant for the
// first. Such a box is reached by its address.
bool KavYdBoxes_remember(KavYdBoxes *boxes, const char *name, const char *host, uint16_t port, const char *pin);
// The first box whose host is the text, else the box whose name is; null
// when none is, or when two or more boxes carry that name (a list written by
// hand or by an older viewer): a look-up by name never guesses.
const KavYdBox *KavYdBoxes_find(const KavYdBoxes *boxes, const char *text);
// KavYdBoxes_find, and when it gives null a line for the user in `why` (cut
// to its capacity): the empty text when nothing matches, else which boxes
// share the name and what to give instead.
const KavYdBox *KavYdBoxes_lookup(const KavYdBoxes *boxes, const char *text, char *why, size_t whyCap);
bool KavYdBoxes_forget(KavYdBoxes *boxes, int index);

// True when the pin is exactly 64 hexadecimal digits; writes them in lower
// case with a NUL into out[65].
bool ydPinNormal(const char *pin, char *out);
