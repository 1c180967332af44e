// tests/MorrowLinux/KavCMwWayland/yd/KavMwYd_test.cpp
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// The twelve bytes are little-endian: a 32-bit length, then kind, opcode and two reserved words of
// 16 bits each. A length of 65537 starts 01 00 01 00. The length is whatever the caller states,
// not what follows, so a test can announce a payload it never sends.
Bytes header(uint32_t length, uint32_t kind, uint32_t opcode, uint32_t r1 = 0, uint32_t r2 = 0) {
    Bytes h(12, '\0');
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(kind);
    h[5] = static_cast<char>(kind >> 8);
    h[6] = static_cast<char>(opcode);
    h[7] = static_cast<char>(opcode >> 8);
    h[8] = static_cast<char>(r1);
    h[9] = static_cast<char>(r1 >> 8);
    h[10] = static_cast<char>(r2);
    h[11] = static_cast<char>(r2 >> 8);
    return h;
}
// Kind 1 is JSON and needs opcode 0; the length is taken from the text, so embedded NULs count
// too.
Bytes msg(const std::string &json) { return header(static_cast<uint32_t>(json.size()), 1, 0) + json; }
// Kind 3 is raw data. The table below accepts opcodes 1 and 2 and sizes from 1 byte to 64 MiB.
Bytes blob(uint32_t opcode, const std::string &data) {
    return header(static_cast<uint32_t>(data.size()), 3, opcode) + data;
}

// Owns one reader under test and the item it last handed out, and releases both even when a test
// returns early on a failed ASSERT.
class Reader {
public:
    // accepts is a mask of senders: 1 takes what a viewer sends, 2 what the box sends, 3 both. The
    // check is an EXPECT because a fatal ASSERT cannot be used in a constructor.
    explicit Reader(uint32_t accepts) { EXPECT_EQ(KavMwYdReader_init(&r, accepts), 0); }
    ~Reader() {
        // The item goes first, while the reader it came from still exists.
        KavMwYdIn_done(&item);
        KavMwYdReader_deinit(&r);
    }
    // Feeds bytes through space/wrote in chunks of at most `chunk`.
    void feed(const Bytes &b, size_t chunk = SIZE_MAX) {
        size_t off = 0;
        while (off < b.size()) {
            size_t room = 0;
            // Space is asked for again on each round, because the room shrinks with every write
            // and the buffer may have grown or moved since the last pointer.
            uint8_t *dst = KavMwYdReader_space(&r, &room);
            // A failed ASSERT only leaves feed, not the calling test, so later checks there still
            // run.
            ASSERT_NE(dst, nullptr);
            size_t n = b.size() - off;
            // Clipping to the room keeps the copy inside the buffer; a long input simply takes
            // more rounds.
            if (n > room) n = room;
            if (n > chunk) n = chunk;
            memcpy(dst, b.data() + off, n);
            KavMwYdReader_wrote(&r, n);
            off += n;
        }
    }
    // Releases the previous item before asking for another, so pointers read from item hold only
    // until the following call. Returns 1 for an item, 0 when more bytes are needed, 2 for a
    // rejected message and -1 for a broken stream.
    int next() {
        KavMwYdIn_done(&item);
        return KavMwYdReader_next(&r, &item);
    }
    KavMwYdReader r;
    // Zeroed, because KavMwYdIn_done runs on it before the first item has been read.
    KavMwYdIn item{};
};

const char kWelcome[] =
    R"({"type":"welcome","version":1,"box":"b","width":10,"height":10,"scale":1,"input":true,"locked":false,"video":"h264"})";

// One row: the bytes fed, the sender mask and what the first call to next must give. A null error
// leaves the text unchecked, as for malformed JSON; an empty one is only a filler for results 0
// and 1.
struct FrameCase {
    const char *name;
    Bytes bytes;
    uint32_t accepts;
    int result;
    const char *error;  // for -1 and 2
};

