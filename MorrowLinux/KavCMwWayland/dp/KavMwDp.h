// MorrowLinux/KavCMwWayland/dp/KavMwDp.h
#pragma once
#include "MorrowLinux/KavCMwWayland/dp/KavMwDpSchema.h"
#include "kavCCoreLib/json/KavCJson.h"

#include <cstddef>
#include <cstdint>

// The box's display protocol "mwdp" version 4: JSON messages and binary
// records behind a 12-byte little-endian header
//   u32 length, u16 kind (1 message, 2 record), u16 opcode, u16 fds, u16 0,
// with file descriptors passed beside the bytes (buffers, selection
// transfers, captured frames). Reader and writer do no I/O: the transport
// moves bytes and descriptors (SCM_RIGHTS on a local socket, handles on
// Windows) and tells them what went. Descriptors are plain ints for both;
// every one that the reader or writer drops goes through its closeFd once.
//
// Pictures: for "buffer.create" and "remote.frame" the reader checks what it
// can without the buffer: "stride" at least 4 x "width" (every format is 4
// bytes a pixel); KavMwDp_pictureBytes works offset + stride x height out in
// 64 bits, where it cannot overflow. Whoever maps the descriptor must check
// that the object it names holds that many bytes: the reader cannot.

enum {
    KAV_MW_DP_HEADER_SIZE = 12,
    KAV_MW_DP_KIND_JSON = 1,
    KAV_MW_DP_KIND_RECORD = 2,
    KAV_MW_DP_MAX_JSON = 65536,
    KAV_MW_DP_MAX_DEPTH = 8,
    KAV_MW_DP_MAX_RECORD = 16,
    KAV_MW_DP_MAX_FDS = 4,         // with one frame
    KAV_MW_DP_READER_FDS = 32,     // queued in a reader
    KAV_MW_DP_WRITER_FDS = 64,     // pending in a writer
    KAV_MW_DP_SEND_FDS = 28,       // handed for one send, and in the peer's queue
    KAV_MW_DP_WRITER_FRAMES = 128, // descriptor-carrying frames the writer follows
    KAV_MW_DP_FIRST_CAP = 16384,
    KAV_MW_DP_READER_MAX_CAP = 65560,
    KAV_MW_DP_MESSAGE_COUNT = 45,
};

// Indices of some messages in mwdp_messages.
enum KavMwDpMessageIndex : uint32_t {
    KAV_MW_DP_HELLO = 0,
    KAV_MW_DP_WELCOME = 1,
    KAV_MW_DP_BUFFER_CREATE = 2,
    KAV_MW_DP_ERROR = 20,
    KAV_MW_DP_FRAME_DONE = 21,
    KAV_MW_DP_KEY_RECORD = 29,
    KAV_MW_DP_SELECTION_RECEIVE = 32,
    KAV_MW_DP_SELECTION_SEND = 33,
    KAV_MW_DP_REMOTE_FRAME = 39,
};

extern const KavMwDpMessage_t mwdp_messages[KAV_MW_DP_MESSAGE_COUNT];
extern const KavMwDpProtocol_t mwdp_protocol;

// Binary records; in memory as on the wire, fields in order.
typedef struct MwdpFrameDone { uint32_t window, msec; } MwdpFrameDone;
typedef struct MwdpPointerEnter { uint32_t window; int32_t x, y; } MwdpPointerEnter;
typedef struct MwdpPointerLeave { uint32_t window; } MwdpPointerLeave;
typedef struct MwdpPointerMotion { uint32_t window, msec; int32_t x, y; } MwdpPointerMotion;
typedef struct MwdpPointerButton { uint32_t window, msec, button, pressed; } MwdpPointerButton;
typedef struct MwdpPointerAxis { uint32_t window, msec, axis; int32_t steps; } MwdpPointerAxis;
typedef struct MwdpKeyboardEnter { uint32_t window; } MwdpKeyboardEnter;
typedef struct MwdpKeyboardLeave { uint32_t window; } MwdpKeyboardLeave;
typedef struct MwdpKey { uint32_t window, msec, code, pressed; } MwdpKey;

// Record copies: `words` are the record's wire bytes, 4 little-endian bytes a
// field (as many as the record's size).
void mwdp_packFrameDone(uint8_t *words, const MwdpFrameDone *r);
void mwdp_packPointerEnter(uint8_t *words, const MwdpPointerEnter *r);
void mwdp_packPointerLeave(uint8_t *words, const MwdpPointerLeave *r);
void mwdp_packPointerMotion(uint8_t *words, const MwdpPointerMotion *r);
void mwdp_packPointerButton(uint8_t *words, const MwdpPointerButton *r);
void mwdp_packPointerAxis(uint8_t *words, const MwdpPointerAxis *r);
void mwdp_packKeyboardEnter(uint8_t *words, const MwdpKeyboardEnter *r);
void mwdp_packKeyboardLeave(uint8_t *words, const MwdpKeyboardLeave *r);
void mwdp_packKey(uint8_t *words, const MwdpKey *r);
void mwdp_unpackFrameDone(const uint8_t *words, MwdpFrameDone *r);
void mwdp_unpackPointerEnter(const uint8_t *words, MwdpPointerEnter *r);
void mwdp_unpackPointerLeave(const uint8_t *words, MwdpPointerLeave *r);
void mwdp_unpackPointerMotion(const uint8_t *words, MwdpPointerMotion *r);
void mwdp_unpackPointerButton(const uint8_t *words, MwdpPointerButton *r);
void mwdp_unpackPointerAxis(const uint8_t *words, MwdpPointerAxis *r);
void mwdp_unpackKeyboardEnter(const uint8_t *words, MwdpKeyboardEnter *r);
void mwdp_unpackKeyboardLeave(const uint8_t *words, MwdpKeyboardLeave *r);
void mwdp_unpackKey(const uint8_t *words, MwdpKey *r);

