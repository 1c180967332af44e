// tests/MorrowLinux/KavCMwWayland/dp/KavMwDp_test.cpp
#include "MorrowLinux/KavCMwWayland/dp/KavMwDp.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Descriptors here are numbers the test hands out; every one must be closed
// exactly once, by the reader or writer, or by the test after taking it.
std::map<int, int> g_closes;
// These numbers are not real descriptors. The counter is not reset between tests, so no number is
// handed out twice, and numbers taken one after another are consecutive, which the queue test uses
// for its arithmetic.
int g_nextFd = 1000;

// Given to the readers and writers as their close function. It only counts, so a second close of
// the same number shows as 2 instead of failing unseen.
void countClose(int fd) { ++g_closes[fd]; }

// Tests that count descriptors start from a clean slate.
struct CleanSlate {
    // An assertion that ends a test early leaves its counts in the map, and without this the next
    // test would be blamed for them. The number counter keeps running.
    CleanSlate() { g_closes.clear(); }
};

// The entry is made at 0 straight away, so a descriptor that nobody closes is still in the map and
// fails the final check. Without it a leaked number would simply be missing.
int newFd() {
    const int fd = g_nextFd++;
    g_closes[fd] = 0;
    return fd;
}

// Every descriptor handed out so far was closed exactly once.
void expectAllClosedOnce() {
    // The map is emptied after the check, so a test that loops over cases can call this at the end
    // of each one and count afresh.
    for (const auto &kv : g_closes) EXPECT_EQ(kv.second, 1) << "descriptor " << kv.first << " of " << g_closes.size();
    g_closes.clear();
}

