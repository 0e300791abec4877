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
 * only twice per table (offset 0, where a count of 0 weighs as much as a
 * count of 1, and once by count for every offset after it), since adding the
 * same offset to every count keeps their order.
 */
#include "huff_build.h"

#include <algorithm>

#include "huff_symbols.h"

namespace vok::deflate {
namespace {

constexpr int16_t kNoParent = -1;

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

// Queue form of one build (n > 2): leaves in order with their weights
// (all positive); returns the longest length.
//
// The joined queue is kept as its front run (the entries that share the
// lightest joined weight, taken newest first) and the rest behind it. A new
// entry weighs at least as much as every entry in the queue; it joins the
// front run when it weighs the same and nothing stands behind the run, and
// is appended to the rest otherwise.
int buildByQueues(const int16_t* leafNode, const int64_t* leafWeight, int n, uint16_t* lengths) {
    int16_t parent[2 * kMaxBuildSymbols];
    for (int i = 0; i < 2 * n; ++i) parent[i] = kNoParent;
    int64_t joinedWeight[kMaxBuildSymbols];
    int16_t joinedNode[kMaxBuildSymbols];
    int leafNext = 0;
    int runBegin = 0, runEnd = 0;  // front run: [runBegin, runEnd), taken from the end
    int restBegin = 0, end = 0;    // the rest: [restBegin, end), in order

    for (int j = 0; j + 2 < n; ++j) {
        int16_t picked[2];
        int64_t sum = 0;
        for (int t = 0; t < 2; ++t) {
            if (runBegin == runEnd && restBegin < end) {
                runBegin = restBegin;
                runEnd = restBegin + 1;
                while (runEnd < end && joinedWeight[runEnd] == joinedWeight[runBegin]) ++runEnd;
                restBegin = runEnd;
            }
            bool fromJoined =
                runBegin < runEnd && (leafNext >= n || joinedWeight[runBegin] <= leafWeight[leafNext]);
            if (fromJoined) {
                --runEnd;
                picked[t] = joinedNode[runEnd];
                sum += joinedWeight[runEnd];
            } else {
                picked[t] = leafNode[leafNext];
                sum += leafWeight[leafNext];
                ++leafNext;
            }
        }
        int16_t joined = int16_t(n + j);
        parent[picked[0]] = joined;
        parent[picked[1]] = joined;
        if (restBegin == end && runBegin < runEnd && joinedWeight[runBegin] == sum) {
            // Slots from runEnd up to restBegin were taken already: reuse.
            joinedWeight[runEnd] = sum;
            joinedNode[runEnd] = joined;
            ++runEnd;
            if (runEnd > restBegin) restBegin = end = runEnd;
        } else {
            joinedWeight[end] = sum;
            joinedNode[end] = joined;
            ++end;
        }
    }
    return depthsToLengths(parent, n, lengths);
}

}  // namespace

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
    bool queues = true;
    for (int i = 0; i < n; ++i) queues = queues && counts[i] >= 0 && counts[i] <= INT32_MAX - kLastFlattening;
    int longest = 0;
    if (!queues) {
        for (int32_t k = 0; k <= kLastFlattening; ++k) {
            longest = buildByList(counts, n, k, lengths);
            if (longest <= limit) break;
        }
        return longest;
    }

    int16_t order[kMaxBuildSymbols];
    int64_t weight[kMaxBuildSymbols];
    sortByWeight(counts, n, 0, order);
    for (int i = 0; i < n; ++i) weight[i] = flattenedWeight(counts[order[i]], 0);
    longest = buildByQueues(order, weight, n, lengths);
    if (longest <= limit) return longest;

    // From offset 1 on no weight is 0, so the order by count holds for all.
    sortByWeight(counts, n, 1, order);
    for (int32_t k = 1; k <= kLastFlattening; ++k) {
        for (int i = 0; i < n; ++i) weight[i] = int64_t(counts[order[i]]) + k;
        longest = buildByQueues(order, weight, n, lengths);
        if (longest <= limit) break;
    }
    return longest;
}

void assignCanonicalCodes(const uint16_t* lengths, int n, VokDeflateCodeEntry* table) {
    // Lengths of a failed build can reach n - 1; codes beyond 32 bits simply
    // wrap, as such a table cannot be used anyway.
    uint32_t perLength[kMaxBuildSymbols + 1] = {};
    int shortest = kMaxBuildSymbols + 1;
    int longest = 0;
    for (int i = 0; i < n; ++i) {
        int len = lengths[i];
        if (len == 0) continue;
        ++perLength[len];
        shortest = std::min(shortest, len);
        longest = std::max(longest, len);
    }
    uint32_t next[kMaxBuildSymbols + 2];
    uint32_t code = 0;
    for (int len = shortest; len <= longest; ++len) {
        next[len] = code;
        code = (code + perLength[len]) << 1;
    }
    for (int i = 0; i < n; ++i) {
        uint32_t len = lengths[i];
        if (len == 0) {
            table[i].codeOrCount = 0;
            table[i].length = 0;
            continue;
        }
        uint32_t c = next[len]++;
        table[i].codeOrCount = uint16_t(reverseBits(c, len < 16 ? len : 16));
        table[i].length = uint16_t(len);
    }
}

}  // namespace vok::deflate
