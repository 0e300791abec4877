/*
 * huff_build.cpp - length-limited Huffman code lengths by rebuilding with
 * flattened weights, and canonical code assignment.
 *
 * One build sorts the weights, then merges the two lightest entries n - 2
 * times, inserting each joined entry just before the first later entry that
 * is not lighter (so a joined entry goes ahead of equal weights). The last
 * two entries are the children of the root. Merges are recorded as parent
 * links, and a symbol's length is its depth below the root.
 *
 * Two forms give the same lengths. The list form keeps the sorted list and
 * moves entries to insert; it serves any weights. The queue form, used when
 * every count lies in 0 .. 2^31 - 1 - kLastFlattening (no weight saturates or
 * goes negative), keeps the sorted leaves and the joined entries in two
 * queues: with positive weights every joined entry weighs at least as much as
 * the one before, so the joined queue stays sorted, and the insertion rule
 * becomes "a joined entry goes before a leaf of equal weight, and among
 * joined entries of equal weight the newest goes first". That form also sorts
 * only once per table: the nonzero counts by count, from which both the order
 * at offset 0 (where a count of 0 weighs as much as a count of 1) and the
 * order for every offset after it follow, since adding the same offset to
 * every count keeps their order. Its builds at offsets before the last stop
 * as soon as the code is certain to be too long, and once many offsets have
 * been tried, a too long build also tells up to which offset every build
 * would make the same tree: those offsets are skipped.
 */
#include "huff_build.h"

#include <algorithm>

#include "huff_symbols.h"