// Builds a frame by hand: a 12-byte little-endian header (length in 4 bytes, then kind, opcode,
// descriptor count and reserved word in 2 each) followed by the payload. The text {} sent as JSON
// gives 02 00 00 00, 01 00, 00 00, 00 00, 00 00, then the two characters.
Bytes frame(uint32_t kind, uint32_t opcode, uint32_t fds, const std::string &payload, uint32_t reserved = 0,
            int64_t length = -1) {
    // A length of 0 or more replaces the real payload size, so a header can promise bytes that do
    // not follow. The case with 65537 is only a header and needs no 64 KiB of text.
    const uint32_t len = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(payload.size());
    Bytes b = {static_cast<uint8_t>(len),        static_cast<uint8_t>(len >> 8),
               static_cast<uint8_t>(len >> 16),  static_cast<uint8_t>(len >> 24),
               static_cast<uint8_t>(kind),       static_cast<uint8_t>(kind >> 8),
               static_cast<uint8_t>(opcode),     static_cast<uint8_t>(opcode >> 8),
               static_cast<uint8_t>(fds),        static_cast<uint8_t>(fds >> 8),
               static_cast<uint8_t>(reserved),   static_cast<uint8_t>(reserved >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// JSON frames are kind 1 with opcode 0; the binary records further down are kind 2 and carry their
// number in the opcode.
Bytes json(const std::string &text, uint32_t fds = 0) { return frame(1, 0, fds, text); }

// Copies the bytes in as many pieces as the reader has room for. Nothing is taken out in between,
// so the reader must be able to hold the whole input. The assertion on room ends the loop when
// none is left, but it returns only from this helper, not from the test.
void feed(KavMwDpReader *r, const Bytes &b) {
    size_t at = 0;
    while (at < b.size()) {
        size_t room = 0;
        uint8_t *p = KavMwDpReader_space(r, &room);
        ASSERT_GT(room, 0u);
        const size_t n = std::min(room, b.size() - at);
        std::memcpy(p, b.data() + at, n);
        KavMwDpReader_wrote(r, n);
        at += n;
    }
}

// The depth counts the object itself, so nested(8) has 7 lists inside it and nested(9) has 8. The
// depth must be at least 1, because depth - 1 is turned into an unsigned count.
std::string nested(int depth) {
    // {"type":"hello","version":1,"x":[[...[1]...]]}: the object is one level.
    return R"({"type":"hello","version":1,"x":)" + std::string(static_cast<size_t>(depth - 1), '[') + "1" +
           std::string(static_cast<size_t>(depth - 1), ']') + "}";
}

// The stride of 400 is exactly 4 x the width of 100, the smallest one accepted; a case below uses
// 399 to fall just under it.
const char *const kBuffer =
    R"({"type":"buffer.create","buffer":5,"width":100,"height":50,"stride":400,"format":"argb8888"})";

// One row of the reader's table. A result of 1 is a message taken, 2 is a message refused with the
// stream still usable, and -1 is a protocol error. The fields after the result are read only for
// the results named beside them.
struct ReadCase {
    const char *name;
    // The side whose messages this reader takes, that is, the sender and not the reader itself.
    uint32_t accepts;
    int fdsBefore;  // queued before the frame
    Bytes bytes;
    int result;
    const char *code;   // for 2 and -1
    const char *error;  // start of the text, for 2 and -1
    uint32_t index;     // for 1
    int nfds;           // for 1
};

TEST(KavMwDpReader, TakesAndRefusesFramesAsTheTableSays) {
    CleanSlate clean;
    // The names cross over on purpose: a server reads what clients send, so its reader is set up
    // with the client side, and the other way round.
    const uint32_t kServerSide = KAV_MW_DP_SIDE_CLIENT;  // takes the clients' messages
    const uint32_t kClientSide = KAV_MW_DP_SIDE_SERVER;
    std::string big = R"({"type":"hello","version":1,"pad":")";
    // Fills the text up to exactly KAV_MW_DP_MAX_JSON bytes. The start is 35 characters long, and
    // the 2 subtracted are the closing quote and brace.
    big += std::string(KAV_MW_DP_MAX_JSON - big.size() - 2, 'p') + "\"}";
    // Four little-endian words: 7, 16, -5 (fb ff ff ff) and 32. The length of 16 is given because
    // the text contains NULs and would otherwise end at the first one.
    const std::string motion("\x07\0\0\0\x10\0\0\0\xfb\xff\xff\xff\x20\0\0\0", 16);
    const std::string sel = R"({"type":"selection.receive","mime":"text/plain"})";
    // The rows sit on both sides of each limit where they can: 8 and 9 levels, a stride of 400 and
    // 399, 16 and 12 bytes of a record. With five descriptors named and four queued, the expected
    // text is the one about the limit of 4, so that check comes before the comparison with what
    // arrived.
    const ReadCase kCases[] = {
        {"buffer.create with its descriptor", kServerSide, 1, json(kBuffer, 1), 1, "", "", 2, 1},
        {"buffer.create without a descriptor", kServerSide, 0, json(kBuffer, 0), 2, "bad_fd",
         "buffer.create comes with 1 fd(s), not 0", 0, 0},
        {"buffer.create with two", kServerSide, 2, json(kBuffer, 2), 2, "bad_fd",
         "buffer.create comes with 1 fd(s), not 2", 0, 0},
        {"a named descriptor that never came", kServerSide, 0, json(kBuffer, 1), -1, "protocol",
         "a message names 1 fds, 0 came", 0, 0},
        {"selection.receive with its descriptor", kServerSide, 1, json(sel, 1), 1, "", "", 32, 1},
        {"reserved word set", kServerSide, 0, frame(1, 0, 0, "{}", 1), -1, "protocol",
         "a header whose last word is not 0", 0, 0},
        {"five descriptors", kServerSide, 4, json(kBuffer, 5), -1, "protocol", "a message with 5 fds (at most 4)", 0,
         0},
        {"empty JSON", kServerSide, 0, json(""), -1, "protocol", "a JSON message of 0 bytes, opcode 0", 0, 0},
        {"JSON with an opcode", kServerSide, 0, frame(1, 3, 0, "{}"), -1, "protocol",
         "a JSON message of 2 bytes, opcode 3", 0, 0},
        {"JSON too long", kServerSide, 0, frame(1, 0, 0, "", 0, 65537), -1, "protocol",
         "a JSON message of 65537 bytes, opcode 0", 0, 0},
        {"the largest JSON", kServerSide, 0, json(big), 1, "", "", 0, 0},
        {"pointer.motion at a client", kClientSide, 0, frame(2, 4, 0, motion), 1, "", "", 24, 0},
        {"pointer.motion at a server", kServerSide, 0, frame(2, 4, 0, motion), -1, "protocol",
         "binary record 4 is not this side's to receive", 0, 0},
        {"pointer.motion of 12 bytes", kClientSide, 0, frame(2, 4, 0, motion.substr(0, 12)), -1, "protocol",
         "binary record 4 of 12 bytes, or with fds", 0, 0},
        {"a record with a descriptor", kClientSide, 1, frame(2, 4, 1, motion), -1, "protocol",
         "binary record 4 of 16 bytes, or with fds", 0, 0},
        {"an unknown record", kClientSide, 0, frame(2, 10, 0, motion), -1, "protocol",
         "binary record 10 is not this side's to receive", 0, 0},
        {"a frame of kind 3", kClientSide, 0, frame(3, 1, 0, "x"), -1, "protocol", "a frame of kind 3", 0, 0},
        {"nested 8 deep", kServerSide, 0, json(nested(8)), 1, "", "", 0, 0},
        {"nested 9 deep", kServerSide, 0, json(nested(9)), -1, "protocol",
         "a message nested deeper than 8 (or with a NUL)", 0, 0},
        {"a NUL", kServerSide, 0, json(std::string("{\"type\":\"hello\",\0\"version\":1}", 29)), -1, "protocol",
         "a message nested deeper than 8 (or with a NUL)", 0, 0},
        {"a list, not an object", kServerSide, 1, json("[1]", 1), -1, "protocol",
         "a message that is not a JSON object (", 0, 0},
        {"not JSON", kServerSide, 0, json("{\"type\""), -1, "protocol", "a message that is not a JSON object (", 0, 0},
        {"an unknown type", kServerSide, 0, json(R"({"type":"nope","id":7})"), 2, "unknown_type", "", 0, 0},
        {"another side's message", kServerSide, 0, json(R"({"type":"welcome"})"), 2, "unknown_type", "", 0, 0},
        {"a field out of range", kServerSide, 0, json(R"({"type":"hello","version":0,"id":9})"), 2, "bad_field", "",
         0, 0},
        {"stride below 4 x width", kServerSide, 1,
         json(R"({"type":"buffer.create","buffer":5,"width":100,"height":50,"stride":399,"format":"argb8888"})", 1),
         2, "bad_field", "buffer.create: a stride of 399 is less than 4 x the width of 100", 0, 0},
        {"remote.frame stride below 4 x width", kClientSide, 1,
         json(R"({"type":"remote.frame","width":2,"height":2,"stride":4,"format":"xbgr8888"})", 1), 2, "bad_field",
         "remote.frame: a stride of 4 is less than 4 x the width of 2", 0, 0},
        {"remote.frame at its largest", kClientSide, 1,
         json(R"({"type":"remote.frame","width":32767,"height":32767,"stride":131068,"format":"xbgr8888"})", 1), 1,
         "", "", 39, 1},
        {"menu.set with nested items", kServerSide, 0,
         json(R"({"type":"menu.set","window":1,"menus":[{"id":"f","label":"File","items":[{"id":"o","label":"Open",)"
              R"("items":[{"sep":true}]}]}]})"),
         1, "", "", 14, 0},
        {"menu.set with a menu missing its items", kServerSide, 0,
         json(R"({"type":"menu.set","window":1,"menus":[{"id":"f","label":"File"}]})"), 2, "bad_field", "", 0, 0},
        {"selection.cancelled, no fields", kClientSide, 0, json(R"({"type":"selection.cancelled"})"), 1, "", "", 34,
         0},
    };
    // A fresh reader for each row, because a protocol error or descriptors left in the queue must
    // not reach the next one.
    for (const ReadCase &c : kCases) {
        SCOPED_TRACE(c.name);
        KavMwDpReader r;
        ASSERT_EQ(KavMwDpReader_init(&r, c.accepts, countClose), 0);
        // Kept in the order they were queued, since a message must receive its descriptors in that
        // same order.
        std::vector<int> given;
        for (int i = 0; i < c.fdsBefore; ++i) {
            given.push_back(newFd());
            ASSERT_TRUE(KavMwDpReader_addFd(&r, given.back()));
        }
        // Everything but the last byte first: never a frame early.
        KavMwDpIn item;
        // For a frame that is only a header this feeds 11 of its 12 bytes, so even the header is
        // incomplete here.
        feed(&r, Bytes(c.bytes.begin(), c.bytes.end() - 1));
        // The early look is skipped for errors that can be told from the header alone, since the
        // reader may report those before the payload is complete. Here rfind with position 0 tests
        // whether the text starts that way. A descriptor that never came is not in the list, so
        // that error must wait for the whole frame.
        if (c.bytes.size() > KAV_MW_DP_HEADER_SIZE && std::string(c.error).rfind("a header", 0) != 0 &&
            std::string(c.error).rfind("a message with", 0) != 0 && std::string(c.error).rfind("a JSON", 0) != 0 &&
            std::string(c.error).rfind("binary record", 0) != 0 && std::string(c.error).rfind("a frame", 0) != 0) {
            EXPECT_EQ(KavMwDpReader_next(&r, &item), 0);
        }
        feed(&r, Bytes(c.bytes.end() - 1, c.bytes.end()));
        const int got = KavMwDpReader_next(&r, &item);
        EXPECT_EQ(got, c.result) << r.error;
        if (c.result == 1) {
            EXPECT_EQ(item.index, c.index);
            // Compares pointers, not contents: the item must refer to the entry of the message
            // table itself.
            EXPECT_EQ(item.spec, KavMwDp_message(c.index));
            EXPECT_EQ(item.nfds, c.nfds);
            for (int i = 0; i < c.nfds; ++i) EXPECT_EQ(item.fds[i], given[static_cast<size_t>(i)]);
            KavMwDpIn_done(&item);
            // Nothing may be left over: the one frame was consumed whole, and asking again must
            // not return it a second time.
            EXPECT_EQ(KavMwDpReader_next(&r, &item), 0);
        } else {
            EXPECT_STREQ(r.errorCode, c.code);
            // Only the start of the text is compared, because some messages go on with details,
            // such as why the JSON did not parse. An empty expectation matches whatever text there
            // is.
            EXPECT_EQ(std::string(r.error).rfind(c.error, 0), 0u) << r.error;
            // A message that is not taken leaves the item empty, with no JSON and each slot at -1,
            // so calling KavMwDpIn_done on it is harmless.
            EXPECT_EQ(item.json, nullptr);
            for (int fd : item.fds) EXPECT_EQ(fd, -1);
        }
        KavMwDpIn_done(&item);
        KavMwDpIn_done(&item);  // twice closes nothing twice
        KavMwDpReader_deinit(&r);
        // By now each descriptor of the row must have been closed once, whether by the item, by
        // the refusal or by deinit emptying the queue.
        expectAllClosedOnce();
    }
}

// Feeds four frames at once and takes them one by one, so it also shows that a refused message
// does not disturb the frames behind it.
TEST(KavMwDpReader, RecordsAndIdsComeThrough) {
    CleanSlate clean;
    KavMwDpReader r;
    ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_SERVER, countClose), 0);
    MwdpPointerMotion m{7, 16, -5, 32};
    uint8_t words[16];
    mwdp_packPointerMotion(words, &m);
    feed(&r, frame(2, 4, 0, std::string(reinterpret_cast<char *>(words), 16)));
    feed(&r, json(R"({"type":"remote.state","locked":true,"id":2147483647})"));
    // The number 1 is not accepted where a boolean is wanted. The id of 12 is still readable, and
    // it is reported so that an answer can name the message.
    feed(&r, json(R"({"type":"remote.state","locked":1,"id":12})"));
    // 2147483648 is one more than a signed 32-bit integer holds; the frame two lines up uses the
    // largest value that fits.
    feed(&r, json(R"({"type":"remote.state","locked":false,"id":2147483648})"));
    KavMwDpIn item;
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 1);
    MwdpPointerMotion back{};
    mwdp_unpackPointerMotion(item.record, &back);
    EXPECT_EQ(back.window, 7u);
    EXPECT_EQ(back.msec, 16u);
    EXPECT_EQ(back.x, -5);
    EXPECT_EQ(back.y, 32);
    // A binary record has no id field, which shows as -1.
    EXPECT_EQ(item.id, -1);
    KavMwDpIn_done(&item);
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 1);
    EXPECT_EQ(item.id, 2147483647);
    EXPECT_TRUE(KavMwDp_bool(item.json, "locked", false));
    KavMwDpIn_done(&item);
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 2);
    // For a refused message the id is found on the reader and not on the item, which stays empty.
    EXPECT_EQ(r.errorId, 12);
    EXPECT_STREQ(r.errorCode, "bad_field");
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 2);  // an id out of range is a bad field, and no id
    EXPECT_EQ(r.errorId, -1);
    EXPECT_EQ(KavMwDpReader_next(&r, &item), 0);
    KavMwDpReader_deinit(&r);
}

