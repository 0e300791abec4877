/*
 * inflate_decoder.cpp - zlib and gzip framing around the block-level
 * inflater, with the checksums of each framing, and the whole-buffer calls.
 *
 * Header and trailer bytes are taken first from whole bytes left in the
 * block inflater's reservoir (after the final block it holds at most four),
 * then from the input, one at a time, so that every framing field may be
 * split across input pieces. Block data goes straight from the block
 * inflater into the caller's buffer and is checksummed there.
 */
#include "inflate_decoder.h"

#include <algorithm>
#include <cstring>

namespace vok::codecs {
namespace {

// Decodes a raw, zlib or gzip stream piece by piece as a state machine held between calls. A call
// to decode carries on from the saved state: header bytes gather in bytes_ with have_ as their
// count, startBody readies the block decoder and the running check, the body state checksums what
// was produced, and the trailer is compared with that check. A gzip trailer leads on to a possible
// further member. The first status other than Ok is kept and returned from then on. The caller
// signals the end of input with finish, as the two whole-buffer functions at the end do.
constexpr uint8_t kGzipHeaderCrc = 0x02, kGzipExtra = 0x04, kGzipName = 0x08,
                  kGzipComment = 0x10, kGzipReserved = 0xE0;

// Builds the value byte by byte, so neither the alignment of b nor the host's byte order matters:
// the bytes 78 56 34 12 (hex) give 0x12345678. Widening before the shift keeps the top byte out of
// the sign bit of an int.
uint32_t littleEndian32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

// The results are string literals, so a caller may keep the pointer and must not free it.
const char* inflateStatusName(InflateStatus status) {
    switch (status) {
        case InflateStatus::Ok: return "ok";
        case InflateStatus::StreamEnd: return "stream end";
        case InflateStatus::DataError: return "data error";
        case InflateStatus::BadHeader: return "bad header";
        case InflateStatus::ChecksumError: return "checksum error";
        case InflateStatus::LengthError: return "length error";
        case InflateStatus::NeedDictionary: return "needs a dictionary";
        case InflateStatus::TruncatedInput: return "truncated input";
        case InflateStatus::OutputFull: return "output full";
        case InflateStatus::LibraryError: return "library error";
    }
    return "unknown";
}

InflateDecoder::InflateDecoder(DeflateFraming framing) : framing_(framing) {
    if (framing_ == DeflateFraming::Raw) {
        startBody();
    } else {
        state_ = framing_ == DeflateFraming::Zlib ? State::ZlibHeader : State::GzipFixed;
    }
}

// Runs once for a raw or zlib stream and once for each gzip member. The block decoder is reset
// here, which drops its history, so a dictionary has to be preset after this call and not before
// it.
void InflateDecoder::startBody() {
    blocks_.reset();
    // Adler-32 starts from 1 and CRC-32 from 0; checksum() then carries the value on from piece to
    // piece.
    check_ = framing_ == DeflateFraming::Zlib ? 1u : 0u;
    memberOut_ = 0;
    have_ = 0;
    state_ = State::Body;
}

// Accepted once only, before any input has been consumed, and not for gzip. For zlib the
// dictionary is just stored here; decode() presets it when the stream's header asks for one and
// the identifiers agree.
bool InflateDecoder::setDictionary(const uint8_t* dict, size_t size) {
    if (framing_ == DeflateFraming::Gzip || totalIn_ != 0 || status_ != InflateStatus::Ok || haveDictionary_ ||
        (dict == nullptr && size > 0))
        return false;
    // The identifier covers the whole dictionary, even the part dropped below. Pieces of at most 1
    // GiB keep each length within the signed 32-bit argument, and the running value links them.
    dictionaryAdler_ = 1;
    for (size_t done = 0; done < size;) {
        const size_t n = std::min<size_t>(size - done, size_t(1) << 30);
        voksAdler32_8u(dict + done, Vok32s(n), &dictionaryAdler_);
        done += n;
    }
    // Matches reach back at most 32 KiB, so only the tail can be referred to: of a dictionary of
    // 100000 bytes, the last 32768 are kept.
    const size_t keep = std::min<size_t>(size, BlockInflater::kWindowSize);
    dictionary_.assign(dict + (size - keep), dict + size);
    haveDictionary_ = true;
    // A raw stream's body starts at once; a zlib stream's after its header.
    return framing_ != DeflateFraming::Raw || presetWindow();
}

// The dictionary goes through the block decoder as one stored block that is
// not final, into scratch output: it then stands in the history exactly as
// earlier output of the stream would, and the stream's own first block
// follows.
bool InflateDecoder::presetWindow() {
    if (dictionary_.empty()) return true;
    // setDictionary keeps at most 32768 bytes, so n fits the 16-bit length of a single stored
    // block.
    const size_t n = dictionary_.size();
    std::vector<uint8_t> block;
    block.reserve(n + 5);
    block.push_back(0);  // BFINAL 0, BTYPE 00, then the byte boundary
    // The length goes low byte first, then its complement in the same order. For n = 300 (0x012C)
    // the four bytes are 2C 01 D3 FE.
    block.push_back(uint8_t(n));
    block.push_back(uint8_t(n >> 8));
    block.push_back(uint8_t(~n));
    block.push_back(uint8_t(~n >> 8));
    block.insert(block.end(), dictionary_.begin(), dictionary_.end());
    std::vector<uint8_t> scratch(n);
    const uint8_t* in = block.data();
    size_t inLen = block.size();
    uint8_t* out = scratch.data();
    size_t outLen = scratch.size();
    const BlockInflater::Result r = blocks_.run(in, inLen, out, outLen);
    // NeedInput is the good outcome, since the block is not marked final and the decoder should
    // now be waiting for the next header. A byte left in the reservoir would be read ahead of the
    // real stream, hence the last test.
    return r == BlockInflater::Result::NeedInput && inLen == 0 && outLen == 0 && blocks_.bufferedBytes() == 0;
}

// The status set here makes decode() and finish() return at once from now on, so the first
// failure's message and offset stay in place.
InflateStatus InflateDecoder::fail(InflateStatus st, const char* why, uint64_t offset) {
    status_ = st;
    message_ = why;
    errorOffset_ = offset;
    state_ = State::Failed;
    return st;
}

// Bytes in the reservoir were read before those still in the input, so they have to be used first
// to keep stream order. On false nothing has changed, and the caller can return Ok and try again
// with more input.
bool InflateDecoder::nextByte(const uint8_t*& in, size_t& inLen, uint8_t& byte) {
    if (blocks_.takeByte(byte)) return true;
    if (inLen == 0) return false;
    byte = *in++;
    --inLen;
    return true;
}

void InflateDecoder::checksum(const uint8_t* data, size_t size) {
    if (framing_ == DeflateFraming::Raw) return;
    while (size > 0) {
        // The cap of 1 GiB keeps the cast to a signed 32-bit length from overflowing on huge
        // buffers.
        const size_t n = size > 0x40000000u ? 0x40000000u : size;
        if (framing_ == DeflateFraming::Zlib)
            voksAdler32_8u(data, Vok32s(n), &check_);
        else
            voksCRC32_8u(data, Vok32s(n), &check_);
        data += n;
        size -= n;
    }
}

// One byte of a gzip member header, in order; moves on to the next field
// present when a field is complete.
InflateStatus InflateDecoder::gzipHeaderByte(uint8_t byte, uint64_t offset) {
    // The header CRC covers each header byte up to its own field, including the extra length and
    // the zero that ends a text, so the byte is added before the switch looks at it.
    if (state_ != State::GzipHeaderCrc) voksCRC32_8u(&byte, 1, &headerCrc_);
    const bool first = members_ == 0;
    switch (state_) {
        case State::GzipFixed:
            // Only the first member can fail here: for later ones the BetweenMembers state has
            // already looked at this byte.
            if (have_ == 0 && byte != 0x1F) return fail(InflateStatus::BadHeader, "not in gzip format", offset);
            if (have_ == 1 && byte != 0x8B) {
                if (!first) {
                    // Not another member: what follows the last one is ignored.
                    trailingData_ = true;
                    state_ = State::Done;
                    status_ = InflateStatus::StreamEnd;
                    return status_;
                }
                return fail(InflateStatus::BadHeader, "not in gzip format", offset);
            }
            if (have_ == 2 && byte != 8) return fail(InflateStatus::BadHeader, "unknown compression method", offset);
            if (have_ == 3 && (byte & kGzipReserved))
                return fail(InflateStatus::BadHeader, "reserved header flags set", offset);
            bytes_[have_++] = byte;
            if (have_ < 10) return InflateStatus::Ok;
            // Only the first member's fields are kept in header_; later headers are parsed and
            // checked in the same way but not recorded.
            if (first) {
                header_.flags = bytes_[3];
                header_.mtime = littleEndian32(bytes_ + 4);
                header_.extraFlags = bytes_[8];
                header_.os = bytes_[9];
                header_.hasExtra = (bytes_[3] & kGzipExtra) != 0;
                header_.hasName = (bytes_[3] & kGzipName) != 0;
                header_.hasComment = (bytes_[3] & kGzipComment) != 0;
                header_.hasHeaderCrc = (bytes_[3] & kGzipHeaderCrc) != 0;
            }
            have_ = 0;
            state_ = State::GzipExtraLength;
            break;
        case State::GzipExtraLength:
            // This field and the header CRC overwrite only bytes_[0] and bytes_[1]. The flags in
            // bytes_[3] have to survive until the header ends, because the skipping below reads
            // them after each field.
            bytes_[have_++] = byte;
            if (have_ < 2) return InflateStatus::Ok;
            extraLeft_ = uint32_t(bytes_[0]) | uint32_t(bytes_[1]) << 8;
            have_ = 0;
            state_ = State::GzipExtra;
            // A length of zero must not wait for a byte of extra data: it breaks out, and the
            // skipping below moves on to the name.
            if (extraLeft_ > 0) return InflateStatus::Ok;
            break;
        case State::GzipExtra:
            if (first) header_.extra.push_back(byte);
            if (--extraLeft_ > 0) return InflateStatus::Ok;
            state_ = State::GzipName;
            break;
        case State::GzipName:
        case State::GzipComment: {
            if (byte != 0) {
                std::string& text = state_ == State::GzipName ? header_.name : header_.comment;
                // Text beyond kMaxText is dropped, but its bytes are still consumed up to the
                // ending zero.
                if (first && text.size() < GzipHeader::kMaxText) text.push_back(char(byte));
                return InflateStatus::Ok;
            }
            state_ = state_ == State::GzipName ? State::GzipComment : State::GzipHeaderCrc;
            break;
        }
        case State::GzipHeaderCrc:
            bytes_[have_++] = byte;
            if (have_ < 2) return InflateStatus::Ok;
            // The field holds the low 16 bits of the CRC-32. The offset passed in is that of its
            // second byte, so one less names its start.
            if ((uint32_t(bytes_[0]) | uint32_t(bytes_[1]) << 8) != (headerCrc_ & 0xFFFF))
                return fail(InflateStatus::ChecksumError, "header CRC mismatch", offset - 1);
            startBody();
            return InflateStatus::Ok;
        default:
            break;
    }
    // Skip the fields this member does not have; from the state reached,
    // the first one present comes next.
    const uint8_t flags = bytes_[3];
    // The order of these tests matters, as each may hand over to the next. With flags 0x10 after
    // the fixed part, the state goes from extra length to name to comment and stops there; with
    // flags 0 it runs through all of them and the body starts at once.
    if (state_ == State::GzipExtraLength && !(flags & kGzipExtra)) state_ = State::GzipName;
    if (state_ == State::GzipExtra && extraLeft_ == 0) state_ = State::GzipName;
    if (state_ == State::GzipName && !(flags & kGzipName)) state_ = State::GzipComment;
    if (state_ == State::GzipComment && !(flags & kGzipComment)) state_ = State::GzipHeaderCrc;
    if (state_ == State::GzipHeaderCrc && !(flags & kGzipHeaderCrc)) startBody();
    have_ = 0;
    return InflateStatus::Ok;
}

InflateStatus InflateDecoder::decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out,
                                     size_t outSize, size_t& produced) {
    consumed = 0;
    produced = 0;
    if (status_ != InflateStatus::Ok) return status_;
    const uint8_t* p = in;
    size_t left = in ? inSize : 0;
    uint8_t* q = out;
    size_t room = out ? outSize : 0;
    // totalIn_ changes only when the call finishes, so this stays the stream offset of in[0]
    // throughout.
    const uint64_t base = totalIn_;
    // Input offset of the next byte not yet used (reservoir bytes included).
    auto offset = [&] { return base + uint64_t(p - in) - blocks_.bufferedBytes(); };
    // Returns from the loop below go through here; one that did not would leave the caller's
    // counts and the running totals wrong.
    auto finishCall = [&](InflateStatus st) {
        consumed = size_t(p - in);
        produced = size_t(q - out);
        totalIn_ = base + consumed;
        totalOut_ += produced;
        return st;
    };

    for (;;) {
        uint8_t byte;
        switch (state_) {
            case State::ZlibHeader: {
                // have_ outlives the call, so a header split between inputs resumes where it
                // stopped. If the input ends inside the DICTID, the next call enters with have_
                // from 2 to 5 and the tests below simply pass again.
                while (have_ < 2) {
                    if (!nextByte(p, left, byte)) return finishCall(InflateStatus::Ok);
                    bytes_[have_++] = byte;
                }
                const uint32_t cmf = bytes_[0], flg = bytes_[1];
                // The two bytes read as a big-endian number must be a multiple of 31: 78 9C gives
                // 30876, which is 31 * 996.
                if ((cmf * 256 + flg) % 31 != 0)
                    return finishCall(fail(InflateStatus::BadHeader, "incorrect header check", offset() - 2));
                if ((cmf & 0x0F) != 8)
                    return finishCall(fail(InflateStatus::BadHeader, "unknown compression method", offset() - 2));
                // The window is 2 to the power of this value plus 8, so 7 means 32 KiB, the most
                // the format allows and the size of the block decoder's window.
                if ((cmf >> 4) > 7)
                    return finishCall(fail(InflateStatus::BadHeader, "invalid window size", offset() - 2));
                if (flg & 0x20) {
                    if (!haveDictionary_)
                        return finishCall(
                            fail(InflateStatus::NeedDictionary, "stream needs a preset dictionary", offset() - 1));
                    // DICTID: the Adler-32 of the dictionary, big-endian.
                    while (have_ < 6) {
                        if (!nextByte(p, left, byte)) return finishCall(InflateStatus::Ok);
                        bytes_[have_++] = byte;
                    }
                    const uint32_t id = uint32_t(bytes_[2]) << 24 | uint32_t(bytes_[3]) << 16 |
                                        uint32_t(bytes_[4]) << 8 | uint32_t(bytes_[5]);
                    if (id != dictionaryAdler_)
                        return finishCall(
                            fail(InflateStatus::NeedDictionary, "stream needs another preset dictionary",
                                 offset() - 4));
                    // The preset runs the block decoder directly, so the dictionary enters neither
                    // check_ nor memberOut_, which count only the stream's own output.
                    startBody();
                    if (!presetWindow())
                        return finishCall(fail(InflateStatus::LibraryError, "dictionary preset failed", offset()));
                    continue;
                }
                startBody();
                continue;
            }
            case State::GzipFixed:
            case State::GzipExtraLength:
            case State::GzipExtra:
            case State::GzipName:
            case State::GzipComment:
            case State::GzipHeaderCrc: {
                if (state_ == State::GzipFixed && have_ == 0) headerCrc_ = 0;
                // Taken before the byte is used, so that an error names the offending byte itself.
                const uint64_t at = offset();
                if (!nextByte(p, left, byte)) return finishCall(InflateStatus::Ok);
                const InflateStatus st = gzipHeaderByte(byte, at);
                if (st != InflateStatus::Ok) {
                    // A second member's header that turned out to be other data.
                    if (st == InflateStatus::StreamEnd) p -= p > in ? 1 : 0;
                    return finishCall(st);
                }
                continue;
            }
            case State::Body: {
                uint8_t* start = q;
                const size_t before = room;
                const BlockInflater::Result r = blocks_.run(p, left, q, room);
                const size_t made = before - room;
                // Output made before an error is still checksummed and reported as produced, so
                // the caller keeps what was decoded.
                if (made > 0) {
                    checksum(start, made);
                    memberOut_ += made;
                }
                if (r == BlockInflater::Result::Error)
                    return finishCall(fail(blocks_.libraryFailed() ? InflateStatus::LibraryError
                                                                   : InflateStatus::DataError,
                                           blocks_.reason(), offset()));
                // NeedInput and NeedOutput both become Ok; the caller tells them apart by the room
                // left in its output.
                if (r != BlockInflater::Result::End) return finishCall(InflateStatus::Ok);
                trailerOffset_ = offset();
                have_ = 0;
                if (framing_ == DeflateFraming::Raw) {
                    // Whole bytes read past the end go back to the input, as
                    // far as this call took them.
                    uint32_t back = blocks_.bufferedBytes();
                    // Some buffered bytes may come from an earlier call, whose input can no longer
                    // be handed back. With 2 bytes buffered and 1 taken in this call, 1 is
                    // returned and the other stays in the reservoir.
                    if (back > size_t(p - in)) back = uint32_t(p - in);
                    blocks_.dropNewest(back);
                    p -= back;
                    state_ = State::Done;
                    status_ = InflateStatus::StreamEnd;
                    return finishCall(status_);
                }
                state_ = framing_ == DeflateFraming::Zlib ? State::ZlibTrailer : State::GzipTrailer;
                continue;
            }
            case State::ZlibTrailer: {
                while (have_ < 4) {
                    if (!nextByte(p, left, byte)) return finishCall(InflateStatus::Ok);
                    bytes_[have_++] = byte;
                }
                const uint32_t stored = uint32_t(bytes_[0]) << 24 | uint32_t(bytes_[1]) << 16 |
                                        uint32_t(bytes_[2]) << 8 | uint32_t(bytes_[3]);
                if (stored != check_)
                    return finishCall(fail(InflateStatus::ChecksumError, "Adler-32 mismatch", trailerOffset_));
                state_ = State::Done;
                status_ = InflateStatus::StreamEnd;
                return finishCall(status_);
            }
            case State::GzipTrailer: {
                while (have_ < 8) {
                    if (!nextByte(p, left, byte)) return finishCall(InflateStatus::Ok);
                    bytes_[have_++] = byte;
                }
                if (littleEndian32(bytes_) != check_)
                    return finishCall(fail(InflateStatus::ChecksumError, "CRC-32 mismatch", trailerOffset_));
                // The trailer holds the member's length modulo 2^32: a member of 5 GiB has
                // 1073741824 stored here.
                if (littleEndian32(bytes_ + 4) != uint32_t(memberOut_))
                    return finishCall(fail(InflateStatus::LengthError, "length mismatch", trailerOffset_ + 4));
                ++members_;
                have_ = 0;
                state_ = State::BetweenMembers;
                continue;
            }
            case State::BetweenMembers: {
                // The trailer emptied the reservoir: the next byte is in the input.
                if (left == 0) return finishCall(InflateStatus::Ok);
                // The byte is only looked at, so data that follows the last member is left
                // unconsumed.
                if (*p != 0x1F) {
                    trailingData_ = true;
                    state_ = State::Done;
                    status_ = InflateStatus::StreamEnd;
                    return finishCall(status_);
                }
                state_ = State::GzipFixed;
                continue;
            }
            case State::Done:
                return finishCall(InflateStatus::StreamEnd);
            case State::Failed:
                return finishCall(status_);
        }
    }
}

// To be called when no input remains. Stopping between gzip members is a proper end; a stream
// still inside a header, body or trailer is reported as truncated at the total input consumed.
InflateStatus InflateDecoder::finish() {
    if (status_ != InflateStatus::Ok) return status_;
    if (state_ == State::BetweenMembers || state_ == State::Done) {
        state_ = State::Done;
        status_ = InflateStatus::StreamEnd;
        return status_;
    }
    return fail(InflateStatus::TruncatedInput, "unexpected end of input", totalIn_);
}

InflateStatus inflateDecompress(const uint8_t* data, size_t size, DeflateFraming framing, std::vector<uint8_t>& out,
                                uint64_t* errorOffset) {
    InflateDecoder dec(framing);
    // Output is appended: what the vector already holds is kept, and decoding starts behind it.
    size_t filled = out.size();
    // A first guess of four times the input (at most 64 MiB), doubled
    // whenever it fills.
    const size_t guess = size < 1024 ? 4096 : size > (size_t(1) << 24) ? size_t(1) << 26 : 4 * size;
    out.resize(filled + guess);
    const uint8_t* p = data;
    size_t left = data ? size : 0;
    InflateStatus st;
    for (;;) {
        size_t used = 0, made = 0;
        st = dec.decode(p, left, used, out.data() + filled, out.size() - filled, made);
        p += used;
        left -= used;
        filled += made;
        if (st != InflateStatus::Ok) break;
        // A full buffer says nothing about the input, as output may still be pending even when all
        // of it is used. The buffer therefore grows and decoding goes on until a call leaves room
        // to spare.
        if (filled == out.size()) {
            if (out.size() > out.max_size() / 2) {
                st = InflateStatus::OutputFull;
                break;
            }
            out.resize(2 * out.size());
            continue;
        }
        st = dec.finish();  // all input used with room to spare
        break;
    }
    // Cuts off the unused room on failure too, so the bytes decoded before an error remain.
    out.resize(filled);
    if (errorOffset) *errorOffset = dec.errorOffset();
    return st;
}

InflateStatus inflateDecompress(const uint8_t* data, size_t size, DeflateFraming framing, uint8_t* out,
                                size_t capacity, size_t& produced, uint64_t* errorOffset) {
    InflateDecoder dec(framing);
    size_t used = 0;
    InflateStatus st = dec.decode(data, size, used, out, capacity, produced);
    if (st == InflateStatus::Ok) {
        if (used < size) {
            st = InflateStatus::OutputFull;  // stopped with input left
        } else {
            // All input used: more output pending means the room ran out.
            uint8_t spare;
            size_t none = 0, extra = 0;
            // Probes with no input and one byte of room. If capacity is 10 and the data has 11
            // bytes, the eleventh lands in spare and shows that the output was too small; it is
            // not added to produced. With an exact fit nothing comes out, and the status or
            // finish() decides.
            st = dec.decode(nullptr, 0, none, &spare, 1, extra);
            if (extra > 0) st = InflateStatus::OutputFull;
            else if (st == InflateStatus::Ok) st = dec.finish();
        }
    }
    if (errorOffset) *errorOffset = dec.errorOffset();
    return st;
}

}  // namespace vok::codecs
