// Principle of operation: the display driver describes the shown frame buffer
// (address, row pitch, pixel format) and the display size; the writer walks the
// rows from the bottom up, converts each pixel to blue, green and red bytes in
// one row buffer, XORs the pixel on screen with its format's inversion mask,
// and writes the row. After the file is closed every pixel is XORed back.
//
// Internal design: one pass per row, no copy of the frame. Write results are
// not allowed to stop the row loop, so the screen always comes back; they are
// only remembered, and a file with a failed write is removed after the close
// rather than left on the card as a picture that looks whole but is not.
// A display description that makes no sense (a side outside 1 to 4096, rows
// narrower than the picture) is not copied at all: its file is removed before
// anything is written or inverted.
//
// The capture can be called off from outside (g_capture_cancelled): the
// worker sets the word when the capture overran the time the game may stay
// frozen, and then lets the game run again. Every row converted after that
// moment may belong to another frame, so the word is read after every card
// call: once set, no further row is converted, the rows already inverted are
// inverted back, and the file is closed and removed. A file closed while the
// word was still clear was written entirely while the game stood still, and
// is kept. The word is one aligned 32-bit word, read with acquire loads (a
// plain load on the console's single core, ordered against the worker's
// release store on a multi-core host).
//
// The pixel loops are what a capture costs on the console, where every access
// to the frame goes over the bus (uncached): the row functions are chosen once
// per capture (one for the 32-bit format, one for the 16-bit formats with
// their shifts and masks chosen along), sizes are plain values the compiler
// keeps in registers (the variables the kernel filled are not reused, their
// addresses having escaped), and rows are reached by adding the pitch. Two 16-bit pixels that share an aligned word are read, inverted and
// written back with one word access; a pixel alone in its word (at either end
// of a row, whose start depends on the frame's address and the buffer width)
// is handled with a halfword access. The host build reads the pairs the same
// way; the host is little-endian like the console.
#include "capture/bmp_writer.h"

#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/sysclib.h"
#include "kernel/uncached.h"

extern "C" {
std::int32_t g_capture_cancelled;
}

