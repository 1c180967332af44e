// kavCNet/net/rtsp/KavCSdpParser.cpp
// What an H.264 video stream needs from an SDP description: the payload
// type, clock rate, control URL and the parameter sets of RFC 6184, and the
// session-level control URL for aggregate requests (RFC 2326 C.1.1).
#include "kavCCoreLib/encoder/KavCBase64.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include <cstdio>
#include <cstring>

namespace {

// A view into the caller's SDP text: it owns nothing and has no NUL at its end, so each search
// must stay within `n`. `from` does not check its argument; a `k` above `n` would wrap the length,
// so callers pass offsets already known to lie inside the span.
struct Span {
    const char *p;
    size_t n;
    bool startsWith(const char *prefix) const {
        const size_t k = std::strlen(prefix);
        return n >= k && std::memcmp(p, prefix, k) == 0;
    }
    Span from(size_t k) const { return {p + k, n - k}; }
};

// ASCII only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(Span s, const char *prefix) {
    const size_t k = std::strlen(prefix);
    if (s.n < k) return false;
    for (size_t i = 0; i < k; ++i) {
        if (lower(s.p[i]) != lower(prefix[i])) return false;
    }
    return true;
}

const char *findIn(Span s, const char *needle) {
    const size_t k = std::strlen(needle);
    // `k <= s.n` is tested before the subtraction, which would wrap for a needle longer than the
    // text.
    for (size_t i = 0; k <= s.n && i <= s.n - k; ++i) {
        if (std::memcmp(s.p + i, needle, k) == 0) return s.p + i;
    }
    return nullptr;
}

// A decimal number of at most nine digits at the start: -1 for none.
int64_t leadingNumber(Span s) {
    int64_t v = 0;
    size_t i = 0;
    // The loop may take a tenth digit so that `i == 10` reveals a number that is too long.
    // "90000/1" stops at the slash and gives 90000. Nine digits at most also keep the result
    // within an int.
    for (; i < s.n && i < 10 && s.p[i] >= '0' && s.p[i] <= '9'; ++i) v = v * 10 + (s.p[i] - '0');
    return i == 0 || i == 10 ? -1 : v;
}

// Replaces `*slot` with an owned copy of the text: false without memory.
bool replaceCopy(char **slot, Span text) {
    // The copy is made before the old text is freed, so a failed allocation leaves `*slot` as it
    // was.
    auto *copy = static_cast<char *>(kav_mem_alloc(text.n + 1));
    if (copy == nullptr) return false;
    if (text.n != 0) std::memcpy(copy, text.p, text.n);
    copy[text.n] = '\0';
    kav_mem_free(*slot);
    *slot = copy;
    return true;
}

// Drops the old set first, so empty or undecodable text leaves null and 0. A decode to zero bytes
// is also turned into null: a non-null set therefore holds at least one byte, which the parser's
// final test relies on.
void decodeSet(Span text, uint8_t **out, size_t *out_len) {
    kav_mem_free(*out);
    *out = nullptr;
    *out_len = 0;
    size_t n = 0;
    uint8_t *d = text.n != 0 ? KavCBase64_decode(text.p, text.n, &n) : nullptr;
    if (d != nullptr && n == 0) {
        kav_mem_free(d);
        d = nullptr;
    }
    *out = d;
    *out_len = d != nullptr ? n : 0;
}

}  // namespace

void KavCSdpSession_init(KavCSdpSession_t *sdp) {
    // Overwrites the pointers without freeing them, so a filled session must go through deinit
    // instead.
    if (sdp != nullptr) *sdp = KavCSdpSession_t{};
}

void KavCSdpSession_deinit(KavCSdpSession_t *sdp) {
    if (sdp == nullptr) return;
    kav_mem_free(sdp->control_url);
    kav_mem_free(sdp->sps);
    kav_mem_free(sdp->pps);
    kav_mem_free(sdp->session_control);
    *sdp = KavCSdpSession_t{};
}

