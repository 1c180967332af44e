// The box protocol's frame reader on arbitrary bytes, fed whole and fed again
// in chunks of random sizes: it never reads outside its buffer, and both
// feedings give the same sequence of items and the same end.
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What one feeding produced, as text that two runs can compare; end is -1 for a broken stream and
// 0 when the input ran out.
struct Trace {
    std::string items;
    int end = 0;
};

// Splits by the seed's pseudo-random chunk sizes (1..4096); seed 0 feeds whole.
Trace run(const uint8_t *data, size_t size, uint32_t accepts, uint64_t seed) {
    Trace t;
    KavMwYdReader r;
    if (KavMwYdReader_init(&r, accepts) != 0) abort();
    size_t off = 0;
    uint64_t state = seed;
    for (;;) {
        KavMwYdIn item;
        int res;
        // Takes everything the buffered bytes hold before more are written. A result of 2 is a
        // refused message, after which reading goes on.
        while ((res = KavMwYdReader_next(&r, &item)) == 1 || res == 2) {
            if (res == 1) {
                if (item.kind == 1) {
                    if (item.json == nullptr || item.index >= KAV_MW_YD_MESSAGE_COUNT) abort();
                    t.items += "m" + std::to_string(item.index) + ":" + std::to_string(item.id) + ";";
                } else {
                    if (item.kind != 3 || item.size == 0 || item.data == nullptr) abort();
                    t.items += "b" + std::to_string(item.opcode) + ":";
                    // Appended with its length, so zero bytes in the data are compared too.
                    t.items.append(reinterpret_cast<const char *>(item.data), item.size);
                    t.items += ";";
                }
            } else {
                if (item.json != nullptr) abort();
                t.items += std::string("r") + r.errorCode + ":" + r.error + ";";
            }
            KavMwYdIn_done(&item);
        }
        if (res < 0) {
            t.end = -1;
            t.items += std::string("x") + r.error;
            break;
        }
        // Checked only after the items are drained, so those completed by the last chunk are still
        // recorded.
        if (off == size) break;
        size_t room = 0;
        uint8_t *dst = KavMwYdReader_space(&r, &room);
        // A drained reader must offer room, or this loop could not go on.
        if (dst == nullptr || room == 0) abort();
        size_t n = size - off;
        if (seed != 0) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Uses the generator's upper bits, as its low ones repeat after short periods; the 1
            // added keeps a chunk from being empty.
            const size_t chunk = 1 + static_cast<size_t>((state >> 33) % 4096);
            if (n > chunk) n = chunk;
        }
        if (n > room) n = room;
        memcpy(dst, data + off, n);
        KavMwYdReader_wrote(&r, n);
        off += n;
    }
    KavMwYdReader_deinit(&r);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Eight bytes of seed and one for the accepted side come before the stream.
    if (size < 9) return 0;
    uint64_t seed = 0;
    memcpy(&seed, data, 8);
    const uint32_t accepts = 1u + (data[8] & 1u);
    data += 9;
    size -= 9;
    const Trace whole = run(data, size, accepts, 0);
    // Setting the lowest bit keeps the seed from being 0, which would feed the input whole again.
    const Trace chunked = run(data, size, accepts, seed | 1);
    if (whole.items != chunked.items || whole.end != chunked.end) abort();
    return 0;
}
