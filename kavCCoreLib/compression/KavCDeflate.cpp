// kavCCoreLib/compression/KavCDeflate.cpp
#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCDeflate_internal.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/platform/KavCEnvironment_internal.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// Symbol indexes as the writer picks them: the highest base not above the
// value.
struct SymbolIndexTables {
    uint8_t length[259];
    uint8_t dist[32769];
};
constexpr SymbolIndexTables makeSymbolIndexTables() {
    SymbolIndexTables t{};
    uint32_t j = 0;
    for (uint32_t len = 0; len < 259; ++len) {
        while (j + 1 < 29 && KAV_DEFLATE_LENGTH_BASE[j + 1] <= len) ++j;
        t.length[len] = static_cast<uint8_t>(j);
    }
    uint32_t k = 0;
    for (uint32_t d = 0; d < 32769; ++d) {
        while (k + 1 < 30 && KAV_DEFLATE_DIST_BASE[k + 1] <= d) ++k;
        t.dist[d] = static_cast<uint8_t>(k);
    }
    return t;
}
constexpr SymbolIndexTables kSym = makeSymbolIndexTables();

uint32_t lengthIndex(uint32_t length) {
    if (length < 259) return kSym.length[length];
    return 28;
}

uint32_t distIndex(uint32_t distance) {
    if (distance < 32769) return kSym.dist[distance];
    return 29;
}

