// Host bytes for the console's memory, and the sanitizer's view of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace sim {

// Zeroed bytes whose host address is aligned to 64 KiB, so that a host
// pointer into them is as aligned as the console address it stands for (the
// desktop build sees host pointers: an aligned block must look aligned).
class AlignedBytes {
public:
    static constexpr std::size_t kAlignment = 0x1'0000;
    explicit AlignedBytes(std::size_t size);
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_;
};

// Marks host bytes as not to be touched (or as usable again) for
// AddressSanitizer, which then stops the program at the first access of
// desktop-built code there; nothing in other builds.
void sanitizer_poison(const std::uint8_t* at, std::size_t bytes);
void sanitizer_unpoison(const std::uint8_t* at, std::size_t bytes);

}  // namespace sim