// Writes each record's words by hand, then unpacks and packs them again. Bytes that come back the
// same prove that no field was swapped, cut short or given the wrong byte order.
TEST(KavMwDp, RecordCopiesKeepEveryFieldInOrder) {
    CleanSlate clean;
    struct Case {
        const char *name;
        uint32_t opcode;
        std::vector<uint32_t> words;
    };
    // Most words within a row differ, so two swapped fields would show. Negative numbers and words
    // with the top bit set check that signed fields keep their bits.
    const Case kCases[] = {
        {"frame.done", 1, {0x01020304u, 0xfffffffeu}},
        {"pointer.enter", 2, {9, static_cast<uint32_t>(-1), 0x7fffffffu}},
        {"pointer.leave", 3, {0xdeadbeefu}},
        {"pointer.motion", 4, {1, 2, static_cast<uint32_t>(-3), 4}},
        {"pointer.button", 5, {1, 2, 272, 1}},
        {"pointer.axis", 6, {1, 2, 0, static_cast<uint32_t>(-120)}},
        {"keyboard.enter", 7, {77}},
        {"keyboard.leave", 8, {78}},
        {"key", 9, {5, 6, 30, 0}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        uint32_t index = 0;
        const KavMwDpMessage_t *spec = KavMwDp_record(c.opcode, &index);
        ASSERT_NE(spec, nullptr);
        EXPECT_STREQ(spec->name, c.name);
        // Each field is one 32-bit word, so a record's size follows from its field count:
        // pointer.motion has 4 fields and 16 bytes.
        EXPECT_EQ(spec->size, 4 * c.words.size());
        EXPECT_EQ(spec->fieldCount, c.words.size());
        EXPECT_EQ(KavMwDp_message(index), spec);
        uint8_t wire[16] = {0};
        for (size_t i = 0; i < c.words.size(); ++i) {
            // Lowest byte first: 0x01020304 becomes 04 03 02 01. Doing it with shifts keeps the
            // expected bytes independent of the functions under test.
            for (size_t k = 0; k < 4; ++k) wire[4 * i + k] = static_cast<uint8_t>(c.words[i] >> (8 * k));
        }
        uint8_t again[16] = {0};
        switch (c.opcode) {
// Each record has its own struct and its own pair of functions, so a macro stands in for a loop
// body. The size check proves the struct has no padding, which the memcmp after it relies on. The
// break at the end closes the case, so a use needs only its semicolon.
#define ROUND(T, unpack, pack) \
    {                          \
        T rec{};               \
        unpack(wire, &rec);    \
        pack(again, &rec);     \
        EXPECT_EQ(sizeof rec, spec->size); \
        EXPECT_EQ(std::memcmp(&rec, wire, sizeof rec), 0); /* in memory as on the wire (little-endian host) */ \
    } break
        case 1: ROUND(MwdpFrameDone, mwdp_unpackFrameDone, mwdp_packFrameDone);
        case 2: ROUND(MwdpPointerEnter, mwdp_unpackPointerEnter, mwdp_packPointerEnter);
        case 3: ROUND(MwdpPointerLeave, mwdp_unpackPointerLeave, mwdp_packPointerLeave);
        case 4: ROUND(MwdpPointerMotion, mwdp_unpackPointerMotion, mwdp_packPointerMotion);
        case 5: ROUND(MwdpPointerButton, mwdp_unpackPointerButton, mwdp_packPointerButton);
        case 6: ROUND(MwdpPointerAxis, mwdp_unpackPointerAxis, mwdp_packPointerAxis);
        case 7: ROUND(MwdpKeyboardEnter, mwdp_unpackKeyboardEnter, mwdp_packKeyboardEnter);
        case 8: ROUND(MwdpKeyboardLeave, mwdp_unpackKeyboardLeave, mwdp_packKeyboardLeave);
        case 9: ROUND(MwdpKey, mwdp_unpackKey, mwdp_packKey);
#undef ROUND
        }
        // Compares all 16 bytes even for shorter records. The rest of both arrays is zero, so a
        // pack function that writes past its record, within the array, is caught.
        EXPECT_EQ(Bytes(again, again + 16), Bytes(wire, wire + 16));
    }
    // Opcodes run from 1 to 9, so 0 and 10 are the nearest values outside. The index pointer may
    // be null when the caller does not need it.
    EXPECT_EQ(KavMwDp_record(10, nullptr), nullptr);
    EXPECT_EQ(KavMwDp_record(0, nullptr), nullptr);
    // The table has 45 entries, 0 to 44, so 45 is the first index past the end.
    EXPECT_EQ(KavMwDp_message(45), nullptr);
    EXPECT_STREQ(mwdp_protocol.name, "mwdp");
    EXPECT_EQ(mwdp_protocol.version, 4u);
    EXPECT_EQ(mwdp_protocol.messageCount, 45u);
}

TEST(KavMwDp, TableNamesSidesAndDescriptors) {
    CleanSlate clean;
    struct Row {
        uint32_t index;
        const char *name;
        // A set of bits: 1 for the client, 2 for the server, and 3 for a message that both may
        // send.
        uint32_t from;
        uint32_t fds;
    };
    // The reader reports messages by these same positions, as in 2 for buffer.create and 32 for
    // selection.receive in the table of frames above. Moving an entry breaks both tests.
    const Row kRows[] = {
        {0, "hello", 1, 0},           {1, "welcome", 2, 0},           {2, "buffer.create", 1, 1},
        {16, "menu.visibility", 3, 0}, {20, "error", 2, 0},            {30, "selection.set", 1, 0},
        {32, "selection.receive", 1, 1}, {33, "selection.send", 2, 1}, {34, "selection.cancelled", 2, 0},
        {39, "remote.frame", 2, 1},    {44, "remote.secure", 1, 0},
    };
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const KavMwDpMessage_t *m = KavMwDp_message(row.index);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, row.name);
        EXPECT_EQ(m->from, row.from);
        EXPECT_EQ(m->fds, row.fds);
    }
    // Every JSON message is checked by its own name on the side that sends it.
    for (uint32_t i = 0; i < KAV_MW_DP_MESSAGE_COUNT; ++i) {
        const KavMwDpMessage_t *m = KavMwDp_message(i);
        // The nine binary records fill positions 21 to 29 without a gap, so a record's position is
        // 20 plus its opcode: pointer.motion, opcode 4, is at 24.
        EXPECT_EQ(m->kind == 2, i >= 21 && i <= 29) << m->name;
    }
    // "menu.visibility" is both sides' to send.
    KavCJsonValue_t *msg = KavMwDp_new("menu.visibility");
    KavMwDp_setInt(msg, "window", 3);
    KavMwDp_setBool(msg, "shown", true);
    // A successful check returns the message's position in the table. The null pointers say that
    // the caller wants neither an error text nor its details.
    EXPECT_EQ(KavMwDp_check(msg, KAV_MW_DP_SIDE_CLIENT, nullptr, nullptr, 0), 16);
    EXPECT_EQ(KavMwDp_check(msg, KAV_MW_DP_SIDE_SERVER, nullptr, nullptr, 0), 16);
    KavCJson_free(msg);
}