namespace vok::deflate {
namespace {

constexpr int16_t kNoParent = -1;

struct ReverseByteTable {
    uint8_t v[256];
};
constexpr ReverseByteTable makeReverseByteTable() {
    ReverseByteTable t{};
    for (int i = 0; i < 256; ++i) t.v[i] = uint8_t(reverseBits(uint32_t(i), 8));
    return t;
}
constexpr ReverseByteTable kReverseByteTable = makeReverseByteTable();
constexpr const uint8_t* kReverseByte = kReverseByteTable.v;

inline int32_t flattenedWeight(int32_t count, int32_t k) {
    int64_t w = int64_t(count) + k;
    if (w > INT32_MAX) w = INT32_MAX;
    return w == 0 ? 1 : int32_t(w);
}

// Symbols in ascending order of (weight at offset k, symbol).
void sortByWeight(const int32_t* counts, int n, int32_t k, int16_t* order) {
    uint64_t keys[kMaxBuildSymbols];
    for (int i = 0; i < n; ++i) {
        // The weight made order-preserving as unsigned, above the index.
        uint32_t w = uint32_t(flattenedWeight(counts[i], k)) ^ 0x80000000u;
        keys[i] = (uint64_t(w) << 16) | uint32_t(i);
    }
    std::sort(keys, keys + n);
    for (int i = 0; i < n; ++i) order[i] = int16_t(keys[i] & 0xFFFF);
}

// Lengths from the parent links of the n leaves and n - 2 joined nodes (a
// node is made after its children, so walking from the last made sees every
// parent first; the two nodes without a parent sit at depth 1).
int depthsToLengths(const int16_t* parent, int n, uint16_t* lengths) {
    uint16_t depth[2 * kMaxBuildSymbols];
    for (int id = 2 * n - 3; id >= 0; --id) {
        int16_t p = parent[id];
        depth[id] = p == kNoParent ? 1 : uint16_t(depth[p] + 1);
    }
    int longest = 0;
    for (int i = 0; i < n; ++i) {
        lengths[i] = depth[i];
        longest = std::max(longest, int(depth[i]));
    }
    return longest;
}

// List form of one build (n > 2) over symbols sorted by weight.
int buildByList(const int32_t* counts, int n, int32_t k, uint16_t* lengths) {
    int16_t order[kMaxBuildSymbols];
    sortByWeight(counts, n, k, order);
    int64_t weight[kMaxBuildSymbols];  // 64-bit: sums cannot overflow
    int16_t node[kMaxBuildSymbols];    // leaves 0..n-1, merge j makes n + j
    int16_t parent[2 * kMaxBuildSymbols];
    for (int i = 0; i < n; ++i) {
        node[i] = order[i];
        weight[i] = flattenedWeight(counts[order[i]], k);
    }
    for (int i = 0; i < 2 * n; ++i) parent[i] = kNoParent;

    for (int j = 0; j + 2 < n; ++j) {
        int16_t joined = int16_t(n + j);
        parent[node[j]] = joined;
        parent[node[j + 1]] = joined;
        int64_t sum = weight[j] + weight[j + 1];
        // The list now starts at j + 1; entries j + 2 .. p - 1 are lighter
        // than the sum and move down one place.
        int p = j + 2;
        while (p < n && weight[p] < sum) {
            weight[p - 1] = weight[p];
            node[p - 1] = node[p];
            ++p;
        }
        weight[p - 1] = sum;
        node[p - 1] = joined;
    }
    return depthsToLengths(parent, n, lengths);
}

// Keys of the nonzero counts, count above the symbol (9 bits), sorted
// ascending by a stable LSD radix sort on the count's digits of at most 8
// bits (the keys are unique, and start in symbol order). Each pass fills a
// bucket from both ends, the first half of the keys forward from its start
// and the second half backward from its end, so that keys of one bucket in a
// row wait on two counters in turn instead of one.
template <typename K>
void radixSortKeys(K* keys, K* spare, int m, int countBits) {
    int passes = (countBits + 7) / 8;
    int width = (countBits + passes - 1) / passes;
    uint32_t mask = (1u << width) - 1u;
    K* from = keys;
    K* to = spare;
    int half = m / 2;
    for (int pass = 0; pass < passes; ++pass) {
        int shift = 9 + pass * width;
        uint16_t even[256], odd[256], front[256], back[256];
        for (uint32_t d = 0; d <= mask; ++d) even[d] = odd[d] = 0;
        for (int i = 0; i + 1 < m; i += 2) {
            ++even[uint32_t(from[i] >> shift) & mask];
            ++odd[uint32_t(from[i + 1] >> shift) & mask];
        }
        if (m & 1) ++even[uint32_t(from[m - 1] >> shift) & mask];
        uint16_t sum = 0;
        for (uint32_t d = 0; d <= mask; ++d) {
            front[d] = sum;
            sum = uint16_t(sum + even[d] + odd[d]);
            back[d] = sum;
        }
        for (int i = 0; i < half; ++i) {
            K f = from[i], b = from[m - 1 - i];
            to[front[uint32_t(f >> shift) & mask]++] = f;
            to[--back[uint32_t(b >> shift) & mask]] = b;
        }
        if (m & 1) to[front[uint32_t(from[half] >> shift) & mask]] = from[half];
        K* t = from;
        from = to;
        to = t;
    }
    if (from != keys) {
        for (int i = 0; i < m; ++i) keys[i] = from[i];
    }
}

template <typename K>
void sortKeys(K* keys, int m, int countBits) {
    if (m <= 24) {
        for (int i = 1; i < m; ++i) {
            K key = keys[i];
            int p = i;
            while (p > 0 && keys[p - 1] > key) {
                keys[p] = keys[p - 1];
                --p;
            }
            keys[p] = key;
        }
        return;
    }
    K spare[kMaxBuildSymbols];
    radixSortKeys(keys, spare, m, countBits);
}

// Symbols with a nonzero count (from the n counts), ordered by (count,
// symbol), with their counts; returns how many there are. The zeros are
// listed in zeroSym in symbol order. The counts lie in 0 .. 2^31 - 1.
template <typename K>
int splitAndSortByCount(const int32_t* counts, int n, int countBits, uint16_t* sorted, uint32_t* sortedCount,
                        uint16_t* zeroSym, int* zeros) {
    K keys[kMaxBuildSymbols];
    int m = 0, z = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t c = uint32_t(counts[i]);
        keys[m] = (K(c) << 9) | K(i);
        zeroSym[z] = uint16_t(i);
        m += c != 0;
        z += c == 0;
    }
    *zeros = z;
    sortKeys(keys, m, countBits);
    for (int i = 0; i < m; ++i) {
        sorted[i] = uint16_t(keys[i] & 511u);
        sortedCount[i] = uint32_t(keys[i] >> 9);
    }
    return m;
}

// How far the offset can grow with every comparison of a build keeping its
// outcome. At offset k a weight is S + k * c, c the number of leaves below
// it, so each comparison is of two linear functions of the offset; an
// outcome holds up to k + floor(a / b) for some a >= 0, b > 0, and the
// smallest such fraction is kept (compared by cross products, which stay
// below 2^50).
struct Stability {
    int64_t a = 1, b = 0;  // a / b; b = 0 stands for no limit