namespace {

bool cancelled() { return __atomic_load_n(&g_capture_cancelled, __ATOMIC_ACQUIRE) != 0; }

constexpr int kHeaderBytes = 54;
constexpr int kInfoHeaderBytes = 40;
constexpr int kPixelsPerMetre = 3780;
// The largest side the writer takes from the driver: far beyond any display
// mode, yet small enough that a row's size and the picture's size fit 32 bits.
constexpr int kMaxSide = 4096;

// A description the writer can copy: sides of 1 to kMaxSide pixels, and rows
// in memory at least as wide as the picture. Anything else (a driver answer
// that makes no sense) would give a row buffer of the wrong size.
bool sensible(int width, int height, int buffer_width) {
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide && buffer_width >= width;
}

// The mask leaves alpha alone.
constexpr std::uint32_t inversion_mask(int format) {
    switch (format) {
    case psp::kPixel565: return 0xFFFF;
    case psp::kPixel5551: return 0x7FFF;
    case psp::kPixel4444: return 0x0FFF;
    case psp::kPixel8888: return 0x00FFFFFF;
    default: return 0;
    }
}

std::uint8_t byte(std::uint32_t value) { return static_cast<std::uint8_t>(value); }

// Closes and removes a file that must not stay on the card.
void discard(SceUID fd, const char* path) {
    sceIoClose(fd);
    sceIoRemove(path);
}

// Writes `size` bytes; returns false when the card took fewer.
bool write_all(SceUID fd, const void* data, SceSize size) {
    return sceIoWrite(fd, data, size) == static_cast<int>(size);
}

// Where a 16-bit format keeps blue, green and red: each byte is the pixel
// shifted (right for blue and green, left for red) and masked. Widening is a
// plain shift: the low bits of each byte stay zero.
struct Channels16 {
    std::uint32_t blue_shift, blue_mask, green_shift, green_mask, red_shift, red_mask, inversion;
};

// By format number: 565, 5551, 4444.
constexpr Channels16 kChannels16[] = {{8, 0xF8, 3, 0xFC, 3, 0xF8, inversion_mask(psp::kPixel565)},
                                      {7, 0xF8, 2, 0xF8, 3, 0xF8, inversion_mask(psp::kPixel5551)},
                                      {4, 0xF0, 0, 0xF0, 4, 0xF0, inversion_mask(psp::kPixel4444)}};

// Out of line: it runs at most twice a row.
[[gnu::noinline]] void convert_single16(std::uint8_t* out, std::uintptr_t at, const Channels16& c) {
    auto* const pixel = reinterpret_cast<volatile std::uint16_t*>(at);
    const std::uint32_t p = *pixel;
    *pixel = static_cast<std::uint16_t>(p ^ c.inversion);
    out[0] = byte((p >> c.blue_shift) & c.blue_mask);
    out[1] = byte((p >> c.green_shift) & c.green_mask);
    out[2] = byte((p << c.red_shift) & c.red_mask);
}

// One row of `width` (>= 0) 16-bit pixels at `at` into `out`, each left
// inverted. The pixels alone in their words go first, so that the loop over
// the pairs ends the row. The three 16-bit formats share this loop: a shift
// by a register costs what a shift by a constant does, and one copy of the
// loop keeps the module small.
void convert_row16(std::uint8_t* out, std::uintptr_t at, int width, const Channels16& c) {
    if ((at & 2) != 0 && width > 0) {
        convert_single16(out, at, c);
        out += 3;
        at += 2;
        --width;
    }
    if ((width & 1) != 0) {
        --width;
        convert_single16(out + 3 * width, at + 2 * static_cast<std::uintptr_t>(width), c);
    }
    // The second pixel of a pair is the word's upper half.
    const std::uint32_t blue_shift = c.blue_shift, blue_shift2 = c.blue_shift + 16, blue_mask = c.blue_mask;
    const std::uint32_t green_shift = c.green_shift, green_shift2 = c.green_shift + 16, green_mask = c.green_mask;
    const std::uint32_t red_shift = c.red_shift, red_shift2 = 16 - c.red_shift, red_mask = c.red_mask;
    const std::uint32_t pair_mask = c.inversion * 0x10001;
    auto* word = reinterpret_cast<volatile std::uint32_t*>(at);
    for (auto* const end = word + width / 2; word != end; ++word, out += 6) {
        const std::uint32_t pair = *word;
        *word = pair ^ pair_mask;
        out[0] = byte((pair >> blue_shift) & blue_mask);
        out[1] = byte((pair >> green_shift) & green_mask);
        out[2] = byte((pair << red_shift) & red_mask);
        out[3] = byte((pair >> blue_shift2) & blue_mask);
        out[4] = byte((pair >> green_shift2) & green_mask);
        out[5] = byte((pair >> red_shift2) & red_mask);
    }
}

inline void convert_single32(std::uint8_t* out, volatile std::uint32_t* pixel) {
    const std::uint32_t p = *pixel;
    *pixel = p ^ inversion_mask(psp::kPixel8888);
    out[0] = byte(p >> 16);
    out[1] = byte(p >> 8);
    out[2] = byte(p);
}

// Two pixels a turn: the loop's own cost is shared between them.
void convert_row32(std::uint8_t* out, std::uintptr_t at, int width, const Channels16&) {
    auto* pixel = reinterpret_cast<volatile std::uint32_t*>(at);
    if ((width & 1) != 0) {
        --width;
        convert_single32(out + 3 * width, pixel + width);
    }
    for (auto* const end = pixel + width; pixel != end; pixel += 2, out += 6) {
        convert_single32(out, pixel);
        convert_single32(out + 3, pixel + 1);
    }
}

template <typename Word>
inline void invert(volatile Word* at, std::uint32_t mask) {
    *at = static_cast<Word>(*at ^ mask);
}

// XORs `count` words from `at` on with `mask`, two a turn: a row of 32-bit
// pixels, or the pairs of a row of 16-bit ones.
void invert_words(std::uintptr_t at, int count, std::uint32_t mask) {
    auto* word = reinterpret_cast<volatile std::uint32_t*>(at);
    if ((count & 1) != 0) {
        --count;
        invert(word + count, mask);
    }
    for (auto* const end = word + count; word != end; word += 2) {
        invert(word, mask);
        invert(word + 1, mask);
    }
}

// XORs a row of 16-bit pixels with `mask` again.
void restore_row16(std::uintptr_t at, int width, std::uint32_t mask) {
    if ((at & 2) != 0 && width > 0) {
        invert(reinterpret_cast<volatile std::uint16_t*>(at), mask);
        at += 2;
        --width;
    }
    if ((width & 1) != 0) {
        --width;
        invert(reinterpret_cast<volatile std::uint16_t*>(at + 2 * static_cast<std::uintptr_t>(width)), mask);
    }
    invert_words(at, width / 2, mask * 0x10001);
}

using ConvertRow = void (*)(std::uint8_t* out, std::uintptr_t at, int width, const Channels16& channels);
using RestoreRow = void (*)(std::uintptr_t at, int width, std::uint32_t mask);

}  // namespace