TEST(KavMwDpReader, PictureBytesAreWorkedOutIn64Bits) {
    CleanSlate clean;
    KavMwDpReader r;
    ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_SERVER, countClose), 0);
    ASSERT_TRUE(KavMwDpReader_addFd(&r, newFd()));
    // The stride is 4 x 32767, the smallest allowed for the largest width.
    feed(&r, json(R"({"type":"remote.frame","width":32767,"height":32767,"stride":131068,"format":"xbgr8888"})", 1));
    KavMwDpIn item;
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 1);
    uint64_t bytes = 0;
    ASSERT_TRUE(KavMwDp_pictureBytes(&item, &bytes));
    // 131068 x 32767 is 4294705156, which a signed 32-bit product could not hold.
    EXPECT_EQ(bytes, UINT64_C(131068) * 32767);  // above 2^32
    KavMwDpIn_done(&item);
    KavMwDpReader_deinit(&r);

    // The same struct is set up again after deinit, now for the client side, because buffer.create
    // is a client's message and the reader above would refuse it.
    ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_CLIENT, countClose), 0);
    ASSERT_TRUE(KavMwDpReader_addFd(&r, newFd()));
    feed(&r, json(R"({"type":"buffer.create","buffer":1,"width":16384,"height":16384,"stride":65536,)"
                  R"("format":"xrgb8888","offset":268435455})",
                  1));
    feed(&r, json(R"({"type":"surface.commit","window":1})"));
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 1);
    ASSERT_TRUE(KavMwDp_pictureBytes(&item, &bytes));
    // The offset counts as well: 268435455 + 65536 x 16384 is 1342177279 bytes.
    EXPECT_EQ(bytes, UINT64_C(268435455) + UINT64_C(65536) * 16384);
    KavMwDpIn_done(&item);
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 1);
    // surface.commit describes no picture, so there is no size to give and the function says so by
    // returning false.
    EXPECT_FALSE(KavMwDp_pictureBytes(&item, &bytes));
    KavMwDpIn_done(&item);
    KavMwDpReader_deinit(&r);
    expectAllClosedOnce();
}