    inline void limit(int64_t na, int64_t nb) {
        bool smaller = na * b < a * nb;
        a = smaller ? na : a;
        b = smaller ? nb : b;
    }
    // Outcome "x <= y" held with x - y = d and leaf counts differing by dc.
    inline void lessOrEqual(int64_t d, int64_t dc) {
        if (dc > 0) limit(-d, dc);
    }
    // Outcome of "x == y" with x - y = d (the later weight first, d >= 0).
    inline void equal(int64_t d, int64_t dc) {
        if (d == 0) {
            if (dc != 0) limit(0, 1);
        } else if (dc < 0) {
            limit(d - 1, -dc);
        }
    }
};

// Queue form of one build (n > 2) over the leaves leafSym[0..n) with their
// weights leafWeight[0..n) in ascending order, all positive, and a sentinel
// leafWeight[n] above any weight. Records in parent[] the joined node of
// every node (leaves by symbol, merge j makes node n + j, the root is node
// 2n - 2) and returns the longest length; or, as soon as the longest length
// is certain to exceed stopAbove, stops and returns stopAbove + 1 (the
// parent links are then incomplete).
//
// The joined queue keeps its entries in order of weight. Entries of equal
// weight are taken newest first: the front group (all entries of the
// lightest joined weight) is a stack [groupBegin, groupTop), and the entries
// behind it, [restBegin, end), all weigh more. A new entry weighs at least
// as much as every entry in the queue; when it weighs as much as the front
// group and nothing stands behind it, it is pushed on the stack.
//
// With kTrack, the weights are count + k for one offset k >= 1, and every
// comparison whose outcome could change with the offset (a joined entry
// against a leaf, and the equality tests of joined weights) narrows stable:
// all offsets from k up to its limit then make the same build. Comparisons of
// two leaves, and of a pair of leaves of equal weight against one of them,
// never change.
template <typename W, bool kTrack>
int buildByQueues(const uint16_t* leafSym, const W* leafWeight, int n, int stopAbove, uint16_t* parent,
                  Stability* stable) {
    constexpr W kEmpty = W(~W(0));
    W joinedWeight[kMaxBuildSymbols];
    uint32_t joinedInfo[kMaxBuildSymbols];  // node, and above it the longest path down to a leaf
    uint16_t joinedLeaves[kTrack ? kMaxBuildSymbols : 1];
    int leafNext = 0;
    int groupBegin = 0, groupTop = 0;
    int restBegin = 0, end = 0;
    W front = kEmpty;  // weight of the front group; kEmpty when the queue is empty
    int frontLeaves = 0;
    int height = 0;
    // A first run of leaves of equal weight (the zeros, often) is joined in
    // pairs in order, as a joined pair weighs more than a leaf of the run;
    // the pairs form the front group, the newest on top.
    int pairs = 1;
    while (2 * pairs + 1 < n && leafWeight[2 * pairs] == leafWeight[0] && leafWeight[2 * pairs + 1] == leafWeight[0])
        ++pairs;
    for (int j = 0; j < pairs; ++j) {
        uint16_t joined = uint16_t(n + j);
        parent[leafSym[2 * j]] = joined;
        parent[leafSym[2 * j + 1]] = joined;
        joinedWeight[j] = leafWeight[0] + leafWeight[1];
        joinedInfo[j] = uint32_t(joined) | (1u << 16);
        if constexpr (kTrack) joinedLeaves[j] = 2;
    }
    leafNext = 2 * pairs;
    groupTop = restBegin = end = pairs;
    front = joinedWeight[0];
    frontLeaves = 2;
    height = 1;
    for (int j = pairs; j + 1 < n; ++j) {
        uint16_t joined = uint16_t(n + j);
        W sum = 0;
        uint32_t h = 0;
        int leaves = 0;
        // Takes the lighter front entry; a joined entry goes first on a tie.
        auto take = [&]() __attribute__((always_inline)) {
            if (front <= leafWeight[leafNext]) {
                if constexpr (kTrack) {
                    if (leafNext < n) stable->lessOrEqual(int64_t(front) - int64_t(leafWeight[leafNext]), frontLeaves - 1);
                    leaves += joinedLeaves[groupTop - 1];
                }
                --groupTop;
                sum += front;
                uint32_t info = joinedInfo[groupTop];
                parent[info & 0xFFFFu] = joined;
                h = h > (info >> 16) ? h : (info >> 16);
                if (groupTop == groupBegin) {
                    if (restBegin < end) {
                        // The next group: the entries of the next weight.
                        front = joinedWeight[restBegin];
                        groupBegin = restBegin;
                        int e = restBegin + 1;
                        if constexpr (kTrack) {
                            frontLeaves = joinedLeaves[restBegin];
                            for (; e < end; ++e) {
                                stable->equal(int64_t(joinedWeight[e]) - int64_t(front), joinedLeaves[e] - frontLeaves);
                                if (joinedWeight[e] != front) break;
                            }
                        } else {
                            while (e < end && joinedWeight[e] == front) ++e;
                        }
                        groupTop = restBegin = e;
                    } else {
                        front = kEmpty;
                    }
                }
            } else {
                // A leaf is lighter: for the queue to be empty is no comparison,
                // and a joined entry heavier than a leaf stays so.
                sum += leafWeight[leafNext];
                parent[leafSym[leafNext]] = joined;
                ++leafNext;
                if constexpr (kTrack) ++leaves;
            }
        };
        take();
        take();
        height = int(h) + 1;
        // A node below the root has its leaves at least one deeper than its
        // height.
        if (height >= stopAbove && j + 2 < n) return stopAbove + 1;
        uint32_t info = uint32_t(joined) | (uint32_t(height) << 16);
        if (front == kEmpty) {
            // Empty queue: the entry starts a group of its own.
            groupBegin = end;
            joinedWeight[end] = sum;
            joinedInfo[end] = info;
            if constexpr (kTrack) joinedLeaves[end] = uint16_t(leaves);
            groupTop = restBegin = end = end + 1;
            front = sum;
            frontLeaves = leaves;
        } else {
            bool onStack = restBegin == end && front == sum;
            if constexpr (kTrack) {
                if (restBegin == end) stable->equal(int64_t(sum) - int64_t(front), leaves - frontLeaves);
            }
            if (onStack) {
                // Slots from groupTop on hold only entries taken already.
                joinedWeight[groupTop] = sum;
                joinedInfo[groupTop] = info;
                if constexpr (kTrack) joinedLeaves[groupTop] = uint16_t(leaves);
                restBegin = end = ++groupTop;
            } else {
                joinedWeight[end] = sum;
                joinedInfo[end] = info;
                if constexpr (kTrack) joinedLeaves[end] = uint16_t(leaves);
                ++end;
            }
        }
    }
    return height;
}

// Lengths of the n leaves from the parent links of a queue build.
void queueLengths(const uint16_t* parent, int n, uint16_t* lengths) {
    uint16_t depth[2 * kMaxBuildSymbols];
    depth[2 * n - 2] = 0;
    for (int id = 2 * n - 3; id >= n; --id) depth[id] = uint16_t(depth[parent[id]] + 1);
    for (int i = 0; i < n; ++i) lengths[i] = uint16_t(depth[parent[i]] + 1);
}

// Rebuilds by the queue form (counts in 0 .. 2^31 - 1 - kLastFlattening)
// until the longest length is within limit. Offset 0, where a count of 0
// weighs as much as a count of 1, has its own order: the zeros merged by
// symbol into the run of ones. From offset 1 on no weight is 0, and adding
// the same offset to every count keeps their order: the zeros, then the rest.
template <typename W>
int buildLimitedByQueues(const int32_t* counts, int n, uint32_t largest, int limit, uint16_t* lengths) {
    uint16_t sorted[kMaxBuildSymbols], zeroSym[kMaxBuildSymbols];
    uint32_t sortedCount[kMaxBuildSymbols];
    int countBits = 32 - __builtin_clz(largest | 1u);
    int zeros = 0;
    int m = countBits <= 23 ? splitAndSortByCount<uint32_t>(counts, n, countBits, sorted, sortedCount, zeroSym, &zeros)
                            : splitAndSortByCount<uint64_t>(counts, n, countBits, sorted, sortedCount, zeroSym, &zeros);

    uint16_t order[kMaxBuildSymbols];
    W weight[kMaxBuildSymbols + 1];
    uint16_t parent[2 * kMaxBuildSymbols];
    int ones = 0;
    while (ones < m && sortedCount[ones] == 1) ++ones;
    {
        int a = 0, b = 0, o = 0;
        while (a < zeros && b < ones) order[o++] = zeroSym[a] < sorted[b] ? zeroSym[a++] : sorted[b++];
        while (a < zeros) order[o++] = zeroSym[a++];
        for (int i = b; i < m; ++i) order[o++] = sorted[i];
    }
    for (int i = 0; i < zeros + ones; ++i) weight[i] = 1;
    for (int i = ones; i < m; ++i) weight[zeros + i] = W(sortedCount[i]);
    weight[n] = W(~W(0));
    // Only the build at the last offset must run to its end when its code is
    // too long: the others are given up as soon as they are.
    int longest = buildByQueues<W, false>(order, weight, n, limit, parent, nullptr);
    if (longest > limit) {
        for (int i = 0; i < zeros; ++i) order[i] = zeroSym[i];
        for (int i = 0; i < m; ++i) order[zeros + i] = sorted[i];
        W base[kMaxBuildSymbols];
        for (int i = 0; i < zeros; ++i) base[i] = 0;
        for (int i = 0; i < m; ++i) base[zeros + i] = W(sortedCount[i]);
        // The first offsets are tried one by one. From kTrackFrom on, offsets
        // at which a build would only repeat the one before it, too long as
        // well, are skipped (few are while the offset is small against the
        // counts, many once a code needs hundreds of offsets); the build at
        // the last offset is made in full whatever the one before it showed.
        constexpr int32_t kTrackFrom = 32;
        for (int32_t k = 1;;) {
            for (int i = 0; i < n; ++i) weight[i] = base[i] + W(k);
            int stopAbove = k < kLastFlattening ? limit : INT32_MAX;
            if (k < kTrackFrom) {
                longest = buildByQueues<W, false>(order, weight, n, stopAbove, parent, nullptr);
                if (longest <= limit) break;
                ++k;
                continue;
            }
            Stability stable;
            longest = buildByQueues<W, true>(order, weight, n, stopAbove, parent, &stable);
            if (longest <= limit || k == kLastFlattening) break;
            int64_t same = stable.b == 0 ? int64_t(kLastFlattening) : k + stable.a / stable.b;
            k = same >= kLastFlattening ? kLastFlattening : int32_t(same) + 1;
        }
    }
    queueLengths(parent, n, lengths);
    return longest;
}

}  // namespace

