// MorrowLinux/KavCMwWayland/yd/KavMwYd.h
#pragma once
#include "MorrowLinux/KavCMwWayland/dp/KavMwDpSchema.h"
#include "kavCCoreLib/json/KavCJson.h"

#include <cstddef>
#include <cstdint>

// The box protocol "mwyd" version 1: JSON messages and blobs of raw bytes
// behind a 12-byte little-endian header
//   u32 length, u16 kind (1 message, 3 blob), u16 opcode, u16 0, u16 0.
// A message is 1..65536 bytes of one JSON object, no NUL, nested at most 4
// deep; a blob is 1..64 MiB, opcode 1 (an H.264 access unit) or 2 (a PNG
// shot), and only the box sends blobs.

enum {
    KAV_MW_YD_HEADER_SIZE = 12,
    KAV_MW_YD_KIND_JSON = 1,
    KAV_MW_YD_KIND_BLOB = 3,
    KAV_MW_YD_BLOB_PICTURE = 1,
    KAV_MW_YD_BLOB_SHOT = 2,
    KAV_MW_YD_MAX_JSON = 65536,
    KAV_MW_YD_MAX_BLOB = 67108864,
    KAV_MW_YD_MAX_DEPTH = 4,
    KAV_MW_YD_FIRST_CAP = 16384,
};

// Indices of the messages in mwyd_protocol.
enum KavMwYdMessageIndex : uint32_t {
    KAV_MW_YD_HELLO = 0,
    KAV_MW_YD_WELCOME = 1,
    KAV_MW_YD_STATE = 2,
    KAV_MW_YD_VIDEO_START = 3,
    KAV_MW_YD_VIDEO_ACK = 4,
    KAV_MW_YD_VIDEO_KEY = 5,
    KAV_MW_YD_VIDEO_STOP = 6,
    KAV_MW_YD_VIDEO = 7,
    KAV_MW_YD_SHOT_GET = 8,
    KAV_MW_YD_SHOT = 9,
    KAV_MW_YD_POINTER = 10,
    KAV_MW_YD_BUTTON = 11,
    KAV_MW_YD_WHEEL = 12,
    KAV_MW_YD_KEY = 13,
    KAV_MW_YD_ERROR = 14,
    KAV_MW_YD_BYE = 15,
    KAV_MW_YD_SECURE = 16,
    KAV_MW_YD_MESSAGE_COUNT = 17,
};

extern const KavMwDpMessage_t mwyd_messages[KAV_MW_YD_MESSAGE_COUNT];
extern const KavMwDpProtocol_t mwyd_protocol;

// Cuts one side's received byte stream into frames. One per receiving side,
// owned by one thread. `accepts` is the KAV_MW_DP_SIDE_* mask of the sides
// whose messages it takes: the viewer's reader takes the box's (0x2), and
// only such a reader takes blobs.
typedef struct KavMwYdReader {
    uint8_t *buf;
    size_t head;  // first byte not yet consumed
    size_t len;   // end of the bytes received
    size_t cap;
    uint32_t accepts;
    const char *errorCode;  // "protocol" or the schema check's code
    int64_t errorId;        // "id" of the message that failed the check, -1 when none
    char error[192];
} KavMwYdReader;

// One item taken from the reader; valid until the next call on the reader.
typedef struct KavMwYdIn {
    uint32_t kind;          // 1 message, 3 blob
    uint32_t index;         // message: its index in mwyd_messages
    KavCJsonValue_t *json;  // message: the parsed object, owned by the item
    int64_t id;             // message: its "id", -1 when absent or not valid
    uint32_t opcode;        // blob: its opcode
    const uint8_t *data;    // blob: the payload inside the reader's buffer
    size_t size;
} KavMwYdIn;

int KavMwYdReader_init(KavMwYdReader *reader, uint32_t accepts);  // 0, or 1 without memory
void KavMwYdReader_deinit(KavMwYdReader *reader);
// Where the next received bytes go and how many fit; null with *room 0 when
// the buffer cannot grow to hold the frame in front (the caller must treat
// that as the end: the stream cannot advance).
uint8_t *KavMwYdReader_space(KavMwYdReader *reader, size_t *room);
void KavMwYdReader_wrote(KavMwYdReader *reader, size_t n);  // at most the room left
// 0 no whole frame yet; 1 an item; 2 a message that failed the schema check
// (dropped; errorCode, errorId and error say why; the stream goes on); -1 the
// stream is broken (errorCode "protocol"); the reader must not be used
// further.
int KavMwYdReader_next(KavMwYdReader *reader, KavMwYdIn *item);
void KavMwYdIn_done(KavMwYdIn *item);  // frees the JSON; null ignored

// A message as one new frame (kav_mem_free). 0, or 1 with a null frame when
// the text cannot be made, is empty or longer than 65536 bytes, or memory
// runs out. The text is written straight into the frame and every block it
// outgrows is wiped before it is freed, since a message may carry a
// password; the caller wipes the frame.
int KavMwYd_frameJson(const KavCJsonValue_t *message, uint8_t **frame, size_t *frameLen);
// 1 without writing when size is outside 1..64 MiB or the opcode is not 1 or 2.
int KavMwYd_blobHeader(uint8_t header[KAV_MW_YD_HEADER_SIZE], uint32_t opcode, uint64_t size);
int32_t KavMwYd_check(const KavCJsonValue_t *message, uint32_t from, const char **code, char *error,
                      size_t errorCap);