// `out` must be initialised beforehand, as its pointers are freed and `video_found` is read.
// Fields gathered before a failure stay in it for the caller to release with deinit.
kav_c_status_t KavCSdpParser_parse(const char *sdp_text, size_t sdp_len, KavCSdpSession_t *out) {
    if (sdp_text == nullptr || sdp_len == 0 || out == nullptr) return KAV_PARAM_ERR;
    bool inVideo = false;
    bool sessionLevel = true;  // before the first media line
    int64_t pt = -1;
    char rtpmap[32] = "", fmtp[32] = "";
    size_t pos = 0;
    while (pos < sdp_len) {
        const auto *nl = static_cast<const char *>(std::memchr(sdp_text + pos, '\n', sdp_len - pos));
        Span line{sdp_text + pos, nl != nullptr ? static_cast<size_t>(nl - (sdp_text + pos)) : sdp_len - pos};
        // Steps over the newline too; for a last line without one, `pos` passes `sdp_len` and the
        // loop ends.
        pos += line.n + 1;
        if (line.n != 0 && line.p[line.n - 1] == '\r') line.n--;
        if (sessionLevel && line.startsWith("a=control:")) {
            if (!replaceCopy(&out->session_control, line.from(10))) return KAV_MEM_ERR;
            continue;
        }
        if (line.startsWith("m=")) sessionLevel = false;
        if (line.startsWith("m=video ")) {
            // The first section with an H264 mapping wins; the lines of later video sections are
            // ignored.
            if (out->video_found) {
                inVideo = false;
                continue;
            }
            // A new video section: what an earlier one gathered is dropped.
            inVideo = true;
            kav_mem_free(out->control_url);
            out->control_url = nullptr;
            decodeSet({"", 0}, &out->sps, &out->sps_len);
            decodeSet({"", 0}, &out->pps, &out->pps_len);
            // Finds the text after the last space: "m=video 0 RTP/AVP 96" gives 96. The prefix
            // matched above contains a space, so the scan stops inside the line.
            size_t last = line.n;
            while (last > 0 && line.p[last - 1] != ' ') --last;
            pt = leadingNumber(line.from(last));
            if (pt >= 0) {
                // The closing space keeps payload type 9 from matching "a=rtpmap:96 ".
                std::snprintf(rtpmap, sizeof rtpmap, "a=rtpmap:%d ", static_cast<int>(pt));
                std::snprintf(fmtp, sizeof fmtp, "a=fmtp:%d ", static_cast<int>(pt));
            }
            continue;
        }
        if (line.startsWith("m=")) {
            inVideo = false;
            continue;
        }
        // Without a payload type the two prefixes are empty or left from an earlier section, and
        // an empty prefix would match every line.
        if (!inVideo || pt < 0) continue;
        if (line.startsWith(rtpmap)) {
            const Span enc = line.from(std::strlen(rtpmap));
            if (startsWithNoCase(enc, "H264/")) {
                const int64_t rate = leadingNumber(enc.from(5));
                out->payload_type = static_cast<int>(pt);
                out->clock_rate = rate > 0 ? static_cast<uint32_t>(rate) : 0;
                out->video_found = 1;
            }
        } else if (line.startsWith("a=control:")) {
            if (!replaceCopy(&out->control_url, line.from(10))) return KAV_MEM_ERR;
        } else if (line.startsWith(fmtp)) {
            const char *key = findIn(line, "sprop-parameter-sets=");
            if (key == nullptr) continue;
            // 21 is the length of "sprop-parameter-sets=". From "Z0I=,aM4=;x=1" the cut at ';'
            // leaves "Z0I=,aM4=", which splits at the comma into SPS "Z0I=" and PPS "aM4=".
            Span value{key + 21, static_cast<size_t>(line.p + line.n - (key + 21))};
            const auto *semi = static_cast<const char *>(std::memchr(value.p, ';', value.n));
            if (semi != nullptr) value.n = static_cast<size_t>(semi - value.p);
            const auto *comma = static_cast<const char *>(std::memchr(value.p, ',', value.n));
            if (comma == nullptr) continue;
            const Span sps{value.p, static_cast<size_t>(comma - value.p)};
            Span pps = value.from(sps.n + 1);
            const auto *comma2 = static_cast<const char *>(std::memchr(pps.p, ',', pps.n));
            // Sets after the second are left out.
            if (comma2 != nullptr) pps.n = static_cast<size_t>(comma2 - pps.p);
            decodeSet(sps, &out->sps, &out->sps_len);
            decodeSet(pps, &out->pps, &out->pps_len);
        }
    }
    // Checked only at the end, so the rtpmap and fmtp lines may come in either order.
    return out->video_found && out->sps != nullptr && out->pps != nullptr ? KAV_OK : KAV_NONEXIST_ERR;
}
