// Hostile handshake bytes into the reassembler in fragments the input
// chooses: every message handed out must be whole and within the ceiling, and
// the buffer must stay within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kavCCoreLib/crypto/tls/KavCTls13Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    KavCTls13HandshakeReassembler_t r;
    KavCTls13HandshakeReassembler_init(&r, 1024u * (1u + data[0] % 8));
    size_t pos = 1;
    while (pos < size) {
        const size_t chunk = 1 + data[pos] % 97;
        ++pos;
        const size_t n = chunk < size - pos ? chunk : size - pos;
        if (n == 0) break;
        if (KavCTls13HandshakeReassembler_feed(&r, data + pos, n) != KAV_OK) break;
        pos += n;
        for (;;) {
            const uint8_t *msg = nullptr;
            size_t len = 0;
            bool available = false;
            if (KavCTls13HandshakeReassembler_peek(&r, &msg, &len, &available) != KAV_OK || !available) break;
            KavCTls13HandshakeMessage_t m;
            if (len > r.max_message || KavCTls13HandshakeMessage_decode(msg, len, &m) != KAV_OK) abort();
            KavCTls13HandshakeReassembler_consume(&r);
        }
        if (KavCTls13HandshakeReassembler_bufferedLength(&r) > r.max_message + 16384) abort();
    }
    KavCTls13HandshakeReassembler_deinit(&r);
    return 0;
}
