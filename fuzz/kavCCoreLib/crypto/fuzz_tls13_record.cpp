// Hostile bytes into the TLS 1.3 record layer: framing and opening of
// protected records under fixed keys for every AEAD must never crash, never
// advance the record number on failure and never hand out more than 2^14
// bytes; what is sealed opens again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint16_t suite = static_cast<uint16_t>(0x1301 + data[0] % 3);
    uint8_t secret[48];
    for (size_t i = 0; i < sizeof secret; ++i) secret[i] = static_cast<uint8_t>(i);
    KavCTls13TrafficKeys_t keys{};
    if (KavCTls13TrafficKeys_initForCipherSuite(&keys, suite, secret, suite == 0x1302 ? 48 : 32, 0) != KAV_OK) abort();
    std::vector<uint8_t> out(KAV_TLS13_MAX_CIPHERTEXT_BODY);
    size_t out_len = 0;
    uint8_t type = 0;
    KavCTls13Record_t rec;
    (void)KavCTls13Record_decode(data + 1, size - 1, &rec);
    const kav_c_status_t st = KavCTls13RecordCipherState_unprotectWireInner(
        &keys.record_state, 0, data + 1, size - 1, out.data(), out.size(), &out_len, &type);
    if (st == KAV_OK && (out_len > KAV_TLS13_MAX_PLAINTEXT || keys.record_state.sequence_number != 1)) abort();
    if (st != KAV_OK && keys.record_state.sequence_number != 0) abort();
    // Seal the input as content and open it again.
    const size_t len = (size - 1) > KAV_TLS13_MAX_PLAINTEXT ? KAV_TLS13_MAX_PLAINTEXT : size - 1;
    KavCTls13TrafficKeys_t tx{}, rx{};
    if (KavCTls13TrafficKeys_initForCipherSuite(&tx, suite, secret, suite == 0x1302 ? 48 : 32, 0) != KAV_OK ||
        KavCTls13TrafficKeys_initForCipherSuite(&rx, suite, secret, suite == 0x1302 ? 48 : 32, 0) != KAV_OK) {
        abort();
    }
    std::vector<uint8_t> sealed(len + 22);
    size_t sealed_len = 0;
    if (KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, data + 1, len, 0, sealed.data(),
                                                    sealed.size(), &sealed_len) != KAV_OK) {
        abort();
    }
    if (KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, 0, sealed.data(), sealed_len, out.data(),
                                                      out.size(), &out_len, &type) != KAV_OK ||
        out_len != len || type != 23 || (len != 0 && std::memcmp(out.data(), data + 1, len) != 0)) {
        abort();
    }
    return 0;
}