int buildTrackedAtOffset(const int32_t* counts, int n, int32_t k, uint16_t* lengths, int32_t* sameUpTo) {
    uint32_t largest = 0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, uint32_t(counts[i]));
    uint16_t sorted[kMaxBuildSymbols], zeroSym[kMaxBuildSymbols];
    uint32_t sortedCount[kMaxBuildSymbols];
    int zeros = 0;
    int m = splitAndSortByCount<uint64_t>(counts, n, 32 - __builtin_clz(largest | 1u), sorted, sortedCount, zeroSym,
                                          &zeros);
    uint16_t order[kMaxBuildSymbols];
    uint64_t weight[kMaxBuildSymbols + 1];
    for (int i = 0; i < zeros; ++i) {
        order[i] = zeroSym[i];
        weight[i] = uint64_t(k);
    }
    for (int i = 0; i < m; ++i) {
        order[zeros + i] = sorted[i];
        weight[zeros + i] = uint64_t(sortedCount[i]) + uint64_t(k);
    }
    weight[n] = ~uint64_t(0);
    uint16_t parent[2 * kMaxBuildSymbols];
    Stability stable;
    int longest = buildByQueues<uint64_t, true>(order, weight, n, INT32_MAX, parent, &stable);
    queueLengths(parent, n, lengths);
    int64_t same = stable.b == 0 ? INT32_MAX : std::min<int64_t>(INT32_MAX, k + stable.a / stable.b);
    *sameUpTo = int32_t(same);
    return longest;
}

