// One kernel block's bytes in a host allocation of their own, between two
// poisoned pads: how the desktop build reaches a live block (sim/memory.h).
//
// Principle of operation: the console packs blocks with no room between them,
// so a store a word below a block, or past its end, lands in a live
// neighbour, where no poison can see it. Here each block's bytes sit in an
// allocation of their own, between pads of at least kPad bytes, and the
// bytes of the block's last granule past the size asked for belong to the
// pad behind it. The pads hold Memory::kPoison and, under AddressSanitizer,
// are poisoned for it too: a store through the block's pointer that leaves
// the block stops the program where it is made; in every build the changed
// poison is found (check) and named with the block.
//
// Internal design: the bytes start at the same place within 64 KiB as the
// block's console address, so a pointer the desktop build sees is as aligned
// as the address it stands for (the aligned allocation types, the pixel
// loops' word and halfword choices).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/aligned_bytes.h"

namespace sim {

class BlockHost {
public:
    // Room at least this wide on either side of the block.
    static constexpr std::uint32_t kPad = 0x1000;

    // A block of `size` bytes (whole granules) at console address `address`;
    // every byte poisoned.
    BlockHost(std::uint32_t address, std::uint32_t size, std::uint8_t poison);
    ~BlockHost();
    BlockHost(BlockHost&&) = default;
    BlockHost& operator=(BlockHost&&) = default;

    std::uint8_t* bytes() const { return storage_.data() + front_; }
    std::uint32_t address() const { return address_; }
    // Whether `pointer` lies in the allocation, pads included.
    bool holds(const void* pointer) const;
    // Hands the first `asked` bytes out, holding `fill`; the rest stays poisoned.
    void hand_out(std::uint32_t asked, std::uint8_t fill);
    // Poisons every byte again (the block is freed).
    void poison_all();
    // Looks for changed poison: in the pads around the first `asked` bytes
    // (all of it when `asked` is 0). Calls `found(from, to)` for each run of
    // changed bytes, as offsets from bytes() (negative below it), and puts
    // the poison back.
    void check(std::uint32_t asked, const std::function<void(std::int64_t, std::int64_t)>& found);

private:
    void check_range(std::uint32_t from, std::uint32_t to,
                     const std::function<void(std::int64_t, std::int64_t)>& found);

    AlignedBytes storage_;
    std::uint32_t address_;
    std::uint32_t front_;  // where the block's bytes start in the allocation
    std::uint8_t poison_;
};

}  // namespace sim