TEST(KavMwDpReader, QueueHoldsThirtyTwoDescriptorsAndClosesTheRest) {
    CleanSlate clean;
    KavMwDpReader r;
    ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_CLIENT, countClose), 0);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(KavMwDpReader_addFd(&r, newFd()));
    // The 33rd descriptor. The reader takes ownership even when it refuses, so the caller must not
    // close it again.
    const int extra = newFd();
    EXPECT_FALSE(KavMwDpReader_addFd(&r, extra));
    EXPECT_EQ(g_closes[extra], 1);
    EXPECT_EQ(r.fdCount, 32);
    // A frame takes the oldest; the rest move up in order.
    feed(&r, json(kBuffer, 1));
    KavMwDpIn item;
    ASSERT_EQ(KavMwDpReader_next(&r, &item), 1);
    // The numbers are consecutive: if extra is 1032, the queue held 1000 to 1031. The frame takes
    // 1000, and 1001 moves to the front with 1031 last, at place 30.
    EXPECT_EQ(item.fds[0], extra - 32);
    EXPECT_EQ(r.fds[0], extra - 31);
    EXPECT_EQ(r.fds[30], extra - 1);
    EXPECT_EQ(r.fdCount, 31);
    KavMwDpIn_done(&item);
    KavMwDpReader_deinit(&r);
    expectAllClosedOnce();
}