int buildLengthsByList(const int32_t* counts, int n, int32_t k, uint16_t* lengths) {
    if (n <= 2) {
        for (int i = 0; i < n; ++i) lengths[i] = 1;
        return 1;
    }
    return buildByList(counts, n, k, lengths);
}

int buildLimitedLengths(const int32_t* counts, int n, int limit, uint16_t* lengths) {
    if (n <= 2) {
        for (int i = 0; i < n; ++i) lengths[i] = 1;
        return 1;
    }
    // The largest count taken as unsigned (a negative one is above them all)
    // and the total.
    uint32_t largest = 0;
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t c = uint32_t(counts[i]);
        largest = largest > c ? largest : c;
        total += c;
    }
    if (largest > uint32_t(INT32_MAX - kLastFlattening)) {
        int longest = 0;
        for (int32_t k = 0; k <= kLastFlattening; ++k) {
            longest = buildByList(counts, n, k, lengths);
            if (longest <= limit) break;
        }
        return longest;
    }
    // Every sum of weights fits 32 bits when their total at the last offset
    // does (plus one for the sentinel).
    if (total + uint64_t(n) * (kLastFlattening + 1) < UINT32_MAX)
        return buildLimitedByQueues<uint32_t>(counts, n, largest, limit, lengths);
    return buildLimitedByQueues<uint64_t>(counts, n, largest, limit, lengths);
}

