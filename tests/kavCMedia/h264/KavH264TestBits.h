// Builds H.264 syntax for tests: an RBSP bit writer, emulation prevention
// and Annex B framing, and small parameter sets and slice headers whose
// fields the tests change one at a time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kavh264test {

class BitWriter {
public:
    void u(uint32_t n, uint64_t v) {
        for (uint32_t i = n; i-- > 0;) bit(static_cast<uint32_t>((v >> i) & 1u));
    }
    void bit(uint32_t b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (used_ % 8)));
        ++used_;
    }
    void ue(uint64_t v) {
        const uint64_t x = v + 1;
        uint32_t len = 0;
        while ((x >> len) > 1) ++len;
        u(len, 0);
        u(len + 1, x);
    }
    void se(int64_t v) { ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    void trailing() {
        bit(1);
        while (used_ % 8) bit(0);
    }
    size_t bits() const { return used_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
};

// NAL unit bytes (header + escaped RBSP) behind a four-byte start code.
inline std::vector<uint8_t> nal(uint32_t refIdc, uint32_t type, const std::vector<uint8_t> &rbsp) {
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>((refIdc << 5) | type)};
    unsigned zeros = 0;
    for (uint8_t c : rbsp) {
        if (zeros >= 2 && c <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

// A sequence parameter set; every field can be changed before writing.
struct Sps {
    uint32_t profile = 66, constraints = 0, level = 30, id = 0;
    uint32_t chromaFormat = 1, bitDepthLumaMinus8 = 0, bitDepthChromaMinus8 = 0;
    bool separatePlanes = false;
    uint32_t log2MaxFrameNumMinus4 = 0, pocType = 0, log2MaxPocLsbMinus4 = 2;
    uint32_t maxRefFrames = 1;
    uint64_t widthMbsMinus1 = 10, heightMapUnitsMinus1 = 8;  // 176 x 144
    bool frameMbsOnly = true, mbaff = false;
    bool crop = false;
    uint64_t crop4[4] = {0, 0, 0, 0};
    bool vui = false;
    bool restriction = false;
    uint32_t reorder = 0, decBuffering = 1;
    bool truncateAfterCrop = false;  // no VUI flag, no trailing bits
    std::vector<uint8_t> rbsp() const {
        BitWriter w;
        w.u(8, profile);
        w.u(8, constraints);
        w.u(8, level);
        w.ue(id);
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
            w.ue(chromaFormat);
            if (chromaFormat == 3) w.bit(separatePlanes);
            w.ue(bitDepthLumaMinus8);
            w.ue(bitDepthChromaMinus8);
            w.bit(0);
            w.bit(0);
        }
        w.ue(log2MaxFrameNumMinus4);
        w.ue(pocType);
        if (pocType == 0) w.ue(log2MaxPocLsbMinus4);
        w.ue(maxRefFrames);
        w.bit(0);
        w.ue(widthMbsMinus1);
        w.ue(heightMapUnitsMinus1);
        w.bit(frameMbsOnly);
        if (!frameMbsOnly) w.bit(mbaff);
        w.bit(1);
        w.bit(crop);
        if (crop)
            for (uint64_t c : crop4) w.ue(c);
        if (truncateAfterCrop) {
            while (w.bits() % 8) w.bit(0);
            return w.bytes();
        }
        w.bit(vui);
        if (vui) {
            w.u(5, 0);  // aspect, overscan, signal type, chroma loc, timing
            w.u(3, 0);  // nal hrd, vcl hrd, pic struct
            w.bit(restriction);
            if (restriction) {
                w.bit(1);
                w.ue(0);
                w.ue(0);
                w.ue(16);
                w.ue(16);
                w.ue(reorder);
                w.ue(decBuffering);
            }
        }
        w.trailing();
        return w.bytes();
    }
};

struct Pps {
    uint64_t id = 0, spsId = 0;
    bool cabac = false, bottomFieldPocPresent = false;
    uint64_t sliceGroupsMinus1 = 0, mapType = 0;
    std::vector<uint64_t> mapArgs;  // written as ue after the map type (type 6: ids as u(n))
    uint64_t refIdxMinus1[2] = {0, 0};
    bool weightedPred = false;
    uint32_t bipredIdc = 0;
    int64_t qpMinus26 = 0, qsMinus26 = 0, chromaQpOffset = 0;
    bool deblockingControl = true, constrainedIntra = false, redundantCnt = false;
    bool trailingFields = false, transform8x8 = false, matrix = false;
    int64_t secondChromaQpOffset = 0;
    std::vector<uint8_t> rbsp() const {
        BitWriter w;
        w.ue(id);
        w.ue(spsId);
        w.bit(cabac);
        w.bit(bottomFieldPocPresent);
        w.ue(sliceGroupsMinus1);
        if (sliceGroupsMinus1 > 0) {
            w.ue(mapType);
            for (uint64_t a : mapArgs) w.ue(a);
        }
        w.ue(refIdxMinus1[0]);
        w.ue(refIdxMinus1[1]);
        w.bit(weightedPred);
        w.u(2, bipredIdc);
        w.se(qpMinus26);
        w.se(qsMinus26);
        w.se(chromaQpOffset);
        w.bit(deblockingControl);
        w.bit(constrainedIntra);
        w.bit(redundantCnt);
        if (trailingFields) {
            w.bit(transform8x8);
            w.bit(matrix);
            if (matrix) {
                const int lists = 6 + (transform8x8 ? 2 : 0);
                for (int i = 0; i < lists; ++i) w.bit(0);
            }
            w.se(secondChromaQpOffset);
        }
        w.trailing();
        return w.bytes();
    }
};

// A slice header for Sps/Pps with their defaults (frame_num 4 bits, POC
// type 0 with 6-bit lsb, deblocking control present), then a byte of data.
struct Slice {
    uint32_t refIdc = 3, type = 5;  // NAL header
    uint64_t firstMb = 0, sliceType = 7, ppsId = 0;
    int colourPlane = -1;  // colour_plane_id, written when 0..3 (separate colour planes)
    uint32_t frameNum = 0, frameNumBits = 4;
    bool fieldPic = false, bottom = false, frameMbsOnly = true;
    uint64_t idrPicId = 0;
    uint32_t pocLsb = 0, pocLsbBits = 6;
    bool redundantCnt = false;
    uint64_t redundantPicCnt = 0;
    std::vector<uint64_t> mmco;  // operations with their operands, 0 appended
    bool adaptive = false;
    int64_t qpDelta = 0;
    uint64_t deblockIdc = 1;
    int64_t alpha = 0, beta = 0;
    std::vector<uint8_t> rbsp() const {
        BitWriter w;
        w.ue(firstMb);
        w.ue(sliceType);
        w.ue(ppsId);
        if (colourPlane >= 0) w.u(2, static_cast<uint32_t>(colourPlane));
        w.u(frameNumBits, frameNum);
        if (!frameMbsOnly) {
            w.bit(fieldPic);
            if (fieldPic) w.bit(bottom);
        }
        if (type == 5) w.ue(idrPicId);
        w.u(pocLsbBits, pocLsb);
        if (redundantCnt) w.ue(redundantPicCnt);
        const uint64_t t = sliceType % 5;
        if (t == 0 || t == 3) {
            w.bit(0);  // no override
            w.bit(0);  // no list modification
        }
        if (refIdc != 0) {
            if (type == 5) {
                w.bit(0);
                w.bit(0);
            } else {
                w.bit(adaptive);
                if (adaptive) {
                    for (uint64_t v : mmco) w.ue(v);
                    w.ue(0);
                }
            }
        }
        w.se(qpDelta);
        if (t == 3) w.bit(0);            // sp_for_switch_flag
        if (t == 3 || t == 4) w.se(0);   // slice_qs_delta
        w.ue(deblockIdc);
        if (deblockIdc != 1) {
            w.se(alpha);
            w.se(beta);
        }
        // Slice data: one macroblock, Intra 16x16 without residual (I), or
        // a run of one skipped macroblock (P, B).
        if (t == 2 || t == 4) w.u(6, 0x17);
        else w.u(3, 2);
        w.trailing();
        return w.bytes();
    }
    std::vector<uint8_t> unit() const { return nal(refIdc, type, rbsp()); }
};

}  // namespace kavh264test