TEST(KavMwDpReader, BufferGrowsToTheLargestFrameAndNoFurther) {
    CleanSlate clean;
    KavMwDpReader r;
    ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_CLIENT, countClose), 0);
    // The reader starts small, and one frame of the largest size is enough to make it grow.
    EXPECT_EQ(r.cap, 16384u);
    std::string big = R"({"type":"hello","version":1,"pad":")";
    big += std::string(KAV_MW_DP_MAX_JSON - big.size() - 2, 'p') + "\"}";
    Bytes stream = json(big);
    const Bytes small = json(R"({"type":"hello","version":2})");
    stream.insert(stream.end(), small.begin(), small.end());
    stream.insert(stream.end(), stream.begin(), stream.end());
    kavtest::Rng rng(7);
    size_t at = 0;
    int items = 0;
    while (at < stream.size() || items < 4) {
        size_t room = 0;
        uint8_t *p = KavMwDpReader_space(&r, &room);
        // Looked at right after asking for space, on each round, so growth past the limit is seen
        // at once and not only at the end.
        EXPECT_LE(r.cap, static_cast<size_t>(KAV_MW_DP_READER_MAX_CAP));
        if (at < stream.size()) {
            ASSERT_GT(room, 0u);
            // Random pieces end anywhere, in the middle of a header too, so frames must be put
            // together across several reads.
            const size_t n = std::min({room, stream.size() - at, static_cast<size_t>(1 + rng.below(9000))});
            std::memcpy(p, stream.data() + at, n);
            KavMwDpReader_wrote(&r, n);
            at += n;
        }
        KavMwDpIn item;
        int got;
        // Takes out every whole frame before more bytes are added. That makes room again; a reader
        // that is never emptied would run out at its largest size.
        while ((got = KavMwDpReader_next(&r, &item)) == 1) {
            // The long message has version 1 and the short one version 2, and they alternate, so
            // an odd or even count tells which must come next.
            EXPECT_EQ(KavMwDp_int(item.json, "version", 0), items % 2 == 0 ? 1 : 2);
            ++items;
            KavMwDpIn_done(&item);
        }
        ASSERT_EQ(got, 0) << r.error;
    }
    EXPECT_EQ(items, 4);
    EXPECT_EQ(r.cap, static_cast<size_t>(KAV_MW_DP_READER_MAX_CAP));
    KavMwDpReader_deinit(&r);
}

// ---------------------------------------------------------------------------
// Writer

KavCJsonValue_t *bufferCreate(int id) {
    // Builds a valid message with the smallest stride for its width, 4 x 4 = 16. The caller frees
    // it; putting it into a writer does not.
    KavCJsonValue_t *m = KavMwDp_new("buffer.create");
    KavMwDp_setInt(m, "buffer", id);
    KavMwDp_setInt(m, "width", 4);
    KavMwDp_setInt(m, "height", 4);
    KavMwDp_setInt(m, "stride", 16);
    KavMwDp_setString(m, "format", "xrgb8888");
    return m;
}

// Frames start where the earlier ones end: the header's length says so.
std::vector<size_t> frameStarts(const uint8_t *p, size_t n) {
    // Finds the frames from the bytes alone, without asking the writer. Payloads of 90 and 8 bytes
    // give starts at 0, 102 and 122. Three of the four length bytes are enough for the sizes a
    // frame may have.
    std::vector<size_t> starts;
    size_t at = 0;
    while (at + 12 <= n) {
        starts.push_back(at);
        at += 12 + (static_cast<size_t>(p[at]) | static_cast<size_t>(p[at + 1]) << 8 |
                    static_cast<size_t>(p[at + 2]) << 16);
    }
    return starts;
}

