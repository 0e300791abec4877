/*
 * placed_copy.h - a copy of test data at a chosen distance from a 64-byte
 * boundary, in an allocation that ends exactly where the data ends, so that
 * an address sanitizer reports any read past the last byte.
 */
#ifndef VOKDC_TESTS_CHECKSUM_PLACED_COPY_H
#define VOKDC_TESTS_CHECKSUM_PLACED_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace vok::testing {

class PlacedCopy {
public:
    static constexpr std::align_val_t kAlign{64};

    // The first n bytes of data (all of it by default) at base + offset,
    // where base is 64-byte aligned.
    PlacedCopy(const std::vector<uint8_t>& data, size_t offset, size_t n = size_t(-1))
        : size_(offset + (n < data.size() ? n : data.size())) {
        base_ = static_cast<uint8_t*>(::operator new(size_ == 0 ? 1 : size_, kAlign));
        if (size_ > offset) std::memcpy(base_ + offset, data.data(), size_ - offset);
        p_ = base_ + offset;
    }
    ~PlacedCopy() { ::operator delete(base_, kAlign); }
    PlacedCopy(const PlacedCopy&) = delete;
    PlacedCopy& operator=(const PlacedCopy&) = delete;

    const uint8_t* data() const { return p_; }

private:
    size_t size_;
    uint8_t* base_;
    const uint8_t* p_;
};

}  // namespace vok::testing

#endif
