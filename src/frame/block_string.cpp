/*
 * block_string.cpp - large copies and zeroing with the processor's repeated
 * move and store instructions.
 *
 * The copy moves 4-byte units when source and destination agree modulo 4
 * (after up to 3 leading bytes that align the destination), 2-byte units
 * when they agree modulo 2 (after one leading byte), single bytes otherwise,
 * and finishes with the 2- and 1-byte tail. The direction flag is cleared
 * for the repeated instructions and set again afterwards if the caller had
 * it set. Moving forward element by element, the copy is also correct for an
 * overlap where the source does not lie below the destination.
 */
#include <stddef.h>

#include "block_kernels.h"
#include "block_simd.h"

namespace vok::block {

namespace {

constexpr unsigned long kDirectionFlag = 0x400;

// Clears the direction flag for the lifetime of the guard and restores it.
class ForwardStrings {
public:
    ForwardStrings() {
        unsigned long flags;
#if defined(__x86_64__)
        // Step over the red zone before pushing: the caller may keep data there.
        __asm__ volatile("addq $-128, %%rsp\n\tpushfq\n\tpopq %0\n\tsubq $-128, %%rsp"
                         : "=r"(flags)
                         :
                         : "cc");
#else
        __asm__ volatile("pushfl\n\tpopl %0" : "=r"(flags) : : "cc");
#endif
        wasSet_ = (flags & kDirectionFlag) != 0;
        if (wasSet_) __asm__ volatile("cld" : : : "memory");
    }
    ~ForwardStrings() {
        if (wasSet_) __asm__ volatile("std" : : : "memory");
    }
    ForwardStrings(const ForwardStrings&) = delete;
    ForwardStrings& operator=(const ForwardStrings&) = delete;

private:
    bool wasSet_;
};

inline void repMovsl(const uint8_t*& s, uint8_t*& d, size_t units) {
    __asm__ volatile("rep movsl" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
}
inline void repMovsw(const uint8_t*& s, uint8_t*& d, size_t units) {
    __asm__ volatile("rep movsw" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
}
inline void repMovsb(const uint8_t*& s, uint8_t*& d, size_t units) {
    __asm__ volatile("rep movsb" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
}

}  // namespace

void copyString(const uint8_t* s, uint8_t* d, int32_t n32) {
    size_t n = static_cast<size_t>(n32 > 0 ? n32 : 0);
    ForwardStrings forward;
    const uintptr_t diff = reinterpret_cast<uintptr_t>(s) ^ reinterpret_cast<uintptr_t>(d);
    if ((diff & 3) == 0 && n >= 4) {
        // Leading bytes one at a time: element order keeps the overlap case correct.
        if ((reinterpret_cast<uintptr_t>(d) & 1) != 0) {
            *d++ = *s++;
            --n;
        }
        if ((reinterpret_cast<uintptr_t>(d) & 2) != 0) {
            storeScalar(d, loadScalar<uint16_t>(s));
            s += 2;
            d += 2;
            n -= 2;
        }
        repMovsl(s, d, n >> 2);
        n &= 3;
    } else if ((diff & 1) == 0 && n >= 2) {
        if ((reinterpret_cast<uintptr_t>(d) & 1) != 0) {
            *d++ = *s++;
            --n;
        }
        repMovsw(s, d, n >> 1);
        n &= 1;
    } else {
        repMovsb(s, d, n);
        n = 0;
    }
    if ((n & 2) != 0) {
        storeScalar(d, loadScalar<uint16_t>(s));
        s += 2;
        d += 2;
    }
    if ((n & 1) != 0) *d = *s;
}

void zeroString(uint8_t* d, int32_t n32) {
    size_t n = static_cast<size_t>(n32 > 0 ? n32 : 0);
    ForwardStrings forward;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(0) : "memory");
}

}  // namespace vok::block