// Compiled for size: its own work is per capture and per row, while the
// module has to stay small; the per-pixel loops above are compiled for speed.
// (GCC's per-function attribute; other compilers, which only build the plugin
// for the desktop, compile it as the rest.)
#if __has_cpp_attribute(gnu::optimize)
#define ZELK_COMPILED_FOR_SIZE [[gnu::optimize("Os")]]
#else
#define ZELK_COMPILED_FOR_SIZE
#endif
extern "C" ZELK_COMPILED_FOR_SIZE void write_bmp(const char* path) {
    const SceUID fd = sceIoOpen(path, psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc, 0777);
    if (fd < 0) {
        return;
    }

    int mode = 0;
    int width = 720;
    int height = 480;
    sceDisplayGetMode(&mode, &width, &height);
    sceDisplayWaitVblankStart();

    void* top = nullptr;
    int buffer_width = 0;
    int format = 0;
    for (int level = 0; level < 4 && top == nullptr; ++level) {
        get_frame_buffer(level, &top, &buffer_width, &format, mode);
    }
    // A capture called off while the file was being created goes no further.
    if (top == nullptr || !sensible(width, height, buffer_width) || cancelled()) {
        discard(fd, path);
        return;
    }
    const auto stride = static_cast<std::uint32_t>((width * 3 + 3) & ~3);
    const std::uint32_t image_size = stride * static_cast<std::uint32_t>(height);

    // The header's fields after the signature are whole little-endian words,
    // as the processor stores them: one store each.
    bool complete = write_all(fd, "BM", 2);
    // Field by field: an initialiser list lets the compiler clear the array
    // with a call to memset, a kernel call of its own on the console.
    std::uint32_t header[3 + kInfoHeaderBytes / 4];
    header[0] = image_size + kHeaderBytes;
    header[1] = 0;
    header[2] = kHeaderBytes;
    header[3] = kInfoHeaderBytes;
    header[4] = static_cast<std::uint32_t>(width);
    header[5] = static_cast<std::uint32_t>(height);
    header[6] = 1 | 24 << 16;  // colour planes, bits per pixel
    header[7] = 0;             // no compression
    header[8] = image_size;
    header[9] = kPixelsPerMetre;
    header[10] = kPixelsPerMetre;
    header[11] = 0;  // colours used
    header[12] = 0;  // important colours
    complete = write_all(fd, header, 12) && complete;
    complete = write_all(fd, header + 3, kInfoHeaderBytes) && complete;

    const SceUID block = sceKernelAllocPartitionMemory(psp::kKernelPartition, "block", psp::kAllocLow,
                                                       stride, nullptr);
    if (block < 0) {
        discard(fd, path);
        return;
    }
    auto* const row = static_cast<std::uint8_t*>(sceKernelGetBlockHeadAddr(block));
    if (row == nullptr) {
        // The kernel answers 0 for a block it does not know; never write through it.
        sceKernelFreePartitionMemory(block);
        discard(fd, path);
        return;
    }
    // A format the writer does not know gives black rows and leaves the frame alone.
    const int pixel_format = format;
    const bool known = pixel_format >= psp::kPixel565 && pixel_format <= psp::kPixel8888;
    const std::uint32_t pixel_bytes = known ? static_cast<std::uint32_t>(width) * 3 : 0;
    memset(row + pixel_bytes, 0, stride - pixel_bytes);

    // Read and written where the display scans it, never through the cache.
    // The row functions are chosen once per capture.
    const auto first = reinterpret_cast<std::uintptr_t>(psp::uncached_view(top));
    const bool wide = pixel_format == psp::kPixel8888;
    const int columns = known ? width : 0;
    const auto pitch = static_cast<std::uintptr_t>(buffer_width) * (wide ? 4 : 2);
    const ConvertRow convert = wide ? convert_row32 : convert_row16;
    const Channels16& channels = kChannels16[known && !wide ? pixel_format : 0];
    // Bottom row first; a called-off capture converts no further row.
    std::uintptr_t at = first + pitch * static_cast<std::uintptr_t>(height - 1);
    int converted = 0;
    for (; converted < height && !cancelled(); ++converted, at -= pitch) {
        convert(row, at, columns, channels);
        complete = write_all(fd, row, stride) && complete;
    }

    sceKernelFreePartitionMemory(block);
    sceIoClose(fd);
    // Every row was converted before this point: if the capture was not
    // called off by now, the file holds one still frame.
    const bool called_off = cancelled();
    // The rows converted are the lowest `converted` ones: all of them unless called off.
    const RestoreRow restore = wide ? invert_words : restore_row16;
    const std::uint32_t mask = inversion_mask(pixel_format);
    at += pitch;
    for (int left = converted; left > 0; --left, at += pitch) {
        restore(at, columns, mask);
    }
    if (!complete || called_off) {
        sceIoRemove(path);
    }
}