uint32_t fnv1a(const uint8_t *p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The newest position of each hash value. A table indexed by the value is
// as large as the hash range (128 KiB for deflate), which is most of the work
// for a short input; then the values an input can have at all (one per
// position) are kept in an open-addressing table twice their number,
// keyed by the whole value, so that the chains are exactly the same.
class ChainHeads {
public:
    ChainHeads() = default;
    ChainHeads(const ChainHeads &) = delete;
    ChainHeads &operator=(const ChainHeads &) = delete;
    ~ChainHeads() {
        kav_mem_free(heads_);
        kav_mem_free(keys_);
    }
    kav_c_status_t init(uint32_t hashBits, uint32_t positions) {
        uint64_t slots = 16;
        while (slots < 2 * uint64_t{positions}) slots <<= 1;
        if (slots < (uint64_t{1} << hashBits) / 4) {
            mask_ = static_cast<uint32_t>(slots - 1);
            keys_ = static_cast<uint32_t *>(kav_mem_alloc(static_cast<size_t>(slots) * sizeof(uint32_t)));
            if (keys_ == nullptr) return KAV_MEM_ERR;
        } else {
            slots = uint64_t{1} << hashBits;
        }
        if (slots > SIZE_MAX / sizeof(uint32_t)) return KAV_MEM_ERR;
        const size_t bytes = static_cast<size_t>(slots) * sizeof(uint32_t);
        heads_ = static_cast<uint32_t *>(kav_mem_alloc(bytes));
        if (heads_ == nullptr) return KAV_MEM_ERR;
        std::memset(heads_, 0xFF, bytes);
        return KAV_OK;
    }
    // The cell of hash value h (kNone when no position had it yet).
    uint32_t *cell(uint32_t h) {
        if (keys_ == nullptr) return &heads_[h];
        uint32_t i = h & mask_;
        while (heads_[i] != kNone && keys_[i] != h) i = (i + 1) & mask_;
        keys_[i] = h;
        return &heads_[i];
    }

private:
    uint32_t *heads_ = nullptr;
    uint32_t *keys_ = nullptr;  // null: heads_ is indexed by the value
    uint32_t mask_ = 0;
};

// Bytes in common at a and b, at most max.
size_t commonBytes(const uint8_t *a, const uint8_t *b, size_t max) {
    size_t n = 0;
    while (n + 8 <= max) {
        // In little-endian order the first differing byte holds the
        // lowest set bit of the difference.
        const uint64_t diff = kav_load_le64(a + n) ^ kav_load_le64(b + n);
        if (diff != 0) return n + static_cast<size_t>(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

bool mulOverflows(size_t a, size_t b, size_t *out) { return __builtin_mul_overflow(a, b, out); }

template <class Candidate>
bool growCandidates(Candidate **cands, size_t *cap) {
    size_t bigger;
    if (mulOverflows(*cap, 2 * sizeof(Candidate), &bigger)) return false;
    Candidate *grown = static_cast<Candidate *>(kav_mem_realloc(*cands, bigger));
    if (grown == nullptr) return false;
    *cands = grown;
    *cap *= 2;
    return true;
}

// A chain walk's visitor returns the entry's match length, or this to end
// the walk (memory exhausted).
constexpr uint32_t kStopWalk = UINT32_MAX;
// An entry's length that the finder does not know beforehand.
constexpr uint32_t kUnknownLength = UINT32_MAX;

constexpr uint32_t kMaxStampedLength = 1u << 16;

struct Candidate {
    uint32_t length;
    uint32_t distance;
};
// Half the memory traffic when lengths and distances fit 16 bits, as
// deflate's do.
struct SmallCandidate {
    uint16_t length;
    uint16_t distance;
};

// What the last comparison at each distance proved: the elements from
// where it started up to `end` equal those `distance` back, and when
// `closed` the element at `end` differs (or the input ends there). Within a
// long match every later position meets the same distance again, so its
// length follows from the record instead of being compared anew; the
// lengths are exactly those a full comparison gives. A record is written
// only at the position being matched and read only at later ones, so its
// start never needs checking. Packed in 32 bits (the top one is `closed`),
// so the table is kept only for inputs below 2^31 elements.
class RunTable {
public:
    RunTable() = default;
    RunTable(const RunTable &) = delete;
    RunTable &operator=(const RunTable &) = delete;
    ~RunTable() { kav_mem_free(runs_); }
    // Distances 1..maxDistance; a table only for windows small enough to
    // stay in cache (else every length is compared).
    kav_c_status_t init(uint32_t maxDistance, uint32_t n) {
        if (maxDistance > kMaxTableDistance || n >= kClosed) return KAV_OK;
        const size_t bytes = (size_t{maxDistance} + 1) * sizeof(uint32_t);
        runs_ = static_cast<uint32_t *>(kav_mem_alloc(bytes));
        if (runs_ == nullptr) return KAV_MEM_ERR;
        std::memset(runs_, 0, bytes);
        return KAV_OK;
    }
    // Elements in common at j and j - distance, at most maxLen.
    uint32_t length(const uint8_t *data, size_t es, uint32_t j, uint32_t distance, uint32_t maxLen) {
        const uint8_t *here = data + size_t{j} * es;
        const uint8_t *there = here - size_t{distance} * es;
        if (runs_ == nullptr) return static_cast<uint32_t>(commonBytes(there, here, size_t{maxLen} * es) / es);
        uint32_t &r = runs_[distance];
        const uint32_t end = r & ~kClosed;
        if (j < end) {
            const uint32_t known = end - j;
            if (known >= maxLen) return maxLen;
            if ((r & kClosed) != 0) return known;
            const uint32_t more = static_cast<uint32_t>(
                commonBytes(there + size_t{known} * es, here + size_t{known} * es, size_t{maxLen - known} * es) / es);
            r = record(j, known + more, maxLen);
            return known + more;
        }
        const uint32_t len = static_cast<uint32_t>(commonBytes(there, here, size_t{maxLen} * es) / es);
        r = record(j, len, maxLen);
        return len;
    }

private:
    static constexpr uint32_t kMaxTableDistance = 1u << 16;
    static constexpr uint32_t kClosed = 1u << 31;
    static uint32_t record(uint32_t j, uint32_t len, uint32_t maxLen) {
        return (j + len) | (len < maxLen ? kClosed : 0);
    }
    uint32_t *runs_ = nullptr;
};

// Hash chains as links, one per position, in a ring larger than the window
// (or as large as the input): an entry is only followed while it is within
// the window, so its slot cannot have been reused yet.
//
// Beside each position q is kept, in a second ring, the length its own walk
// found at its newest entry r, the next link of q's chain: `link` elements
// of q equal those of r, and the next differs (or q's possible length ends
// there, which no later position's passes). A later walk that matched q for
// L elements knows r's length without comparing: L when L < link (the same
// length as q's, at a farther distance), link when L > link. On desktop
// pictures chains are mostly copies of one another, and most entries are
// settled so. (Lengths past 16 bits keep no links.)
class LinkedChains {
public:
    LinkedChains() = default;
    LinkedChains(const LinkedChains &) = delete;
    LinkedChains &operator=(const LinkedChains &) = delete;
    ~LinkedChains() {
        kav_mem_free(prev_);
        kav_mem_free(links_);
    }
    kav_c_status_t init(const KavCEncoder_Lz77_Config_t &c, uint32_t n) {
        uint64_t ring = 1;
        while (ring <= c.window_size && ring < n) ring <<= 1;
        ringMask_ = ring - 1;
        limit_ = c.chain_limit;
        window_ = c.window_size;
        size_t ringBytes;
        if (mulOverflows(static_cast<size_t>(ring), sizeof(uint32_t), &ringBytes)) return KAV_MEM_ERR;
        if (heads_.init(c.hash_bits, n) != KAV_OK) return KAV_MEM_ERR;
        prev_ = static_cast<uint32_t *>(kav_mem_alloc(ringBytes));
        if (prev_ == nullptr) return KAV_MEM_ERR;
        if (c.max_match <= UINT16_MAX) {
            links_ = static_cast<uint16_t *>(kav_mem_alloc(ringBytes / 2));
            if (links_ == nullptr) return KAV_MEM_ERR;
        }
        return KAV_OK;
    }
    // Calls visit(p, knownLength) for the chain of hash h, newest first,
    // at most the chain limit, up to the first entry out of the window,
    // until it returns kStopWalk or maxLen; then enters j. With SkipRepeats
    // the entries known to repeat the nearer entry's length are passed over
    // without a visit.
    template <bool SkipRepeats, class Visit>
    void walk(uint32_t h, uint32_t j, uint32_t maxLen, Visit &&visit) {
        uint32_t *head = heads_.cell(h);
        uint32_t p = *head;
        uint32_t examined = 1;
        // Moves to the next entry of the chain; false when the walk ends.
        auto next = [&] {
            p = prev_[p & ringMask_];
            return ++examined <= limit_ && p != kNone && j - p <= window_;
        };
        uint32_t firstLen = 0;
        if (p != kNone && j - p <= window_) {
            uint32_t len = visit(p, kUnknownLength);
            firstLen = len;
            while (len != kStopWalk && len != maxLen) {
                // `len` is p's; what is known of the next entry.
                uint32_t link = links_ != nullptr ? links_[p & ringMask_] : len;
                if constexpr (SkipRepeats) {
                    bool more = true;
                    while (len < link && (more = next())) link = links_[p & ringMask_];
                    if (!more) break;
                }
                const uint32_t known = len < link ? len : len > link ? link : kUnknownLength;
                if (!next()) break;
                len = visit(p, known);
            }
        }
        prev_[j & ringMask_] = *head;
        if (links_ != nullptr) links_[j & ringMask_] = static_cast<uint16_t>(firstLen);
        *head = j;
    }

    // Enters j as walk() would, visiting only the newest entry: its length
    // is what the later walks passing j need.
    template <class Length>
    void walkFirst(uint32_t h, uint32_t j, Length &&length) {
        uint32_t *head = heads_.cell(h);
        const uint32_t p = *head;
        if (links_ != nullptr)
            links_[j & ringMask_] = static_cast<uint16_t>(p != kNone && j - p <= window_ ? length(p) : 0);
        prev_[j & ringMask_] = p;
        *head = j;
    }

private:
    ChainHeads heads_;
    uint32_t *prev_ = nullptr;
    uint16_t *links_ = nullptr;
    uint64_t ringMask_ = 0;
    uint32_t limit_ = 0;
    uint32_t window_ = 0;
};

// The match finder and backward cost program of one segment at a time.
// Costs are functors so the compressor's own costs inline.
//
// With `NearestCostsLeast` the match cost never falls as the distance grows
// at equal length (true of the fixed codes: one distance code length, extra
// bits growing with the distance). The chain is walked nearest first, so a
// later candidate of a length already recorded can never be strictly
// cheaper than the earlier one and would never be chosen: it is not kept.
//
// A walk from position j only follows entries at most a window back, so the
// candidates of a segment depend on nothing but the positions from a window
// before it: a parser may take segments in any increasing order, entering
// the positions it skipped (`catchUp`) exactly as their own walks would have
// left them. Segments parsed on separate parsers so equal those of one.
template <class Candidate, bool NearestCostsLeast, class LitCost, class MatchCost>
class SegmentParser {
public:
    SegmentParser(const KavCEncoder_Lz77_Config_t &c, const uint8_t *data, uint32_t n, uint32_t segment,
                  LitCost &literalCost, MatchCost &matchCost)
        : c_(c), data_(data), n_(n), segment_(segment), es_(c.element_size), literalCost_(literalCost),
          matchCost_(matchCost), hashMask_(static_cast<uint32_t>((uint64_t{1} << c.hash_bits) - 1)) {}
    SegmentParser(const SegmentParser &) = delete;
    SegmentParser &operator=(const SegmentParser &) = delete;
    ~SegmentParser() {
        kav_mem_free(lengthOwner_);
        kav_mem_free(firstCand_);
        kav_mem_free(cost_);
        kav_mem_free(choice_);
        kav_mem_free(cands_);
    }

    kav_c_status_t init() {
        if (chains_.init(c_, n_) != KAV_OK) return KAV_MEM_ERR;
        if (runs_.init(c_.window_size < n_ - 1 ? c_.window_size : n_ - 1, n_) != KAV_OK) return KAV_MEM_ERR;
        // The position that last recorded each length (lengths up to this
        // bound; longer ones are looked up among the position's candidates).
        const uint32_t stampedLengths = NearestCostsLeast ? (c_.max_match < n_ ? c_.max_match : n_) : 0;
        stamps_ = NearestCostsLeast && stampedLengths <= kMaxStampedLength;
        if (stamps_) {
            const size_t bytes = (size_t{stampedLengths} + 1) * sizeof(uint32_t);
            lengthOwner_ = static_cast<uint32_t *>(kav_mem_alloc(bytes));
            if (lengthOwner_ == nullptr) return KAV_MEM_ERR;
            std::memset(lengthOwner_, 0xFF, bytes);
        }
        firstCand_ = static_cast<uint32_t *>(kav_mem_alloc((size_t{segment_} + 1) * sizeof(uint32_t)));
        cost_ = static_cast<uint64_t *>(kav_mem_alloc((size_t{segment_} + 1) * sizeof(uint64_t)));
        choice_ = static_cast<uint32_t *>(kav_mem_alloc(size_t{segment_} * sizeof(uint32_t)));
        candCap_ = size_t{segment_} * 2;
        cands_ = static_cast<Candidate *>(kav_mem_alloc(candCap_ * sizeof(Candidate)));
        if (firstCand_ == nullptr || cost_ == nullptr || choice_ == nullptr || cands_ == nullptr) return KAV_MEM_ERR;
        return KAV_OK;
    }

    // The tokens of the segment [s, e) into `tokens` (room for e - s).
    kav_c_status_t parse(uint32_t s, uint32_t e, KavCEncoder_Lz77_Token_t *tokens, uint32_t *count) {
        catchUp(s);
        const kav_c_status_t st = findCandidates(s, e);
        if (st != KAV_OK) return st;
        choose(s, e);
        *count = emit(s, e, tokens);
        return KAV_OK;
    }

private:
    // Enters the positions from a window before s (or from where the last
    // segment ended) up to s as their walks would: chain and head, and the
    // length at the chain's newest entry, which is what those walks leave.
    void catchUp(uint32_t s) {
        uint32_t q = s > c_.window_size ? s - c_.window_size : 0;
        if (q < entered_) q = entered_;
        for (; q < s && n_ - q >= c_.min_match; ++q) {
            const uint32_t maxLen = c_.max_match < n_ - q ? c_.max_match : n_ - q;
            chains_.walkFirst(hashAt(q), q, [&](uint32_t p) __attribute__((always_inline)) {
                return runs_.length(data_, es_, q, q - p, maxLen);
            });
        }
        entered_ = s;
    }

    uint32_t hashAt(uint32_t j) const {
        return fnv1a(data_ + size_t{j} * es_, static_cast<uint32_t>(size_t{c_.min_match} * es_)) & hashMask_;
    }

    // Candidates of every position of the segment.
    kav_c_status_t findCandidates(uint32_t s, uint32_t e) {
        size_t used = 0;
        for (uint32_t j = s; j < e; ++j) {
            firstCand_[j - s] = static_cast<uint32_t>(used);
            if (n_ - j < c_.min_match) continue;
            const uint32_t maxLen = c_.max_match < n_ - j ? c_.max_match : n_ - j;
            bool grown = true;
            // Inlined by force: as a call it costs more than its work.
            auto visit = [&](uint32_t p, uint32_t known) __attribute__((always_inline)) -> uint32_t {
                const uint32_t len = known != kUnknownLength ? known : runs_.length(data_, es_, j, j - p, maxLen);
                if (len >= c_.min_match) {
                    bool fresh = true;
                    if constexpr (NearestCostsLeast) {
                        if (stamps_) {
                            fresh = lengthOwner_[len] != j;
                            lengthOwner_[len] = j;
                        } else {
                            for (size_t ci = firstCand_[j - s]; ci < used && fresh; ++ci)
                                fresh = cands_[ci].length != len;
                        }
                    }
                    if (fresh) {
                        if (used == candCap_ && !growCandidates(&cands_, &candCap_)) {
                            grown = false;
                            return kStopWalk;
                        }
                        cands_[used].length = static_cast<decltype(Candidate::length)>(len);
                        cands_[used].distance = static_cast<decltype(Candidate::distance)>(j - p);
                        ++used;
                    }
                }
                return len;
            };
            chains_.template walk<NearestCostsLeast>(hashAt(j), j, maxLen, visit);
            if (!grown) return KAV_MEM_ERR;
        }
        firstCand_[e - s] = static_cast<uint32_t>(used);
        entered_ = e;
        return KAV_OK;
    }

    // Cheapest way from each position to the segment's end; on equal cost
    // the literal, then the earliest recorded candidate, stays.
    void choose(uint32_t s, uint32_t e) {
        cost_[e - s] = 0;
        for (uint32_t k = e; k-- > s;) {
            const uint32_t i = k - s;
            uint64_t best = literalCost_(data_ + size_t{k} * es_) + cost_[i + 1];
            uint32_t pick = kNone;
            for (uint32_t ci = firstCand_[i]; ci < firstCand_[i + 1]; ++ci) {
                uint32_t len = cands_[ci].length;
                if (len > e - k) len = e - k;  // only across a segment's end
                if (len < c_.min_match) continue;
                const uint64_t total = matchCost_(len, cands_[ci].distance) + cost_[i + len];
                if (total < best) {
                    best = total;
                    pick = ci;
                }
            }
            cost_[i] = best;
            choice_[i] = pick;
        }
    }

    uint32_t emit(uint32_t s, uint32_t e, KavCEncoder_Lz77_Token_t *tokens) const {
        uint32_t count = 0;
        for (uint32_t k = s; k < e;) {
            KavCEncoder_Lz77_Token_t &t = tokens[count++];
            const uint32_t pick = choice_[k - s];
            t.position = k;
            if (pick == kNone) {
                t.length = 0;
                t.distance = 0;
                t.literal = es_ == 1 ? data_[k] : 0;
                k += 1;
            } else {
                uint32_t len = cands_[pick].length;
                if (len > e - k) len = e - k;
                t.length = len;
                t.distance = cands_[pick].distance;
                t.literal = 0;
                k += len;
            }
        }
        return count;
    }

    const KavCEncoder_Lz77_Config_t &c_;
    const uint8_t *data_;
    const uint32_t n_;
    const uint32_t segment_;
    const size_t es_;
    LitCost &literalCost_;
    MatchCost &matchCost_;
    const uint32_t hashMask_;
    LinkedChains chains_;
    RunTable runs_;
    bool stamps_ = false;
    uint32_t entered_ = 0;  // positions below are in the chains
    uint32_t *lengthOwner_ = nullptr;
    uint32_t *firstCand_ = nullptr;
    uint64_t *cost_ = nullptr;
    uint32_t *choice_ = nullptr;
    Candidate *cands_ = nullptr;
    size_t candCap_ = 0;
};

// How a parse is split: segment length and the most threads it may use.
struct ParsePlan {
    uint32_t segment = KAV_LZ77_SEGMENT;
    uint32_t workers = 1;
};

// The segments in order on the calling thread.
template <class Parser, class Sink>
kav_c_status_t parseInOrder(Parser &parser, uint32_t n, uint32_t segment, Sink &sink) {
    auto *tokens =
        static_cast<KavCEncoder_Lz77_Token_t *>(kav_mem_alloc(size_t{segment} * sizeof(KavCEncoder_Lz77_Token_t)));
    if (tokens == nullptr) return KAV_MEM_ERR;
    auto cleanup = kav::scope_exit([&] { kav_mem_free(tokens); });
    for (uint32_t s = 0; s < n;) {
        const uint32_t e = n - s < segment ? n : s + segment;
        uint32_t count = 0;
        kav_c_status_t st = parser.parse(s, e, tokens, &count);
        if (st == KAV_OK) st = sink(tokens, count);
        if (st != KAV_OK) return st;
        s = e;
    }
    return KAV_OK;
}

// Segments parsed by several threads, each with its own parser, and handed
// to the sink in order. A thread takes the next segment when its results
// have a free slot (so memory stays bounded however far one thread falls
// behind); whichever thread completes the segment the sink waits for hands
// over every finished one in order, so the sink is called by one thread at
// a time.
template <class Parser, class Sink>
class ParallelParse {
public:
    ParallelParse(uint32_t n, uint32_t segment, Sink &sink, Parser *(*make)(void *), void *makeArg)
        : n_(n), segment_(segment), segments_((uint64_t{n} + segment - 1) / segment), sink_(sink), make_(make),
          makeArg_(makeArg) {}
    ParallelParse(const ParallelParse &) = delete;
    ParallelParse &operator=(const ParallelParse &) = delete;
    ~ParallelParse() {
        if (slots_ != nullptr)
            for (uint32_t i = 0; i < slotCount_; ++i) kav_mem_free(slots_[i].tokens);
        kav_mem_free(slots_);
        if (cv_ != nullptr) cv_->destroy(cv_);
    }

    kav_c_status_t run(uint32_t workers) {
        slotCount_ = 2 * workers;
        cv_ = KavCCondVar_create();
        slots_ = static_cast<Slot *>(kav_mem_alloc(sizeof(Slot) * slotCount_));
        if (slots_ != nullptr)
            for (uint32_t i = 0; i < slotCount_; ++i) slots_[i] = Slot{};
        if (cv_ == nullptr || slots_ == nullptr) return KAV_MEM_ERR;
        for (uint32_t i = 0; i < slotCount_; ++i) {
            slots_[i].tokens = static_cast<KavCEncoder_Lz77_Token_t *>(
                kav_mem_alloc(size_t{segment_} * sizeof(KavCEncoder_Lz77_Token_t)));
            if (slots_[i].tokens == nullptr) return KAV_MEM_ERR;
        }
        KavCThread_t *threads[kMaxWorkers];
        uint32_t started = 0;
        // A thread that cannot be made only leaves more for the others.
        for (; started + 1 < workers; ++started) {
            threads[started] = KavCThread_create(&ParallelParse::threadMain, this);
            if (threads[started] == nullptr) break;
        }
        work();
        for (uint32_t i = 0; i < started; ++i) threads[i]->join(threads[i]);
        return failure_;
    }

    static constexpr uint32_t kMaxWorkers = 8;

private:
    struct Slot {
        KavCEncoder_Lz77_Token_t *tokens;
        uint32_t count;
        bool ready;
    };

    static void *threadMain(void *self) {
        static_cast<ParallelParse *>(self)->work();
        return nullptr;
    }

    void fail(kav_c_status_t st) {
        if (failure_ == KAV_OK) failure_ = st;
        cv_->broadcast(cv_);
    }

    void work() {
        Parser *parser = make_(makeArg_);
        auto cleanup = kav::scope_exit([&] {
            if (parser != nullptr) parser->~Parser();
            kav_mem_free(parser);
        });
        const bool ready = parser != nullptr && parser->init() == KAV_OK;
        kav::CondVarGuard lock(cv_);
        if (!ready) {
            fail(KAV_MEM_ERR);
            return;
        }
        for (;;) {
            while (failure_ == KAV_OK && next_ < segments_ && next_ >= sunk_ + slotCount_) cv_->wait(cv_);
            if (failure_ != KAV_OK || next_ == segments_) return;
            const uint64_t k = next_++;
            Slot &slot = slots_[k % slotCount_];
            const uint32_t s = static_cast<uint32_t>(k * segment_);
            const uint32_t e = n_ - s < segment_ ? n_ : s + segment_;
            cv_->unlock(cv_);
            const kav_c_status_t st = parser->parse(s, e, slot.tokens, &slot.count);
            cv_->lock(cv_);
            if (st != KAV_OK) {
                fail(st);
                return;
            }
            slot.ready = true;
            if (sinking_) continue;
            sinking_ = true;
            while (failure_ == KAV_OK && sunk_ < segments_ && slots_[sunk_ % slotCount_].ready) {
                Slot &done = slots_[sunk_ % slotCount_];
                cv_->unlock(cv_);
                const kav_c_status_t sunkSt = sink_(done.tokens, done.count);
                cv_->lock(cv_);
                done.ready = false;
                ++sunk_;
                if (sunkSt != KAV_OK) fail(sunkSt);
                cv_->broadcast(cv_);
            }
            sinking_ = false;
        }
    }

    const uint32_t n_;
    const uint32_t segment_;
    const uint64_t segments_;
    Sink &sink_;
    Parser *(*make_)(void *);
    void *makeArg_;
    KavCCondVar_t *cv_ = nullptr;
    Slot *slots_ = nullptr;
    uint32_t slotCount_ = 0;
    // Under cv_'s lock.
    uint64_t next_ = 0;
    uint64_t sunk_ = 0;
    bool sinking_ = false;
    kav_c_status_t failure_ = KAV_OK;
};

// The whole parse: `sink` receives each segment's tokens in order and
// returns a status.
template <class Candidate, bool NearestCostsLeast, class LitCost, class MatchCost, class Sink>
kav_c_status_t parseSegmentedWith(const KavCEncoder_Lz77_Config_t &c, const uint8_t *data, uint32_t n,
                                  const ParsePlan &plan, LitCost &literalCost, MatchCost &matchCost, Sink &sink) {
    if (n == 0) return KAV_OK;
    using Parser = SegmentParser<Candidate, NearestCostsLeast, LitCost, MatchCost>;
    const uint32_t segment = n < plan.segment ? n : plan.segment;
    const uint64_t segments = (uint64_t{n} + segment - 1) / segment;
    uint32_t workers = plan.workers < ParallelParse<Parser, Sink>::kMaxWorkers
                           ? plan.workers
                           : ParallelParse<Parser, Sink>::kMaxWorkers;
    if (workers > segments) workers = static_cast<uint32_t>(segments);
    if (workers <= 1) {
        Parser parser(c, data, n, segment, literalCost, matchCost);
        const kav_c_status_t st = parser.init();
        if (st != KAV_OK) return st;
        return parseInOrder(parser, n, segment, sink);
    }
    struct MakeArgs {
        const KavCEncoder_Lz77_Config_t &c;
        const uint8_t *data;
        uint32_t n, segment;
        LitCost &literalCost;
        MatchCost &matchCost;
    } args{c, data, n, segment, literalCost, matchCost};
    auto make = [](void *arg) -> Parser * {
        const MakeArgs &a = *static_cast<const MakeArgs *>(arg);
        void *room = kav_mem_alloc(sizeof(Parser));
        return room == nullptr ? nullptr : new (room) Parser(a.c, a.data, a.n, a.segment, a.literalCost, a.matchCost);
    };
    ParallelParse<Parser, Sink> parallel(n, segment, sink, make, &args);
    return parallel.run(workers);
}

template <bool NearestCostsLeast = false, class LitCost, class MatchCost, class Sink>
kav_c_status_t parseSegmented(const KavCEncoder_Lz77_Config_t &c, const uint8_t *data, uint32_t n,
                              const ParsePlan &plan, LitCost &literalCost, MatchCost &matchCost, Sink &sink) {
    if (c.window_size <= UINT16_MAX && c.max_match <= UINT16_MAX)
        return parseSegmentedWith<SmallCandidate, NearestCostsLeast>(c, data, n, plan, literalCost, matchCost, sink);
    return parseSegmentedWith<Candidate, NearestCostsLeast>(c, data, n, plan, literalCost, matchCost, sink);
}

bool configIsValid(const KavCEncoder_Lz77_Config_t *c) {
    return c->min_match != 0 && c->max_match >= c->min_match && c->window_size != 0 && c->hash_bits >= 1 &&
           c->hash_bits <= 30 && c->chain_limit != 0 && c->element_size != 0;
}

// Fixed-Huffman costs and codes.
struct FixedCodes {
    uint8_t litLenLengths[288];
    uint8_t distLengths[32];
    uint16_t litLenCodes[288];
    uint16_t distCodes[32];
    uint32_t litBits[288];   // code reversed for LSB-first packing
    uint32_t distBits[32];
    uint8_t matchLengthCost[259];  // code length plus extra bits of each length
};

kav_c_status_t makeFixedCodes(FixedCodes *f) {
    uint8_t lengths[288 + 32];
    KavCDeflate_fixedCodeLengths(lengths);
    std::memcpy(f->litLenLengths, lengths, 288);
    std::memcpy(f->distLengths, lengths + 288, 32);
    kav_c_status_t st = KavCEncoder_Huffman_buildEncodeTable(f->litLenLengths, 288, f->litLenCodes);
    if (st == KAV_OK) st = KavCEncoder_Huffman_buildEncodeTable(f->distLengths, 32, f->distCodes);
    if (st != KAV_OK) return KAV_MEM_ERR;
    for (uint32_t s = 0; s < 288; ++s) f->litBits[s] = KavCDeflate_reverseBits(f->litLenCodes[s], f->litLenLengths[s]);
    for (uint32_t s = 0; s < 32; ++s) f->distBits[s] = KavCDeflate_reverseBits(f->distCodes[s], f->distLengths[s]);
    for (uint32_t len = 0; len < 259; ++len) {
        const uint32_t j = lengthIndex(len);
        f->matchLengthCost[len] = static_cast<uint8_t>(f->litLenLengths[257 + j] + KAV_DEFLATE_LENGTH_EXTRA[j]);
    }
    return KAV_OK;
}

// Packs bits least significant first into a local buffer and hands whole
// buffers to the stream; the bytes are those of the bit writer.
class BlockWriter {
public:
    explicit BlockWriter(void *stream) : stream_(stream) {}
    void put(uint32_t bits, uint32_t count) {
        acc_ |= static_cast<uint64_t>(bits) << count_;
        count_ += count;
        if (count_ >= 32) {
            if (used_ + 4 > sizeof buf_ && !flush()) {
                acc_ = 0;  // the output is lost already; keep the shifts in range
                count_ = 0;
                return;
            }
            kav_store_le32(buf_ + used_, static_cast<uint32_t>(acc_));
            used_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }
    kav_c_status_t finish() {
        while (count_ > 0) {
            if (used_ == sizeof buf_ && !flush()) break;
            buf_[used_++] = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        flush();
        return failed_ ? KAV_IO_ERR : KAV_OK;
    }
    bool failed() const { return failed_; }

private:
    bool flush() {
        if (failed_) return false;
        if (KavCStream_writeAll(stream_, buf_, static_cast<int32_t>(used_)) != KAV_OK) failed_ = true;
        used_ = 0;
        return !failed_;
    }
    void *stream_;
    uint64_t acc_ = 0;
    uint32_t count_ = 0;
    size_t used_ = 0;
    bool failed_ = false;
    uint8_t buf_[16384];
};

}  // namespace

uint32_t deflateLiteralCost(const uint8_t *element, void *user_data) {
    const KavCDeflateLz77CostCtx_t *ctx = static_cast<const KavCDeflateLz77CostCtx_t *>(user_data);
    return ctx->litLenLengths[*element];
}

uint32_t deflateMatchCost(uint32_t length, uint32_t distance, void *user_data) {
    const KavCDeflateLz77CostCtx_t *ctx = static_cast<const KavCDeflateLz77CostCtx_t *>(user_data);
    const uint32_t j = lengthIndex(length);
    const uint32_t k = distIndex(distance);
    return uint32_t{ctx->litLenLengths[257 + j]} + KAV_DEFLATE_LENGTH_EXTRA[j] + ctx->distLengths[k] +
           KAV_DEFLATE_DIST_EXTRA[k];
}

kav_c_status_t KavCEncoder_Lz77_parseOptimal(const KavCEncoder_Lz77_Config_t *config, const uint8_t *data,
                                             uint32_t size, KavCEncoder_Lz77_LiteralCostFn literal_cost,
                                             KavCEncoder_Lz77_MatchCostFn match_cost, void *user_data,
                                             KavCEncoder_Lz77_Token_t **out_tokens,
                                             uint32_t *out_token_count) {
    KAV_CHECK_PARAM(config != nullptr && data != nullptr && literal_cost != nullptr && match_cost != nullptr &&
                    out_tokens != nullptr && out_token_count != nullptr);
    KAV_CHECK_PARAM(configIsValid(config));
    *out_tokens = nullptr;
    *out_token_count = 0;
    if (size == 0) return KAV_OK;

    KavCEncoder_Lz77_Token_t *all = nullptr;
    size_t count = 0;
    size_t cap = 0;
    auto lit = [&](const uint8_t *element) { return literal_cost(element, user_data); };
    auto match = [&](uint32_t length, uint32_t distance) { return match_cost(length, distance, user_data); };
    auto sink = [&](const KavCEncoder_Lz77_Token_t *tokens, uint32_t n) -> kav_c_status_t {
        if (count + n > cap) {
            size_t want = cap == 0 ? 1024 : cap;
            while (want < count + n) want *= 2;
            size_t bytes;
            if (mulOverflows(want, sizeof(KavCEncoder_Lz77_Token_t), &bytes)) return KAV_MEM_ERR;
            void *grown = all == nullptr ? kav_mem_alloc(bytes) : kav_mem_realloc(all, bytes);
            if (grown == nullptr) return KAV_MEM_ERR;
            all = static_cast<KavCEncoder_Lz77_Token_t *>(grown);
            cap = want;
        }
        std::memcpy(all + count, tokens, n * sizeof *tokens);
        count += n;
        return KAV_OK;
    };
    // One thread: the callbacks are the caller's, who need not expect them
    // called from elsewhere or at once.
    const kav_c_status_t st = parseSegmented(*config, data, size, ParsePlan{}, lit, match, sink);
    if (st != KAV_OK) {
        kav_mem_free(all);
        return st;
    }
    *out_tokens = all;
    *out_token_count = static_cast<uint32_t>(count);
    return KAV_OK;
}

kav_c_status_t KavCEncoder_Huffman_buildEncodeTable(const uint8_t *code_lengths, uint32_t num_symbols,
                                                    uint16_t *out_codes) {
    KAV_CHECK_PARAM(code_lengths != nullptr && out_codes != nullptr);
    KAV_CHECK_PARAM(num_symbols <= KAV_HUFFMAN_MAX_SYMBOLS);
    uint32_t bl_count[16];
    uint32_t next_code[16];
    const kav_c_status_t st = KavCCompression_HuffmanCanonical_computeNextCodePerLength(
        code_lengths, num_symbols, bl_count, next_code, nullptr);
    if (st != KAV_OK) return st;
    for (uint32_t s = 0; s < num_symbols; ++s) {
        const uint32_t len = code_lengths[s];
        out_codes[s] = len == 0 ? 0 : static_cast<uint16_t>(next_code[len]++);
    }
    return KAV_OK;
}

int32_t KavCEncoder_Huffman_writeCode(KavCIoStream_Bit_Writer_t *writer, uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) {
        const int32_t st = KavCIoStream_Bit_Writer_writeBits(writer, (code >> i) & 1, 1);
        if (st != KAV_OK) return st;
    }
    return KAV_OK;
}

namespace {

kav_c_status_t compressWith(const uint8_t *data, uint32_t size, void *outStream, const ParsePlan &plan) {
    FixedCodes *f = static_cast<FixedCodes *>(kav_mem_alloc(sizeof(FixedCodes)));
    BlockWriter *w = static_cast<BlockWriter *>(kav_mem_alloc(sizeof(BlockWriter)));
    auto cleanup = kav::scope_exit([&] {
        kav_mem_free(f);
        if (w != nullptr) w->~BlockWriter();
        kav_mem_free(w);
    });
    if (f == nullptr || w == nullptr) {
        kav_mem_free(w);
        w = nullptr;
        return KAV_MEM_ERR;
    }
    new (w) BlockWriter(outStream);
    if (makeFixedCodes(f) != KAV_OK) return KAV_MEM_ERR;

    const KavCEncoder_Lz77_Config_t config = {32768, 3, 258, 15, 32, 1};
    w->put(1, 1);  // BFINAL
    w->put(1, 2);  // BTYPE 01, fixed Huffman codes
    auto lit = [f](const uint8_t *element) -> uint32_t { return f->litLenLengths[*element]; };
    auto match = [f](uint32_t length, uint32_t distance) -> uint32_t {
        return f->matchLengthCost[length] + 5u + KAV_DEFLATE_DIST_EXTRA[distIndex(distance)];
    };
    auto sink = [f, w](const KavCEncoder_Lz77_Token_t *tokens, uint32_t n) -> kav_c_status_t {
        for (uint32_t i = 0; i < n; ++i) {
            const KavCEncoder_Lz77_Token_t &t = tokens[i];
            if (t.length == 0) {
                w->put(f->litBits[t.literal], f->litLenLengths[t.literal]);
                continue;
            }
            const uint32_t j = lengthIndex(t.length);
            w->put(f->litBits[257 + j], f->litLenLengths[257 + j]);
            w->put(t.length - KAV_DEFLATE_LENGTH_BASE[j], KAV_DEFLATE_LENGTH_EXTRA[j]);
            const uint32_t k = distIndex(t.distance);
            w->put(f->distBits[k], 5);
            w->put(t.distance - KAV_DEFLATE_DIST_BASE[k], KAV_DEFLATE_DIST_EXTRA[k]);
        }
        return w->failed() ? KAV_IO_ERR : KAV_OK;
    };
    // Every distance code is 5 bits and the extra bits grow with the
    // distance, so of two matches of one length the nearer costs least.
    const kav_c_status_t st = parseSegmented<true>(config, data, size, plan, lit, match, sink);
    if (st != KAV_OK) return st;
    w->put(f->litBits[256], f->litLenLengths[256]);
    return w->finish();
}

}  // namespace

kav_c_status_t KavCCompress_Deflater_compress(const uint8_t *data, uint32_t size, void *outStream) {
    KAV_CHECK_PARAM(data != nullptr && outStream != nullptr);
    ParsePlan plan;
    // Up to one segment there is nothing to share out.
    plan.workers = size > plan.segment ? kavEnvUsableProcessorCount() : 1;
    return compressWith(data, size, outStream, plan);
}

#if defined(KAV_TEST_HOOKS)
kav_c_status_t KavCDeflate_test_compress(const uint8_t *data, uint32_t size, void *outStream, uint32_t workers,
                                         uint32_t segment) {
    KAV_CHECK_PARAM(data != nullptr && outStream != nullptr && segment != 0);
    ParsePlan plan;
    plan.workers = workers;
    plan.segment = segment;
    return compressWith(data, size, outStream, plan);
}
#endif