// The table entry for index 0..44, else null.
const KavMwDpMessage_t *KavMwDp_message(uint32_t index);
// The record entry with that opcode and its index, or null.
const KavMwDpMessage_t *KavMwDp_record(uint32_t opcode, uint32_t *index);
// The schema check against mwdp_protocol for the sides in `from`.
int32_t KavMwDp_check(const KavCJsonValue_t *message, uint32_t from, const char **code, char *error,
                      size_t errorCap);

typedef void (*KavMwDpCloseFn)(int fd);

typedef struct KavMwDpReader {
    uint8_t *buf;
    size_t head;  // first unconsumed byte
    size_t len;   // end of the data
    size_t cap;   // 16384 at first, at most 65560
    int fds[KAV_MW_DP_READER_FDS];  // received, not yet taken by a frame, oldest first
    int fdCount;
    uint32_t accepts;  // KAV_MW_DP_SIDE_* of the sides whose messages it takes
    KavMwDpCloseFn closeFd;
    const char *errorCode;
    int64_t errorId;
    char error[192];
} KavMwDpReader;

// One frame taken from the reader. Its descriptors and JSON are its own until
// KavMwDpIn_done; a caller that keeps a descriptor sets its slot to -1 first.
typedef struct KavMwDpIn {
    uint32_t index;
    const KavMwDpMessage_t *spec;
    KavCJsonValue_t *json;
    uint8_t record[KAV_MW_DP_MAX_RECORD];
    int fds[KAV_MW_DP_MAX_FDS];  // -1 when unused
    int nfds;
    int64_t id;  // -1 when none
    KavMwDpCloseFn closeFd;
} KavMwDpIn;

int KavMwDpReader_init(KavMwDpReader *reader, uint32_t accepts, KavMwDpCloseFn closeFd);  // 0, or 1
void KavMwDpReader_deinit(KavMwDpReader *reader);  // closes the queued descriptors
// Where received bytes go and how many fit (0 when the buffer is full at its
// largest size and cannot take more).
uint8_t *KavMwDpReader_space(KavMwDpReader *reader, size_t *room);
void KavMwDpReader_wrote(KavMwDpReader *reader, size_t n);  // at most the room
// Queues a received descriptor; false (the descriptor closed) when 32 wait.
bool KavMwDpReader_addFd(KavMwDpReader *reader, int fd);
// 0 no whole frame yet; 1 an item; 2 a message refused (dropped, its
// descriptors closed; errorCode, errorId and error say why); -1 the stream
// is broken (errorCode "protocol"); the reader must not be used further.
int KavMwDpReader_next(KavMwDpReader *reader, KavMwDpIn *item);
void KavMwDpIn_done(KavMwDpIn *item);  // closes its descriptors, frees its JSON; null ignored
// For a "buffer.create" or "remote.frame" item: offset (0 when absent) +
// stride x height, the bytes the mapping must hold. False for other items.
bool KavMwDp_pictureBytes(const KavMwDpIn *item, uint64_t *bytes);

// Frame boundaries of descriptor-carrying frames still pending, so that no
// byte of a frame leaves before the descriptors it names.
typedef struct KavMwDpWriterFdFrame {
    uint64_t start;    // stream positions of the frame's first byte
    uint64_t end;      // and of the byte after it
    uint64_t fdFirst;  // sequence number of its first descriptor
    uint32_t count;
} KavMwDpWriterFdFrame;

typedef struct KavMwDpWriter {
    uint8_t *buf;
    size_t head;  // first unsent byte
    size_t len;
    size_t cap;
    size_t max;
    int fds[KAV_MW_DP_WRITER_FDS];  // pending to be passed
    int fdCount;
    KavMwDpCloseFn closeFd;
    uint64_t sentBytes;  // stream position of buf[head]
    uint64_t sentFds;    // descriptors passed so far
    KavMwDpWriterFdFrame frames[KAV_MW_DP_WRITER_FRAMES];
    int frameCount;
} KavMwDpWriter;

int KavMwDpWriter_init(KavMwDpWriter *writer, size_t max, KavMwDpCloseFn closeFd);  // max >= 16384; 0, or 1
void KavMwDpWriter_deinit(KavMwDpWriter *writer);  // closes the pending descriptors
// Takes the descriptors over in every case: 0, or 1 with them closed.
int KavMwDpWriter_putJson(KavMwDpWriter *writer, const KavCJsonValue_t *message, const int *fds, int count);
int KavMwDpWriter_putRecord(KavMwDpWriter *writer, uint32_t opcode, const uint8_t *bytes, size_t size);
// The bytes that may go now and the descriptors to pass with them: whole
// frames' descriptors, in order, at most 28 together with those passed
// earlier whose frames have not all left (so the peer's queue of 32 never
// overflows). The bytes stop before the first frame whose descriptors are
// neither passed nor handed: no byte leaves ahead of its descriptors. Null
// with length 0 when nothing is pending.
const uint8_t *KavMwDpWriter_pending(KavMwDpWriter *writer, size_t *length, const int **fds, int *count);
// n bytes and the first `count` descriptors went (each at most what is
// pending); the descriptors are closed, they live on in the peer.
void KavMwDpWriter_sent(KavMwDpWriter *writer, size_t n, int count);