void assignCanonicalCodes(const uint16_t* lengths, int n, VokDeflateCodeEntry* table) {
    // Lengths of a failed build can reach n - 1; codes beyond 32 bits simply
    // wrap, as such a table cannot be used anyway.
    int longest = 0;
    for (int i = 0; i < n; ++i) longest = std::max(longest, int(lengths[i]));

    // The symbols are taken in four contiguous quarters side by side, each
    // with its own counters, so that symbols of equal length in a row do not
    // wait on one another's counter. Quarter q holds [from[q], from[q + 1]).
    constexpr int kParts = 4;
    int quarter = (n + kParts - 1) / kParts;
    int from[kParts + 1];
    for (int q = 0; q <= kParts; ++q) from[q] = std::min(n, q * quarter);
    int lastSize = from[kParts] - from[kParts - 1];  // the shortest part
    uint32_t next[kParts][kMaxBuildSymbols + 1];
    for (int q = 0; q < kParts; ++q) {
        for (int len = 0; len <= longest; ++len) next[q][len] = 0;
    }
    for (int i = 0; i < lastSize; ++i) {
        for (int q = 0; q < kParts; ++q) ++next[q][lengths[from[q] + i]];
    }
    for (int q = 0; q + 1 < kParts; ++q) {
        for (int i = from[q] + lastSize; i < from[q + 1]; ++i) ++next[q][lengths[i]];
    }
    // Per length, the first code of each part follows the codes of the parts
    // before it. Lengths below the shortest have no symbols and leave the
    // code at 0.
    uint32_t code = 0;
    for (int len = 1; len <= longest; ++len) {
        for (int q = 0; q < kParts; ++q) {
            uint32_t count = next[q][len];
            next[q][len] = code;
            code += count;
        }
        code <<= 1;
    }
    auto put = [&](int q, int i) __attribute__((always_inline)) {
        uint32_t len = lengths[i];
        uint32_t c = next[q][len]++;
        // The low 16 bits reversed, then shifted to the code's own length.
        uint32_t r = (uint32_t(kReverseByte[c & 0xFFu]) << 8) | kReverseByte[(c >> 8) & 0xFFu];
        uint32_t shift = len < 16 ? 16 - len : 0;
        table[i].codeOrCount = len == 0 ? 0 : uint16_t(r >> shift);
        table[i].length = uint16_t(len);
    };
    for (int i = 0; i < lastSize; ++i) {
        for (int q = 0; q < kParts; ++q) put(q, from[q] + i);
    }
    for (int q = 0; q + 1 < kParts; ++q) {
        for (int i = from[q] + lastSize; i < from[q + 1]; ++i) put(q, i);
    }
}

}  // namespace vok::deflate