// The object around the value is a level of its own, so nest(3) inside a message reaches depth 4,
// the deepest accepted, and nest(4) reaches 5.
std::string nest(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

TEST(KavMwYdReader, FrameTable) {
    // 65534 spaces plus the two braces make 65536 bytes, the largest JSON payload; that row must
    // get past the size check and fail only for lack of a type.
    const Bytes big(65536 - 2, ' ');
    // Many rows hold a header alone, which shows that sizes, kinds and opcodes are judged before
    // any payload arrives. Rows with a NUL give std::string an explicit length, since it would
    // otherwise stop at the first NUL; the length 32 for the 30-byte state message takes in the
    // written NUL and the literal's own terminator.
    const FrameCase cases[] = {
        {"welcome", msg(kWelcome), 2, 1, ""},
        {"short header", header(5, 1, 0).substr(0, 11), 2, 0, ""},
        {"header without payload", header(5, 1, 0), 2, 0, ""},
        {"reserved word 1", header(2, 1, 0, 1, 0) + "{}", 2, -1, "a header whose last two words are not 0"},
        {"reserved word 2", header(2, 1, 0, 0, 0x100) + "{}", 2, -1, "a header whose last two words are not 0"},
        {"reserved checked before kind", header(2, 9, 9, 0, 1), 2, -1, "a header whose last two words are not 0"},
        {"blob of 0", header(0, 3, 1), 2, -1, "a blob of 0 bytes, opcode 1"},
        {"blob over 64 MiB", header(67108865, 3, 1), 2, -1, "a blob of 67108865 bytes, opcode 1"},
        {"blob opcode 0", header(4, 3, 0), 2, -1, "a blob of 4 bytes, opcode 0"},
        {"blob opcode 3", header(4, 3, 3), 2, -1, "a blob of 4 bytes, opcode 3"},
        {"blob to the box's reader", blob(1, "abcd"), 1, -1, "a blob from a viewer"},
        {"blob header alone waits", header(4, 3, 2), 2, 0, ""},
        {"picture blob", blob(1, "abcd"), 2, 1, ""},
        {"shot blob", blob(2, "x"), 3, 1, ""},
        {"kind 0", header(2, 0, 0) + "{}", 2, -1, "a frame of kind 0"},
        {"kind 2", header(2, 2, 0) + "{}", 2, -1, "a frame of kind 2"},
        {"kind 4", header(2, 4, 0) + "{}", 2, -1, "a frame of kind 4"},
        {"kind 0x101", header(2, 0x101, 0) + "{}", 2, -1, "a frame of kind 257"},
        {"JSON of 0", header(0, 1, 0), 2, -1, "a JSON message of 0 bytes, opcode 0"},
        {"JSON of 65537", header(65537, 1, 0), 2, -1, "a JSON message of 65537 bytes, opcode 0"},
        {"JSON opcode 1", header(2, 1, 1) + "{}", 2, -1, "a JSON message of 2 bytes, opcode 1"},
        {"JSON of 65536", msg("{" + big + "}"), 2, 2, "no \"type\""},
        {"depth 4", msg(R"({"type":"state","locked":true,"x":)" + nest(3) + "}"), 2, 1, ""},
        {"depth 5", msg(R"({"type":"state","locked":true,"x":)" + nest(4) + "}"), 2, -1,
         "a message nested deeper than 4 (or with a NUL)"},
        {"brackets in strings", msg(R"({"type":"state","locked":true,"x":"[[[[{{{{","y":[[["]]]]"]]]})"), 2, 1, ""},
        {"escaped quote keeps string", msg(R"({"type":"state","locked":true,"x":"\"[[[[[["})"), 2, 1, ""},
        {"escaped backslash ends string", msg(R"({"type":"state","locked":true,"x":"\\",)" + nest(4) + "}"), 2, -1,
         "a message nested deeper than 4 (or with a NUL)"},
        {"NUL outside string", msg(std::string("{\"type\":\"state\",\"locked\":true}\0", 32)), 2, -1,
         "a message nested deeper than 4 (or with a NUL)"},
        {"NUL in string", msg(std::string("{\"type\":\"st\0te\",\"locked\":true}", 31)), 2, -1,
         "a message nested deeper than 4 (or with a NUL)"},
        {"NUL after backslash", msg(std::string("{\"type\":\"st\\\0te\",\"locked\":true}", 32)), 2, -1,
         "a message nested deeper than 4 (or with a NUL)"},
        {"not JSON", msg("{\"type\":"), 2, -1, nullptr},
        {"array", msg("[1]"), 2, -1, "a message that is not a JSON object ()"},
        {"string", msg("\"x\""), 2, -1, "a message that is not a JSON object ()"},
        {"unknown type", msg(R"({"type":"nope"})"), 2, 2, "unknown type \"nope\""},
        {"viewer's message to viewer", msg(R"({"type":"secure"})"), 2, 2, "secure is not this side's to send"},
        {"box's message to box", msg(R"({"type":"state","locked":true})"), 1, 2, "state is not this side's to send"},
        {"bye both ways (box)", msg(R"({"type":"bye"})"), 1, 1, ""},
        {"bye both ways (viewer)", msg(R"({"type":"bye","text":""})"), 2, 1, ""},
        {"duplicate key", msg(R"({"type":"state","locked":true,"locked":1})"), 2, 2, "message: locked is named twice"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reader for each row, so an error or leftover bytes cannot reach the next one.
        Reader rd(c.accepts);
        rd.feed(c.bytes);
        const int res = rd.next();
        EXPECT_EQ(res, c.result);
        // A broken stream is not tied to a message, so its error id stays -1.
        if (c.result == -1) {
            EXPECT_STREQ(rd.r.errorCode, "protocol");
            EXPECT_EQ(rd.r.errorId, -1);
        }
        if ((c.result == -1 || c.result == 2) && c.error != nullptr) {
            EXPECT_STREQ(rd.r.error, c.error);
        }
        if (c.result == 1) {
            EXPECT_EQ(rd.next(), 0);  // the frame was consumed whole
        }
    }
}

// A rejected message must cost only itself: its frame is consumed and the ones behind it still
// read normally. A usable id is reported with the rejection so that the sender can match it.
TEST(KavMwYdReader, MessageIdAndRejectionKeepStream) {
    // itemId is compared only when result is 1 and errorId only otherwise. The ids sit on both
    // sides of the limit: 2147483647 is accepted, 2147483648 is not.
    struct IdCase { const char *id; int result; int64_t itemId; int64_t errorId; };
    const IdCase cases[] = {
        {"0", 1, 0, -1},           {"2147483647", 1, 2147483647, -1}, {"2147483648", 2, -1, -1},
        {"-1", 2, -1, -1},         {"1.5", 2, -1, -1},               {"\"7\"", 2, -1, -1},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.id);
        Reader rd(2);
        // All three frames are buffered before the first read, so each result depends on the
        // reader stepping over exactly one frame.
        rd.feed(msg(std::string(R"({"type":"state","locked":true,"id":)") + c.id + "}") +
                msg(R"({"type":"state","locked":1,"id":9})") + msg(R"({"type":"state","locked":false})"));
        EXPECT_EQ(rd.next(), c.result);
        if (c.result == 1) {
            EXPECT_EQ(rd.item.id, c.itemId);
            EXPECT_EQ(rd.item.index, static_cast<uint32_t>(KAV_MW_YD_STATE));
            EXPECT_NE(rd.item.json, nullptr);
        } else {
            EXPECT_STREQ(rd.r.errorCode, "bad_field");
            EXPECT_EQ(rd.r.errorId, c.errorId);
            EXPECT_STREQ(rd.r.error, "id: not a whole number 0..2^31-1");
            // A rejection leaves no parsed message in the item.
            EXPECT_EQ(rd.item.json, nullptr);
        }
        EXPECT_EQ(rd.next(), 2);  // "locked":1 rejected with its id
        EXPECT_EQ(rd.r.errorId, 9);
        EXPECT_STREQ(rd.r.error, "state.locked: not true or false");
        EXPECT_EQ(rd.next(), 1);
        // The fallback is true, so getting false proves that the value was read from the third
        // frame.
        EXPECT_FALSE(KavMwDp_bool(rd.item.json, "locked", true));
        EXPECT_EQ(rd.next(), 0);
    }
}

TEST(KavMwYdReader, ChunksArriveOneByOne) {
    // Header in two chunks, payload in three: nothing until the last byte.
    const Bytes f = msg(R"({"type":"state","locked":true})");
    Reader rd(2);
    // The first cut falls inside the header and the second right at its end; the others split the
    // 30-byte payload, and only the last, at 42, completes the frame.
    const size_t cuts[] = {5, 12, 20, 30, f.size()};
    size_t at = 0;
    for (size_t cut : cuts) {
        rd.feed(f.substr(at, cut - at));
        at = cut;
        EXPECT_EQ(rd.next(), cut == f.size() ? 1 : 0);
    }
    // A stream of mixed frames fed one byte at a time yields them in order.
    Bytes stream;
    for (int i = 0; i < 20; ++i) {
        // Each pair is a video message announcing i + 1 bytes and a blob of just that many, so
        // both lengths and contents differ from pair to pair.
        stream += msg(R"({"type":"video","seq":)" + std::to_string(i) + R"(,"key":false,"width":2,"height":2,"bytes":)" +
                      std::to_string(i + 1) + "}");
        stream += blob(1, std::string(static_cast<size_t>(i + 1), static_cast<char>('a' + i)));
    }
    Reader one(2);
    int got = 0;
    for (char c : stream) {
        one.feed(Bytes(1, c));
        int res;
        // Drains whatever the latest byte completed. res outlives the loop so that the check below
        // can tell a plain wait, 0, from an error or a rejection.
        while ((res = one.next()) == 1) {
            // Even counts are messages and odd ones blobs. At got = 7 the pair is 3, so the blob
            // has 4 bytes and starts with 'd'.
            if (got % 2 == 0) {
                EXPECT_EQ(one.item.kind, 1u);
                EXPECT_EQ(KavMwDp_int(one.item.json, "seq", -1), got / 2);
            } else {
                EXPECT_EQ(one.item.kind, 3u);
                EXPECT_EQ(one.item.size, static_cast<size_t>(got / 2 + 1));
                EXPECT_EQ(one.item.data[0], static_cast<uint8_t>('a' + got / 2));
            }
            ++got;
        }
        ASSERT_EQ(res, 0);
    }
    EXPECT_EQ(got, 40);
}

TEST(KavMwYdReader, LargestFramesAndGrowth) {
    Reader rd(2);
    const std::string tail = R"("type":"state","locked":true})";
    // The opening brace, the padding and the tail add up to 65536 bytes; the spaces are legal JSON
    // whitespace, so the message is still accepted.
    const std::string text = "{" + std::string(65536 - 1 - tail.size(), ' ') + tail;
    ASSERT_EQ(text.size(), 65536u);
    // Chunks of 1000 bytes make the frame arrive in many writes, none of them aligned with the
    // header.
    rd.feed(msg(text), 1000);
    EXPECT_EQ(rd.next(), 1);
    Bytes payload(67108864, 'z');
    // Distinct first and last bytes would expose a payload that was shifted or cut short.
    payload[0] = 'A';
    payload.back() = 'Z';
    rd.feed(header(67108864, 3, 1));
    size_t room = 0;
    // With only the header buffered, asking for space must size the buffer for the whole frame: 12
    // bytes of header and 67108864 of payload.
    ASSERT_NE(KavMwYdReader_space(&rd.r, &room), nullptr);
    EXPECT_EQ(rd.r.cap, 12u + 67108864u);
    rd.feed(payload.substr(0, 1000));
    EXPECT_EQ(rd.next(), 0);
    rd.feed(payload.substr(1000));
    ASSERT_EQ(rd.next(), 1);
    EXPECT_EQ(rd.item.size, 67108864u);
    EXPECT_EQ(rd.item.data[0], 'A');
    EXPECT_EQ(rd.item.data[67108863], 'Z');
    EXPECT_EQ(rd.r.cap, 12u + 67108864u);  // never shrinks, never more
}

TEST(KavMwYdReader, FullBufferGivesRoomOnceConsumed) {
    // 16384 bytes of whole frames: no room until one is taken, then room at
    // the front without growing.
    const Bytes one = blob(1, std::string(4084, 'q'));  // 4096 bytes
    Reader rd(2);
    // Four frames of 4096 bytes fill the 16384-byte buffer to the last byte.
    rd.feed(one + one + one + one);
    // Starts at 99 so that a call which never wrote the room would be noticed.
    size_t room = 99;
    EXPECT_EQ(KavMwYdReader_space(&rd.r, &room), nullptr);
    EXPECT_EQ(room, 0u);
    ASSERT_EQ(rd.next(), 1);
    ASSERT_NE(KavMwYdReader_space(&rd.r, &room), nullptr);
    EXPECT_EQ(room, 4096u);
    EXPECT_EQ(rd.r.cap, 16384u);
    // The three frames still waiting must survive the making of room.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rd.next(), 1);
    EXPECT_EQ(rd.next(), 0);
}

// Reporting 100 bytes more than the room must stop the length at the capacity, or later reads
// would run past the buffer.
TEST(KavMwYdReader, WroteIsBoundedByRoom) {
    Reader rd(2);
    size_t room = 0;
    ASSERT_NE(KavMwYdReader_space(&rd.r, &room), nullptr);
    KavMwYdReader_wrote(&rd.r, room + 100);
    EXPECT_EQ(rd.r.len, rd.r.cap);
}

// The table as the protocol defines it, written independently of the code:
// name, sender mask, then fields "name[?]:I:min:max", ":S:min:max", ":B",
// ":E:value,value".
const char *const kSpecTable[] = {
    "hello 1 version:I:1:65535 viewer:S:1:95 input?:B pointer?:B video:E:h264 password?:S:0:255",
    "welcome 2 version:I:1:65535 box:S:1:95 width:I:1:32767 height:I:1:32767 scale:I:1:8 input:B locked:B video:E:h264",
    "state 2 locked:B",
    "video.start 1 shrink?:I:1:4 qp?:I:10:51 fps?:I:1:60 credit?:I:1:16",
    "video.ack 1 credit:I:1:16",
    "video.key 1",
    "video.stop 1",
    "video 2 seq:I:0:2147483647 key:B width:I:1:32767 height:I:1:32767 bytes:I:1:67108864",
    "shot.get 1 shrink?:I:1:4",
    "shot 2 about?:I:0:2147483647 width:I:1:32767 height:I:1:32767 bytes:I:1:67108864",
    "pointer 1 x:I:0:32767 y:I:0:32767",
    "button 1 button:I:256:767 pressed:B",
    "wheel 1 clicks:I:-100:100 horizontal?:B",
    "key 1 code:I:1:767 pressed:B",
    "error 2 code:E:protocol,unknown_type,bad_field,limit,unsupported,busy,desktop,auth text:S:0:255 about?:I:0:2147483647 fatal?:B",
    "bye 3 text?:S:0:255",
    "secure 1",
};

// One parsed field of the table. min and max bound the value of an 'I' and the length of an 'S';
// values is filled only for an 'E'.
struct SpecField {
    std::string name;
    bool optional;
    char type;
    int64_t min = 0, max = 0;
    std::vector<std::string> values;
};

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep)) out.push_back(part);
    return out;
}

// Gives the JSON text of an accepted value at one end of the range. For an enum the ends are its
// first and last value; a string of minimum 0 becomes an empty pair of quotes.
std::string goodValue(const SpecField &f, int which) {  // which: 0 min, 1 max
    switch (f.type) {
    case 'I': return std::to_string(which == 0 ? f.min : f.max);
    case 'S': return "\"" + std::string(static_cast<size_t>(which == 0 ? f.min : f.max), 'a') + "\"";
    case 'B': return which == 0 ? "false" : "true";
    default: return "\"" + (which == 0 ? f.values.front() : f.values.back()) + "\"";
    }
}

std::vector<std::string> badValues(const SpecField &f) {
    switch (f.type) {
    // Just below, just above, a fraction and two wrong types. For 1..65535 that is 0, 65536, 1.5,
    // "1" and true.
    case 'I': return {std::to_string(f.min - 1), std::to_string(f.max + 1), std::to_string(f.min) + ".5", "\"1\"", "true"};
    case 'S': {
        // One character too long, a number, and a control character; the doubled backslash leaves
        // the JSON escape in the text for the parser to decode.
        std::vector<std::string> v = {"\"" + std::string(static_cast<size_t>(f.max + 1), 'a') + "\"", "5", "\"a\\u0001\""};
        // An empty string is wrong only where the minimum is above 0; bye.text, for one, may be
        // empty.
        if (f.min > 0) v.push_back("\"\"");
        return v;
    }
    case 'B': return {"0", "\"true\"", "null"};
    // An accepted value with a letter added, a name in the wrong case and a number: enum matching
    // must be exact.
    default: return {"\"" + f.values.front() + "x\"", "\"H264\"", "1"};
    }
}

// Writes a message with its fields in table order. skip and bad are field indexes, -1 for none:
// for state, bad = 0 with "0" gives {"type":"state","locked":0}.
std::string build(const std::string &type, const std::vector<SpecField> &fields, int which, int skip, int bad,
                  const std::string &badValue) {
    std::string s = "{\"type\":\"" + type + "\"";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (static_cast<int>(i) == skip) continue;
        s += ",\"" + fields[i].name + "\":" + (static_cast<int>(i) == bad ? badValue : goodValue(fields[i], which));
    }
    return s + "}";
}

TEST(KavMwYdTable, EveryFieldRangeOfEveryMessage) {
    // Fatal, because the loop below indexes the message table up to 16. The order matters as well:
    // KavMwYd_check returns the index of the message.
    ASSERT_EQ(mwyd_protocol.messageCount, 17u);
    EXPECT_STREQ(mwyd_protocol.name, "mwyd");
    EXPECT_EQ(mwyd_protocol.version, 1u);
    int checked = 0;
    for (uint32_t idx = 0; idx < 17; ++idx) {
        const std::vector<std::string> words = split(kSpecTable[idx], ' ');
        const std::string type = words[0];
        const uint32_t from = static_cast<uint32_t>(std::stoul(words[1]));
        std::vector<SpecField> fields;
        for (size_t w = 2; w < words.size(); ++w) {
            const std::vector<std::string> p = split(words[w], ':');
            SpecField f;
            // A trailing question mark marks the field optional and is not part of its name.
            f.optional = p[0].back() == '?';
            f.name = f.optional ? p[0].substr(0, p[0].size() - 1) : p[0];
            f.type = p[1][0];
            if (f.type == 'I' || f.type == 'S') {
                f.min = std::stoll(p[2]);
                f.max = std::stoll(p[3]);
            }
            if (f.type == 'E') f.values = split(p[2], ',');
            fields.push_back(f);
        }
        SCOPED_TRACE(type);
        EXPECT_STREQ(mwyd_messages[idx].name, type.c_str());
        EXPECT_EQ(mwyd_messages[idx].kind, 1u);
        EXPECT_EQ(mwyd_messages[idx].from, from);
        // Both sides are tried with the same valid message, so a refusal can only come from the
        // sender mask.
        for (uint32_t side = 1; side <= 2; ++side) {
            const char *code = nullptr;
            char err[192];
            const std::string good = build(type, fields, 0, -1, -1, "");
            KavCJsonValue_t *v = KavCJson_parseString(good.c_str(), nullptr, 0);
            ASSERT_NE(v, nullptr) << good;
            const int32_t r = KavMwYd_check(v, side, &code, err, sizeof(err));
            KavCJson_free(v);
            if ((from & side) != 0) {
                EXPECT_EQ(r, static_cast<int32_t>(idx)) << good << " " << err;
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_STREQ(code, "unknown_type");
                EXPECT_EQ(std::string(err), type + " is not this side's to send");
            }
        }
        // A message that both may send, such as bye with mask 3, is checked as side 2.
        const uint32_t side = (from & 2) != 0 ? 2 : 1;
        // Parses one message, checks it for the chosen side and compares the index, or the code
        // and text of a refusal. wantText is ignored when success is wanted.
        auto run = [&](const std::string &json, int32_t want, const std::string &wantText) {
            SCOPED_TRACE(json);
            KavCJsonValue_t *v = KavCJson_parseString(json.c_str(), nullptr, 0);
            ASSERT_NE(v, nullptr);
            const char *code = nullptr;
            char err[192];
            EXPECT_EQ(KavMwYd_check(v, side, &code, err, sizeof(err)), want);
            if (want < 0) {
                EXPECT_STREQ(code, "bad_field");
                EXPECT_EQ(std::string(err), wantText);
            }
            KavCJson_free(v);
            ++checked;
        };
        // All fields at their maximum; the minimums were covered by the two-sided check above.
        run(build(type, fields, 1, -1, -1, ""), static_cast<int32_t>(idx), "");
        for (size_t i = 0; i < fields.size(); ++i) {
            const SpecField &f = fields[i];
            const int fi = static_cast<int>(i);
            // Leaves out one field at a time: an optional one changes nothing, a required one is
            // reported as missing.
            run(build(type, fields, 0, fi, -1, ""), f.optional ? static_cast<int32_t>(idx) : -1,
                type + ": " + f.name + " is missing");
            const char *why = f.type == 'I'   ? ": not a whole number in its range"
                              : f.type == 'S' ? ": not a string of its length (UTF-8, no control characters)"
                              : f.type == 'B' ? ": not true or false"
                                              : ": not one of its values";
            // One wrong field among valid ones, so the text must name exactly that field, as in
            // "state.locked: not true or false".
            for (const std::string &bad : badValues(f)) run(build(type, fields, 0, -1, fi, bad), -1, type + "." + f.name + why);
            // goodValue reaches only the first and last value, so the ones between, like busy in
            // error.code, are tried here.
            if (f.type == 'E') {
                for (const std::string &val : f.values) run(build(type, fields, 0, -1, fi, "\"" + val + "\""), static_cast<int32_t>(idx), "");
            }
        }
    }
    // Guards against a table that parses into too few fields and passes with hardly anything
    // checked.
    EXPECT_GT(checked, 200);
}

TEST(KavMwYdWriter, FramesAndBlobHeaders) {
    KavCJsonValue_t *m = KavMwDp_new("video.ack");
    KavMwDp_setInt(m, "credit", 1);
    uint8_t *frame = nullptr;
    size_t len = 0;
    ASSERT_EQ(KavMwYd_frameJson(m, &frame, &len), 0);
    const std::string text = R"({"type":"video.ack","credit":1})";
    ASSERT_EQ(len, 12 + text.size());
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(frame), len), msg(text));
    // The frame reads back through a reader of the other side.
    Reader rd(1);
    // A viewer sends video.ack, hence the sender mask 1 above.
    rd.feed(Bytes(reinterpret_cast<char *>(frame), len));
    EXPECT_EQ(rd.next(), 1);
    EXPECT_EQ(rd.item.index, static_cast<uint32_t>(KAV_MW_YD_VIDEO_ACK));
    // Each successful frameJson hands over a new buffer that the caller must free.
    kav_mem_free(frame);
    // 65536 bytes of text is the most.
    KavMwDp_setString(m, "pad", std::string(65536 - text.size() - 9, 'p').c_str());
    // The added pad member costs 9 characters besides its value, which brings the text to exactly
    // 65536 bytes; the next value is one longer and must be refused.
    ASSERT_EQ(KavMwYd_frameJson(m, &frame, &len), 0);
    EXPECT_EQ(len, 12u + 65536u);
    kav_mem_free(frame);
    KavMwDp_setString(m, "pad", std::string(65536 - text.size() - 8, 'p').c_str());
    // Junk in both outputs shows that a refused call clears them. The pointer is never followed or
    // freed.
    frame = reinterpret_cast<uint8_t *>(1);
    len = 5;
    EXPECT_EQ(KavMwYd_frameJson(m, &frame, &len), 1);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(KavMwYd_frameJson(nullptr, &frame, &len), 1);
    // frameJson leaves the message with its caller, which is why it can be framed several times
    // and is freed once here.
    KavCJson_free(m);

    // size is 64 bits wide so that 1ull << 32 reaches the call whole.
    struct H { uint32_t opcode; uint64_t size; int result; };
    const H cases[] = {{1, 1, 0}, {2, 67108864, 0}, {1, 0, 1}, {1, 67108865, 1}, {0, 5, 1}, {3, 5, 1}, {1, 1ull << 32, 1}};
    for (const H &c : cases) {
        uint8_t h[12];
        // The filler shows whether a refused call wrote anything: the first byte must still be
        // 0xEE.
        memset(h, 0xEE, sizeof(h));
        EXPECT_EQ(KavMwYd_blobHeader(h, c.opcode, c.size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Bytes(reinterpret_cast<char *>(h), 12), header(static_cast<uint32_t>(c.size), 3, c.opcode));
        } else {
            EXPECT_EQ(h[0], 0xEE);
        }
    }
}

}  // namespace
