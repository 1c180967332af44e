// The SDP parser and the RTSP URL parser over hostile text: the first byte
// chooses. Parsed parameter sets and control URLs are whole owned copies,
// and a control URL resolved against a base fits its buffer or is refused;
// a URL that parses has a host of 1..254 characters without control
// characters, and a port of 1..65535.
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    if (data[0] & 1) {
        KavCSdpSession_t s;
        KavCSdpSession_init(&s);
        const kav_c_status_t st = KavCSdpParser_parse(text, size - 1, &s);
        if (st == KAV_OK && (s.sps == nullptr || s.pps == nullptr || s.sps_len == 0 || !s.video_found)) abort();
        // A small buffer as well, so that the refusal of what does not fit is reached.
        for (const char *control : {s.control_url, s.session_control}) {
            if (control == nullptr) continue;
            for (size_t cap : {size_t{24}, size_t{KAV_RTSP_URL_MAX}}) {
                char url[KAV_RTSP_URL_MAX];
                if (KavCRtspClient_controlUrl("rtsp://cam/base", control, url, cap) && std::strlen(url) >= cap) abort();
            }
        }
        KavCSdpSession_deinit(&s);
        return 0;
    }
    const std::string url(text, size - 1);
    char host[300];
    uint16_t port = 0;
    if (KavCRtspClient_parseUrl(url.c_str(), host, sizeof host, &port) == KAV_OK) {
        const size_t n = std::strlen(host);
        if (n == 0 || n > 254 || port == 0 || KavCRtspClient_hasControlChars(host) ||
            std::strchr(host, '@') != nullptr) {
            abort();
        }
    }
    return 0;
}
