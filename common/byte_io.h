// Little-endian loads and stores on byte buffers, for the module files the
// converter writes and the simulated console and the inspector read.
//
// Principle of operation: module files are little-endian whatever the host
// is, so every field is read and written a byte at a time. Loads are
// bounds-checked and throw std::out_of_range past the end; callers that want
// a better message check the range first with in_bounds().
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace format {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
constexpr bool in_bounds(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
    return offset <= total && size <= total - offset;
}

template <std::unsigned_integral T>
T load_le(ByteView bytes, std::uint64_t offset) {
    if (!in_bounds(offset, sizeof(T), bytes.size())) {
        throw std::out_of_range("read past the end of the buffer");
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i)));
    }
    return value;
}

inline std::uint8_t load_u8(ByteView bytes, std::uint64_t offset) {
    return load_le<std::uint8_t>(bytes, offset);
}
inline std::uint16_t load_u16(ByteView bytes, std::uint64_t offset) {
    return load_le<std::uint16_t>(bytes, offset);
}
inline std::uint32_t load_u32(ByteView bytes, std::uint64_t offset) {
    return load_le<std::uint32_t>(bytes, offset);
}

template <std::unsigned_integral T>
void store_le(std::span<std::uint8_t> bytes, std::uint64_t offset, T value) {
    if (!in_bounds(offset, sizeof(T), bytes.size())) {
        throw std::out_of_range("write past the end of the buffer");
    }
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <std::unsigned_integral T>
void append_le(Bytes& bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Appends zero bytes until the size is a multiple of `alignment`.
inline void pad_to(Bytes& bytes, std::size_t alignment) {
    while (bytes.size() % alignment != 0) {
        bytes.push_back(0);
    }
}

}  // namespace format
