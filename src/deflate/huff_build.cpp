/*
 * huff_build.cpp - length-limited Huffman code lengths by rebuilding with
 * flattened weights, and canonical code assignment.
 *
 * One build sorts the weights, then merges the two lightest entries n - 2
 * times, inserting each joined entry just before the first later entry that
 * is not lighter (so a joined entry goes ahead of equal weights). The last
 * two entries are the children of the root. Merges are recorded as parent
 * links, and a symbol's length is its depth below the root.
 */
#include "huff_build.h"

#include <algorithm>

#include "huff_symbols.h"

namespace vok::deflate {
namespace {

constexpr int kNoParent = -1;

inline int32_t flattenedWeight(int32_t count, int32_t k) {
    int64_t w = int64_t(count) + k;
    if (w > INT32_MAX) w = INT32_MAX;
    return w == 0 ? 1 : int32_t(w);
}

// One build with offset k; returns the longest length.
int buildOnce(const int32_t* counts, int n, int32_t k, uint16_t* lengths) {
    if (n <= 2) {
        for (int i = 0; i < n; ++i) lengths[i] = 1;
        return 1;
    }

    // Sort keys: the weight made order-preserving as unsigned, above the
    // symbol index, so equal weights keep ascending symbol order.
    uint64_t keys[kMaxBuildSymbols];
    for (int i = 0; i < n; ++i) {
        uint32_t w = uint32_t(flattenedWeight(counts[i], k)) ^ 0x80000000u;
        keys[i] = (uint64_t(w) << 16) | uint32_t(i);
    }
    std::sort(keys, keys + n);

    // The sorted list: weights (64-bit, sums cannot overflow) and node ids.
    // Leaves are 0..n-1, the node made by merge j is n + j.
    int64_t weight[kMaxBuildSymbols];
    int16_t node[kMaxBuildSymbols];
    int16_t parent[2 * kMaxBuildSymbols];
    for (int i = 0; i < n; ++i) {
        weight[i] = int64_t(int32_t(uint32_t(keys[i] >> 16) ^ 0x80000000u));
        node[i] = int16_t(keys[i] & 0xFFFF);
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

    // Depths: a node is made after its children, so walking the nodes from
    // the last made to the first sees every parent before its children. The
    // two entries left at the end have no parent and sit at depth 1.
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

}  // namespace

int buildLimitedLengths(const int32_t* counts, int n, int limit, uint16_t* lengths) {
    int longest = 0;
    for (int32_t k = 0; k <= kLastFlattening; ++k) {
        longest = buildOnce(counts, n, k, lengths);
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
