/*
 * Byte-level building blocks: views that recast text as bytes and back without copying, a cursor
 * that consumes numbers and slices from a borrowed buffer, and a writer that appends the same
 * encodings to a buffer of its own. What ByteWriter emits through little() or varUint32(),
 * ByteReader takes back with the same call and type. Nothing in the output marks types or fields,
 * so a reader must follow the writer's order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velderhop::nethernet {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView bytesOf(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string_view textOf(ByteView b) noexcept {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Little-endian numbers and counted texts, the wire form of NetherNet's LAN
// packets. The reader never reads past its end: a short read gives nothing.
class ByteReader {
public:
    explicit ByteReader(ByteView in) noexcept : in_(in) {}

    std::size_t remaining() const noexcept { return in_.size() - at_; }

    // T is an integer of at most 8 bytes: 14 00 read as uint16 gives 20. A short read leaves the
    // position where it was.
    template <class T>
    std::optional<T> little() noexcept {
        if (remaining() < sizeof(T)) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{in_[at_ + i]} << (8 * i);
        at_ += sizeof(T);
        return static_cast<T>(v);
    }

    // Unsigned LEB128 of at most 5 bytes whose value fits 32 bits.
    std::optional<std::uint32_t> varUint32() noexcept {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (remaining() == 0) return std::nullopt;
            const std::uint8_t b = in_[at_++];
            v |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) {
                // Five groups of 7 bits hold 35 bits, so a value can still be too large here.
                if (v > 0xFFFFFFFFu) return std::nullopt;
                return static_cast<std::uint32_t>(v);
            }
        }
        return std::nullopt;
    }

    // The result points into the reader's input, so it is valid only as long as those bytes are.
    std::optional<ByteView> take(std::size_t n) noexcept {
        if (remaining() < n) return std::nullopt;
        const auto out = in_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    ByteView in_;
    // Never beyond in_.size(), so remaining() cannot wrap.
    std::size_t at_ = 0;
};

class ByteWriter {
public:
    template <class T>
    void little(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }

    void varUint32(std::uint32_t v) {
        while (v >= 0x80) {
            // The cast keeps the low 8 bits: 300 is written as AC, then 02.
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }

    void append(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }

    Bytes& bytes() noexcept { return out_; }

private:
    Bytes out_;
};

}  // namespace velderhop::nethernet
