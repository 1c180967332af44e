// An arithmetic encoder written from the standard's description of the
// CABAC encoding process (initialisation, EncodeDecision, EncodeBypass,
// EncodeTerminate with EncodeFlush, RenormE and PutBit): the independent
// oracle of the decoder tests. Its state transitions come from its own copy
// of the transition table, not from the decoder's.
#pragma once
#include "KavH264TestBits.h"

#include <cstdint>

namespace kavh264test {

class CabacEncoder {
public:
    // states[i] = (pStateIdx << 1) | valMPS, as the decoder's initialisation makes them.
    explicit CabacEncoder(const uint8_t states[1024], const uint8_t *rangeLps) : rangeLps_(rangeLps) {
        for (int i = 0; i < 1024; ++i) {
            p_[i] = states[i] >> 1;
            mps_[i] = states[i] & 1;
        }
    }

    void decision(int ctx, int bin) {
        const uint32_t q = (range_ >> 6) & 3;
        const uint32_t lps = rangeLps_[static_cast<uint32_t>(p_[ctx]) * 4 + q];
        range_ -= lps;
        if (bin != mps_[ctx]) {
            low_ += range_;
            range_ = lps;
            if (p_[ctx] == 0) mps_[ctx] = 1 - mps_[ctx];
            p_[ctx] = kTransLps[p_[ctx]];
        } else if (p_[ctx] < 62) {
            ++p_[ctx];
        }
        renorm();
    }

    void bypass(int bin) {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            putBit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            putBit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }

    void terminate(int bin) {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            flush();
        } else {
            renorm();
        }
    }

    // The writer holds the slice data; after terminate(1) its last bit is the stop bit.
    BitWriter &out() { return w_; }

private:
    void renorm() {
        while (range_ < 256) {
            if (low_ < 256) {
                putBit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                putBit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void flush() {
        range_ = 2;
        renorm();
        putBit((low_ >> 9) & 1);
        w_.u(2, ((low_ >> 7) & 3) | 1);
    }
    void putBit(uint32_t b) {
        if (first_) first_ = false;
        else w_.bit(b);
        for (; outstanding_ > 0; --outstanding_) w_.bit(1 - b);
    }

    static constexpr uint8_t kTransLps[64] = {
        0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
        18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
        31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
    };
    const uint8_t *rangeLps_;
    int p_[1024];
    int mps_[1024];
    uint32_t low_ = 0, range_ = 510, outstanding_ = 0;
    bool first_ = true;
    BitWriter w_;
};

}  // namespace kavh264test