TEST(KavMwDpWriter, BytesNeverLeaveAheadOfTheirDescriptors) {
    CleanSlate clean;
    struct Case {
        const char *name;
        int frames;
        int fdsEach;
        int firstHanded;     // descriptors handed by the first pending
        int framesFirst;     // whole frames whose bytes may go with them
    };
    // At most 28 descriptors go at once, and a frame's descriptors are not split. With 3 each,
    // nine frames make 27 and a tenth would make 30, so it waits; with 4 each, seven frames make
    // exactly 28.
    const Case kCases[] = {
        {"10 frames of 4: 40 pending, 28 handed", 10, 4, 28, 7},
        {"10 frames of 3: whole frames, the tenth waits", 10, 3, 27, 9},
        {"7 frames of 4 fit", 7, 4, 28, 7},
        {"frames of 1", 30, 1, 28, 28},
        {"no descriptors", 5, 0, 0, 5},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KavMwDpWriter w;
        ASSERT_EQ(KavMwDpWriter_init(&w, 1 << 20, countClose), 0);
        std::vector<int> all;
        for (int f = 0; f < c.frames; ++f) {
            std::vector<int> fds;
            for (int i = 0; i < c.fdsEach; ++i) fds.push_back(newFd());
            all.insert(all.end(), fds.begin(), fds.end());
            KavCJsonValue_t *m = bufferCreate(f + 1);
            // The writer accepts 3 or 4 descriptors here although buffer.create comes with one: it
            // limits the number but does not compare it with the message table.
            ASSERT_EQ(KavMwDpWriter_putJson(&w, m, fds.data(), c.fdsEach), 0);
            KavCJson_free(m);
            // A record with no descriptors between them.
            const uint8_t rec[8] = {1, 0, 0, 0, 2, 0, 0, 0};
            // The records make the frames alternate, so the JSON message number f, counted from 0,
            // starts at starts[2 * f].
            ASSERT_EQ(KavMwDpWriter_putRecord(&w, 1, rec, sizeof rec), 0);
        }
        const size_t total = w.len - w.head;
        const std::vector<size_t> starts = frameStarts(w.buf + w.head, total);
        ASSERT_EQ(starts.size(), static_cast<size_t>(2 * c.frames));
        size_t len = 0;
        const int *fds = nullptr;
        int count = 0;
        const uint8_t *p = KavMwDpWriter_pending(&w, &len, &fds, &count);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(count, c.firstHanded);
        // The bytes may run up to the first message whose descriptors must wait, and the record in
        // front of that message still goes. For 7 of 10 messages this is starts[14]. When no
        // message has to wait, everything pending may go.
        const size_t wantLen = c.framesFirst == c.frames ? total : starts[static_cast<size_t>(2 * c.framesFirst)];
        EXPECT_EQ(len, wantLen);
        for (int i = 0; i < count; ++i) EXPECT_EQ(fds[i], all[static_cast<size_t>(i)]);

        // A few bytes go with the descriptors: until their frames have left,
        // no more descriptors are handed, and the bytes still stop in front
        // of the first frame whose descriptors have not gone.
        KavMwDpWriter_sent(&w, 5, count);
        // Once handed over, the writer's own copies are closed, even though only 5 bytes have
        // left: the peer has its copies by then.
        for (int i = 0; i < count; ++i) EXPECT_EQ(g_closes[all[static_cast<size_t>(i)]], 1);
        EXPECT_EQ(w.fdCount, static_cast<int>(all.size()) - count);
        for (int i = 0; i < w.fdCount; ++i) EXPECT_EQ(w.fds[i], all[static_cast<size_t>(count + i)]);
        // Saved because the next call to pending overwrites count.
        const int passed = count;
        p = KavMwDpWriter_pending(&w, &len, &fds, &count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(len, wantLen - 5);
        KavMwDpWriter_sent(&w, len, 0);
        // Their frames gone, the rest are handed with all the bytes left.
        p = KavMwDpWriter_pending(&w, &len, &fds, &count);
        // What is left over from the first batch: 40 - 28 = 12 in the first case, 30 - 27 = 3 in
        // the second and 30 - 28 = 2 in the fourth.
        EXPECT_EQ(count, static_cast<int>(all.size()) - passed);
        EXPECT_EQ(len, total - wantLen);
        if (count > 0) {
            EXPECT_EQ(fds[0], all[static_cast<size_t>(passed)]);
        }
        KavMwDpWriter_sent(&w, len, count);
        // An emptied writer goes back to the start of its buffer, and asking for pending bytes
        // then gives null with a length of 0.
        EXPECT_EQ(w.head, 0u);
        EXPECT_EQ(w.len, 0u);
        EXPECT_EQ(KavMwDpWriter_pending(&w, &len, &fds, &count), nullptr);
        EXPECT_EQ(len, 0u);
        KavMwDpWriter_deinit(&w);
        expectAllClosedOnce();
    }
}

// A put takes over the descriptors whether it succeeds or not. A caller that closed them after a
// refusal would close them twice, so each refusal here is followed by a count.
TEST(KavMwDpWriter, RefusedPutsCloseTheirDescriptors) {
    CleanSlate clean;
    KavMwDpWriter w;
    ASSERT_EQ(KavMwDpWriter_init(&w, 16384, countClose), 0);
    KavCJsonValue_t *m = bufferCreate(1);
    // One more than the 4 that a message may carry.
    int five[5] = {newFd(), newFd(), newFd(), newFd(), newFd()};
    EXPECT_EQ(KavMwDpWriter_putJson(&w, m, five, 5), 1);
    for (int fd : five) EXPECT_EQ(g_closes[fd], 1);

    // 64 pending at most.
    for (int i = 0; i < 16; ++i) {
        // 16 messages with 4 each fill the writer to its limit of 64, so a single further
        // descriptor is refused. The same message is put each time, since the writer leaves it
        // untouched.
        int four[4] = {newFd(), newFd(), newFd(), newFd()};
        ASSERT_EQ(KavMwDpWriter_putJson(&w, m, four, 4), 0);
    }
    int one = newFd();
    EXPECT_EQ(KavMwDpWriter_putJson(&w, m, &one, 1), 1);
    EXPECT_EQ(g_closes[one], 1);
    EXPECT_EQ(w.fdCount, 64);

    // Text longer than a frame may carry, or more than the writer may hold.
    KavCJsonValue_t *huge = KavMwDp_new("hello");
    KavMwDp_setString(huge, "pad", std::string(70000, 'x').c_str());
    int two[1] = {newFd()};
    // Reports 4 descriptors as gone with no bytes sent, which brings the 64 down to 60. Without
    // these free places the next two puts would be refused for their descriptor and not for their
    // size.
    KavMwDpWriter_sent(&w, 0, 4);
    EXPECT_EQ(KavMwDpWriter_putJson(&w, huge, two, 1), 1);
    KavCJson_free(huge);
    KavCJsonValue_t *wide = KavMwDp_new("hello");
    // On its own this text would still fit in 16384 bytes; the frames already waiting are what
    // leave too little room.
    KavMwDp_setString(wide, "pad", std::string(16000, 'x').c_str());
    int three[1] = {newFd()};
    EXPECT_EQ(KavMwDpWriter_putJson(&w, wide, three, 1), 1);  // 16 frames already pending: no room in 16384
    KavCJson_free(wide);
    EXPECT_EQ(KavMwDpWriter_putJson(&w, nullptr, nullptr, 0), 1);

    const uint8_t rec[16] = {0};
    // Three values just outside the limits: opcode 0, opcode 65536, which does not fit in the
    // header's 16 bits, and 17 bytes where the longest record has 16.
    EXPECT_EQ(KavMwDpWriter_putRecord(&w, 0, rec, 8), 1);
    EXPECT_EQ(KavMwDpWriter_putRecord(&w, 65536, rec, 8), 1);
    EXPECT_EQ(KavMwDpWriter_putRecord(&w, 1, rec, 17), 1);
    EXPECT_EQ(KavMwDpWriter_putRecord(&w, 65535, rec, 16), 0);  // not checked against the table
    KavCJson_free(m);
    KavMwDpWriter_deinit(&w);  // closes the 60 still pending
    expectAllClosedOnce();
}

// Writer to reader through a transport that delivers random chunks, each
// carrying the descriptors handed with it, as a local socket does.
TEST(KavMwDp, WriterToReaderInRandomChunks) {
    CleanSlate clean;
    kavtest::Rng rng(21);
    // The generator is not restarted between rounds, so each round cuts the stream differently,
    // while the fixed seed makes a failing run repeatable.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        KavMwDpWriter w;
        KavMwDpReader r;
        ASSERT_EQ(KavMwDpWriter_init(&w, 1 << 20, countClose), 0);
        ASSERT_EQ(KavMwDpReader_init(&r, KAV_MW_DP_SIDE_CLIENT, countClose), 0);
        struct Sent {
            int id;
            std::vector<int> fds;
        };
        std::vector<Sent> sent;
        std::map<int, int> peerOf;  // the writer's descriptor -> the one the reader got
        for (int i = 0; i < 60; ++i) {
            if (rng.below(3) == 0) {
                KavCJsonValue_t *m = KavMwDp_new("surface.commit");
                KavMwDp_setInt(m, "window", i + 1);
                ASSERT_EQ(KavMwDpWriter_putJson(&w, m, nullptr, 0), 0);
                KavCJson_free(m);
                sent.push_back({i + 1, {}});
            } else {
                KavCJsonValue_t *m = i % 2 ? bufferCreate(i + 1) : KavMwDp_new("selection.receive");
                // selection.receive needs this field. On buffer.create it is an extra one, and the
                // reader is expected to take the message all the same.
                KavMwDp_setString(m, "mime", "text/plain");
                int fd = newFd();
                if (w.fdCount == KAV_MW_DP_WRITER_FDS) break;
                ASSERT_EQ(KavMwDpWriter_putJson(&w, m, &fd, 1), 0);
                KavCJson_free(m);
                sent.push_back({i + 1, {fd}});
            }
        }
        size_t next = 0;
        // The guard turns a stream that gets stuck into a failed count below instead of a test
        // that never ends.
        for (int guard = 0; guard < 10000 && next < sent.size(); ++guard) {
            size_t len = 0;
            const int *fds = nullptr;
            int count = 0;
            const uint8_t *p = KavMwDpWriter_pending(&w, &len, &fds, &count);
            if (p != nullptr && len > 0) {
                // The 1 added makes sure that each turn moves at least one byte. Chunks are kept
                // to about 300 bytes so that many frames are cut in the middle.
                const size_t n = 1 + static_cast<size_t>(rng.below(std::min<uint64_t>(len, 300)));
                // The descriptors go with the first byte: the peer gets copies.
                for (int i = 0; i < count; ++i) {
                    // A socket gives the receiver descriptors of its own, so the copy gets a new
                    // number. The writer's and the reader's must then each be closed once, and the
                    // final check counts both.
                    const int copy = newFd();
                    peerOf[fds[i]] = copy;
                    // Queued before the bytes are copied, because a frame that completes without
                    // its descriptors is a protocol error. The queue does not overflow: the writer
                    // hands a new batch only after the frames of the last one have left, and the
                    // loop below takes those out each turn.
                    ASSERT_TRUE(KavMwDpReader_addFd(&r, copy));
                }
                size_t room = 0;
                uint8_t *dst = KavMwDpReader_space(&r, &room);
                // The reader may have less room than the chunk. Both sides are told m, so the
                // bytes that did not fit are still pending and come again next turn.
                const size_t m = std::min(n, room);
                std::memcpy(dst, p, m);
                KavMwDpReader_wrote(&r, m);
                KavMwDpWriter_sent(&w, m, count);
            }
            KavMwDpIn item;
            int got;
            while ((got = KavMwDpReader_next(&r, &item)) == 1) {
                ASSERT_LT(next, sent.size());
                const Sent &s = sent[next++];
                EXPECT_EQ(item.nfds, static_cast<int>(s.fds.size()));
                if (!s.fds.empty()) {
                    // Looks up the copy made for this message's own descriptor, so descriptors
                    // that reach the wrong message are noticed even when the number of them is
                    // right.
                    EXPECT_EQ(item.fds[0], peerOf[s.fds[0]]);
                }
                // selection.receive has neither field and is checked only by its descriptor. For
                // the others the number is in buffer, or else in window.
                if (KavMwDp_has(item.json, "buffer") || KavMwDp_has(item.json, "window")) {
                    EXPECT_EQ(KavMwDp_int(item.json, "buffer", KavMwDp_int(item.json, "window", 0)), s.id);
                }
                KavMwDpIn_done(&item);
            }
            // The inner loop may stop only because no whole frame is left; a refusal or a protocol
            // error fails here with the reader's text.
            ASSERT_EQ(got, 0) << r.error;
        }
        EXPECT_EQ(next, sent.size());
        KavMwDpWriter_deinit(&w);
        KavMwDpReader_deinit(&r);
        expectAllClosedOnce();
    }
}

}  // namespace
