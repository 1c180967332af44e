// kavCMedia/image/jpeg/KavCMediaJpegMarkers.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegMarkers.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

namespace {

// Walks the marker segments of a JPEG stream and gathers in the reader what a decoder needs before
// each scan. The scan loop finds a marker, loads that segment into one shared buffer and hands it
// to the matching parser, which stores frame, tables or profile chunks in the reader; a scan
// header ends the call with the source at the first entropy-coded byte. Tables persist from scan
// to scan until redefined. A marker met at a restart point that is not a restart marker is parked
// and picked up by the next search. Init comes first, and destroy releases the buffers.
constexpr uint32_t kSegmentCapacity = 65536;

// The next marker: a pending one, else the byte after a run of 0xFF (a
// stuffed 0xFF 0x00 restarts the search); -1 when the data ends.
int nextMarker(KavCMedia_JpegMarkerReader_t *r) {
    if (r->pendingMarker != 0) {
        const int m = r->pendingMarker;
        // Zero means nothing is parked, which works because the search does not return 0x00 as a
        // marker.
        r->pendingMarker = 0;
        return m;
    }
    for (;;) {
        int b;
        // Skips whatever precedes the marker, including entropy-coded data the caller left unread.
        // Bytes 12 FF 00 FF FF DA give 0xDA.
        do {
            b = KavCMedia_JpegSource_read(r->src);
            if (b < 0) return -1;
        } while (b != 0xFF);
        do {
            b = KavCMedia_JpegSource_read(r->src);
            if (b < 0) return -1;
        } while (b == 0xFF);
        if (b != 0x00) return b;
    }
}

// Sets the fields one by one instead of clearing the record, because the JFIF and Adobe flags may
// already have been set by segments before the frame header. haveFrame is set last, so a refused
// header does not count as a frame.
kav_c_status_t readFrame(KavCMedia_JpegMarkerReader_t *r, int marker, const uint8_t *p, uint32_t n) {
    // The fixed part is six bytes, up to the component count at p[5]. A second frame header is an
    // error.
    if (r->haveFrame || n <= 5) return KAV_FORMAT_ERR;
    KavCMedia_JpegFrame_t &f = r->frame;
    f.sofMarker = static_cast<uint8_t>(marker);
    f.progressive = marker == 0xC2;
    f.huffman = true;
    f.precision = p[0];
    f.height = kav_load_be16(p + 1);
    f.width = kav_load_be16(p + 3);
    f.componentCount = p[5];
    if (f.precision != 8) {
        KavCLog(1, "JPEG: %u-bit samples are not decoded here (8-bit only)\n", static_cast<unsigned>(f.precision));
        return KAV_UNSUPPORTED;
    }
    if (f.width == 0 || f.componentCount < 1 || f.componentCount > 4) return KAV_FORMAT_ERR;
    if (f.height == 0) {
        KavCLog(1, "JPEG: a height defined by a DNL marker is not decoded here\n");
        return KAV_UNSUPPORTED;
    }
    // Three bytes per component follow the fixed six, so three components need 15. The count was
    // limited to 4 above, which also keeps the loop within components.
    if (n < 6u + 3u * f.componentCount) return KAV_FORMAT_ERR;
    f.maxHSamp = f.maxVSamp = 1;
    for (uint32_t i = 0; i < f.componentCount; ++i) {
        const uint8_t *c = p + 6 + 3 * i;
        KavCMedia_JpegComponentSpec_t &cs = f.components[i];
        cs.id = c[0];
        // One byte carries both factors: 0x21 is 2 horizontally and 1 vertically.
        cs.hSamp = static_cast<uint8_t>(c[1] >> 4);
        cs.vSamp = static_cast<uint8_t>(c[1] & 15);
        cs.quantId = c[2];
        // quantId indexes the reader's four tables. Whether that table is defined is not examined
        // here, as its segment may follow the frame header.
        if (cs.hSamp < 1 || cs.hSamp > 4 || cs.vSamp < 1 || cs.vSamp > 4 || cs.quantId > 3) return KAV_FORMAT_ERR;
        if (cs.hSamp > f.maxHSamp) f.maxHSamp = cs.hSamp;
        if (cs.vSamp > f.maxVSamp) f.maxVSamp = cs.vSamp;
    }
    r->haveFrame = true;
    return KAV_OK;
}

// One segment may carry several tables back to back, each of 17 bytes plus its symbols. Tables
// built before a faulty one stay in place.
kav_c_status_t readDht(KavCMedia_JpegMarkerReader_t *r, const uint8_t *p, uint32_t n) {
    uint32_t at = 0;
    while (n - at > 16) {
        const uint8_t tcth = p[at];
        // Admits classes 0 (DC) and 1 (AC) and ids 0 to 3, the bounds of the dc and ac arrays.
        // 0x11 selects ac[1].
        if ((tcth & 0x0C) != 0 || (tcth >> 4) > 1) return KAV_FORMAT_ERR;
        uint32_t count = 0;
        for (int i = 1; i <= 16; ++i) count += p[at + static_cast<uint32_t>(i)];
        // Checked before at advances, so at cannot pass n and the unsigned n - at in the loop
        // condition cannot wrap.
        if (count > 256 || n - at < 17 + count) return KAV_FORMAT_ERR;
        KavCMedia_JpegHuffmanTable_t *t = (tcth >> 4) ? &r->ac[tcth & 3] : &r->dc[tcth & 3];
        const kav_c_status_t st = KavCMedia_JpegHuffman_build(t, p + at + 1, p + at + 17, count);
        if (st != KAV_OK) return st;
        at += 17 + count;
        if (at == n) return KAV_OK;
    }
    // Reached with at equal to n only for an empty segment, which is accepted; 1 to 16 leftover
    // bytes are an error.
    return at == n ? KAV_OK : KAV_FORMAT_ERR;
}

kav_c_status_t readDqt(KavCMedia_JpegMarkerReader_t *r, const uint8_t *p, uint32_t n) {
    uint32_t at = 0;
    while (at < n) {
        const uint8_t pqtq = p[at];
        const uint32_t pq = pqtq >> 4, tq = pqtq & 15;
        // Clearing bits 2 and 3 limits tq to 0..3, the bounds of quant.
        if ((pqtq & 0x0C) != 0 || pq > 1) return KAV_FORMAT_ERR;
        // One selector byte plus 64 entries of two bytes or one.
        const uint32_t need = pq ? 129 : 65;
        if (n - at < need) return KAV_FORMAT_ERR;
        const uint8_t *v = p + at + 1;
        // Filled aside and copied once complete, so a zero entry midway leaves the previous table
        // of that id intact.
        uint16_t table[64];
        for (int k = 0; k < 64; ++k) {
            const uint16_t q = static_cast<uint16_t>(pq ? kav_load_be16(v + 2 * k) : v[k]);
            if (q == 0) return KAV_FORMAT_ERR;
            // Entries arrive in zigzag order and are stored in natural order.
            table[KAV_JPEG_ZIGZAG[k]] = q;
        }
        std::memcpy(r->quant[tq], table, sizeof table);
        r->quantDefined[tq] = true;
        at += need;
    }
    return KAV_OK;
}

// The caller has made sure of 14 bytes: the 12-byte signature, the chunk number and the chunk
// count. Chunks may come in any order. A problem here gives up the profile but not the picture,
// hence no status.
void readIccChunk(KavCMedia_JpegMarkerReader_t *r, const uint8_t *p, uint32_t n) {
    if (r->iccTotal == -2) return;
    const int s = p[12], c = p[13];
    // A number outside 1..count, a changed count or a repeated chunk abandons the profile for
    // good. Chunks already held stay allocated until destroy.
    if (s < 1 || c < 1 || s > c || (r->iccTotal != -1 && r->iccTotal != c) || r->iccChunk[s] != nullptr) {
        r->iccTotal = -2;
        return;
    }
    const uint32_t size = n - 14;
    // The segment buffer is overwritten by the next segment, so the data is copied. An empty chunk
    // still gets one byte, since a null pointer stands for a chunk not yet received.
    uint8_t *copy = static_cast<uint8_t *>(kav_mem_alloc(size == 0 ? 1 : size));
    if (copy == nullptr) {
        r->iccTotal = -2;
        return;
    }
    if (size != 0) std::memcpy(copy, p + 14, size);
    r->iccTotal = c;
    r->iccChunk[s] = copy;
    r->iccChunkSize[s] = size;
}

// Resolves the component ids of the scan to positions in the frame, which therefore has to be read
// first. The first scan also settles the frame's colour space and restart interval.
kav_c_status_t readScan(KavCMedia_JpegMarkerReader_t *r, const uint8_t *p, uint32_t n, KavCMedia_JpegScan_t *scan) {
    if (!r->haveFrame || n == 0) return KAV_FORMAT_ERR;
    const KavCMedia_JpegFrame_t &f = r->frame;
    const uint32_t ns = p[0];
    // One count byte, two bytes per component and three closing bytes: 10 for three components.
    if (ns < 1 || ns > 4 || ns > f.componentCount || n < 4 + 2 * ns) return KAV_FORMAT_ERR;
    std::memset(scan, 0, sizeof *scan);
    scan->componentCount = static_cast<uint8_t>(ns);
    for (uint32_t i = 0; i < ns; ++i) {
        const uint8_t id = p[1 + 2 * i], tables = p[2 + 2 * i];
        int index = -1;
        for (int c = 0; c < f.componentCount; ++c) {
            // The first component with the id wins if the frame repeats one.
            if (f.components[c].id == id) {
                index = c;
                break;
            }
        }
        if (index < 0 || (tables >> 4) > 3 || (tables & 15) > 3) return KAV_FORMAT_ERR;
        scan->components[i].componentIndex = static_cast<uint8_t>(index);
        scan->components[i].dcTable = static_cast<uint8_t>(tables >> 4);
        scan->components[i].acTable = static_cast<uint8_t>(tables & 15);
    }
    const uint8_t *t = p + 1 + 2 * ns;
    scan->ss = t[0];
    scan->se = t[1];
    scan->ah = static_cast<uint8_t>(t[2] >> 4);
    scan->al = static_cast<uint8_t>(t[2] & 15);
    // Done once, when the segments ahead of the first scan have been seen. A later restart
    // interval changes only the reader's own field, not the frame's.
    if (!r->haveScan) {
        KavCMedia_JpegFrame_t &fr = r->frame;
        fr.restartInterval = r->restartInterval;
        switch (fr.componentCount) {
        case 1: fr.colorSpace = KAV_JPEG_COLOR_GRAY; break;
        case 3:
            // JFIF takes precedence over Adobe; without either, component ids spelling R, G, B
            // mean RGB, and anything else is taken as YCbCr.
            if (fr.sawJfif) fr.colorSpace = KAV_JPEG_COLOR_YCBCR;
            else if (fr.sawAdobe) fr.colorSpace = fr.adobeTransform == 0 ? KAV_JPEG_COLOR_RGB : KAV_JPEG_COLOR_YCBCR;
            else if (fr.components[0].id == 'R' && fr.components[1].id == 'G' && fr.components[2].id == 'B')
                fr.colorSpace = KAV_JPEG_COLOR_RGB;
            else fr.colorSpace = KAV_JPEG_COLOR_YCBCR;
            break;
        case 4:
            fr.colorSpace = fr.sawAdobe && fr.adobeTransform != 0 ? KAV_JPEG_COLOR_YCCK : KAV_JPEG_COLOR_CMYK;
            break;
        default: fr.colorSpace = KAV_JPEG_COLOR_UNKNOWN; break;
        }
        r->haveScan = true;
    }
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCMedia_JpegMarkerReader_init(KavCMedia_JpegMarkerReader_t *r, KavCMedia_JpegSource_t *src) {
    KAV_CHECK_RETURN(r != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(src != NULL, KAV_PARAM_ERR);
    // Overwrites the reader without freeing what it held, so it is meant for a new or destroyed
    // one. The source is borrowed and has to outlive its use here.
    std::memset(r, 0, sizeof *r);
    r->src = src;
    r->iccTotal = -1;
    r->segment = static_cast<uint8_t *>(kav_mem_alloc(kSegmentCapacity));
    return r->segment == nullptr ? KAV_MEM_ERR : KAV_OK;
}

// Frees the chunks and the segment buffer but only forgets the source, which belongs to the
// caller.
void KavCMedia_JpegMarkerReader_destroy(KavCMedia_JpegMarkerReader_t *r) {
    if (r == nullptr) return;
    for (int i = 0; i < 256; ++i) {
        kav_mem_free(r->iccChunk[i]);
        r->iccChunk[i] = nullptr;
        r->iccChunkSize[i] = 0;
    }
    kav_mem_free(r->segment);
    r->segment = nullptr;
    r->src = nullptr;
}

kav_c_status_t KavCMedia_JpegMarkerReader_nextScan(KavCMedia_JpegMarkerReader_t *r, KavCMedia_JpegScan_t *scan,
                                                   bool *atEnd) {
    KAV_CHECK_RETURN(r != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(scan != NULL, KAV_PARAM_ERR);
    KAV_CHECK_RETURN(atEnd != NULL, KAV_PARAM_ERR);
    *atEnd = false;
    if (r->sawEoi) {
        *atEnd = true;
        return KAV_OK;
    }
    // The start-of-image marker is required only while nothing has been consumed from the source,
    // so later calls go straight to the marker search.
    if (!r->haveFrame && !r->haveScan && r->src->consumed == 0) {
        if (KavCMedia_JpegSource_read(r->src) != 0xFF || KavCMedia_JpegSource_read(r->src) != 0xD8)
            return KAV_FORMAT_ERR;
    }
    for (;;) {
        const int marker = nextMarker(r);
        // Data that runs out without an end marker counts as a normal end. sawEoi makes further
        // calls report the end without reading.
        if (marker < 0 || marker == 0xD9) {
            r->sawEoi = true;
            *atEnd = true;
            return KAV_OK;
        }
        // These markers stand alone; reading a length after them would swallow the following
        // marker.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        uint8_t lenBytes[2];
        if (!KavCMedia_JpegSource_readBytes(r->src, lenBytes, 2)) return KAV_FORMAT_ERR;
        const uint32_t length = kav_load_be16(lenBytes);
        if (length < 2) return KAV_FORMAT_ERR;
        // The length counts its own two bytes, so at most 65533 remain, which fits the segment
        // buffer.
        const uint32_t n = length - 2;
        if (!KavCMedia_JpegSource_readBytes(r->src, r->segment, n)) return KAV_FORMAT_ERR;
        const uint8_t *p = r->segment;
        kav_c_status_t st = KAV_OK;
        switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC2: st = readFrame(r, marker, p, n); break;
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            // After an accepted frame this is a malformed stream; before one it is merely a type
            // not handled.
            if (r->haveFrame) return KAV_FORMAT_ERR;
            KavCLog(1, "JPEG: frame type 0xFF%02X (lossless, hierarchical or arithmetic-coded) is not decoded here\n",
                    static_cast<unsigned>(marker));
            return KAV_UNSUPPORTED;
        case 0xC4: st = readDht(r, p, n); break;
        case 0xCC:
            KavCLog(1, "JPEG: arithmetic-coded data is not decoded here\n");
            return KAV_UNSUPPORTED;
        case 0xDB: st = readDqt(r, p, n); break;
        case 0xDD:
            if (n < 2) return KAV_FORMAT_ERR;
            r->restartInterval = kav_load_be16(p);
            break;
        case 0xDA: return readScan(r, p, n, scan);
        case 0xE0:
            // Five bytes, so the terminating zero is compared as well; the ICC signature below is
            // likewise 12 bytes with its zero.
            if (n >= 5 && std::memcmp(p, "JFIF", 5) == 0) r->frame.sawJfif = true;
            break;
        case 0xE2:
            if (n >= 14 && std::memcmp(p, "ICC_PROFILE", 12) == 0) readIccChunk(r, p, n);
            break;
        case 0xEE:
            // Only the five letters are compared. The transform is the twelfth byte, hence the
            // minimum of 12.
            if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
                r->frame.sawAdobe = true;
                r->frame.adobeTransform = p[11];
            }
            break;
        default: break;
        }
        if (st != KAV_OK) return st;
    }
}

int KavCMedia_JpegMarkerReader_readRestart(KavCMedia_JpegMarkerReader_t *r) {
    int marker;
    if (r->pendingMarker != 0) {
        marker = nextMarker(r);
    } else {
        // Only peeks, so if no marker starts right here nothing is consumed.
        if (KavCMedia_JpegSource_peek(r->src) != 0xFF) return -1;
        marker = nextMarker(r);
    }
    if (marker < 0) return -1;
    // A restart marker is used up, while another one is parked again and repeated calls return the
    // same value.
    if (marker < 0xD0 || marker > 0xD7) r->pendingMarker = marker;
    return marker;
}

// A count of -1 or -2 fails the first test, so an abandoned profile is not reported even if some
// chunks are held.
bool KavCMedia_JpegMarkerReader_hasIccProfile(const KavCMedia_JpegMarkerReader_t *r) {
    if (r->iccTotal < 1) return false;
    for (int s = 1; s <= r->iccTotal; ++s)
        if (r->iccChunk[s] == nullptr) return false;
    return true;
}

// Joins the chunks by number, not by order of arrival. The reader keeps its own chunks, so a
// second call yields another copy.
uint8_t *KavCMedia_JpegMarkerReader_takeIccProfile(KavCMedia_JpegMarkerReader_t *r, uint32_t *outSize) {
    if (outSize != nullptr) *outSize = 0;
    if (r == nullptr || !KavCMedia_JpegMarkerReader_hasIccProfile(r)) return nullptr;
    uint64_t total = 0;
    for (int s = 1; s <= r->iccTotal; ++s) total += r->iccChunkSize[s];
    if (total == 0 || total > 0xFFFFFFFFu) return nullptr;
    uint8_t *out = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(total)));
    if (out == nullptr) return nullptr;
    size_t at = 0;
    for (int s = 1; s <= r->iccTotal; ++s) {
        std::memcpy(out + at, r->iccChunk[s], r->iccChunkSize[s]);
        at += r->iccChunkSize[s];
    }
    if (outSize != nullptr) *outSize = static_cast<uint32_t>(total);
    return out;
}
