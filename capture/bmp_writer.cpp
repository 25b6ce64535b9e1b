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
#include "capture/bmp_writer.h"

#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/sysclib.h"
#include "kernel/uncached.h"

namespace {

constexpr int kHeaderBytes = 54;
constexpr int kInfoHeaderBytes = 40;
constexpr int kPixelsPerMetre = 3780;

struct Pixel {
    std::uint8_t blue, green, red;
};

void put_u16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

// Widening is a plain shift: the low bits of each byte stay zero.
Pixel convert(int format, std::uint32_t p) {
    switch (format) {
    case psp::kPixel565:
        return {static_cast<std::uint8_t>(((p >> 11) & 0x1F) << 3),
                static_cast<std::uint8_t>(((p >> 5) & 0x3F) << 2),
                static_cast<std::uint8_t>((p & 0x1F) << 3)};
    case psp::kPixel5551:
        return {static_cast<std::uint8_t>(((p >> 10) & 0x1F) << 3),
                static_cast<std::uint8_t>(((p >> 5) & 0x1F) << 3),
                static_cast<std::uint8_t>((p & 0x1F) << 3)};
    case psp::kPixel4444:
        return {static_cast<std::uint8_t>(((p >> 8) & 0x0F) << 4),
                static_cast<std::uint8_t>(((p >> 4) & 0x0F) << 4),
                static_cast<std::uint8_t>((p & 0x0F) << 4)};
    case psp::kPixel8888:
        return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                static_cast<std::uint8_t>(p)};
    default:
        return {0, 0, 0};
    }
}

// The mask leaves alpha alone; an unknown format is never touched (mask 0).
std::uint32_t inversion_mask(int format) {
    switch (format) {
    case psp::kPixel565: return 0xFFFF;
    case psp::kPixel5551: return 0x7FFF;
    case psp::kPixel4444: return 0x0FFF;
    case psp::kPixel8888: return 0x00FFFFFF;
    default: return 0;
    }
}

int bytes_per_pixel(int format) { return format == psp::kPixel8888 ? 4 : 2; }

std::uint32_t load_pixel(const std::uint8_t* frame, int format, std::uint32_t index) {
    if (bytes_per_pixel(format) == 4) {
        return reinterpret_cast<const volatile std::uint32_t*>(frame)[index];
    }
    return reinterpret_cast<const volatile std::uint16_t*>(frame)[index];
}

void store_pixel(std::uint8_t* frame, int format, std::uint32_t index, std::uint32_t value) {
    if (bytes_per_pixel(format) == 4) {
        reinterpret_cast<volatile std::uint32_t*>(frame)[index] = value;
    } else {
        reinterpret_cast<volatile std::uint16_t*>(frame)[index] = static_cast<std::uint16_t>(value);
    }
}

void invert_back(std::uint8_t* frame, int format, int width, int height, int buffer_width) {
    const std::uint32_t mask = inversion_mask(format);
    if (mask == 0) {
        return;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto index = static_cast<std::uint32_t>(y * buffer_width + x);
            store_pixel(frame, format, index, load_pixel(frame, format, index) ^ mask);
        }
    }
}

// Closes and removes a file that must not stay on the card.
void discard(SceUID fd, const char* path) {
    sceIoClose(fd);
    sceIoRemove(path);
}

// Writes `size` bytes; returns false when the card took fewer.
bool write_all(SceUID fd, const void* data, SceSize size) {
    return sceIoWrite(fd, data, size) == static_cast<int>(size);
}

}  // namespace

extern "C" void write_bmp(const char* path) {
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
    if (top == nullptr) {
        discard(fd, path);
        return;
    }
    // Read and written where the display scans it, never through the cache.
    auto* const frame = static_cast<std::uint8_t*>(psp::uncached_view(top));

    const auto stride = static_cast<std::uint32_t>((width * 3 + 3) & ~3);
    const std::uint32_t image_size = stride * static_cast<std::uint32_t>(height);

    bool complete = write_all(fd, "BM", 2);
    std::uint8_t header[12 + kInfoHeaderBytes];
    put_u32(header + 0, image_size + kHeaderBytes);
    put_u32(header + 4, 0);
    put_u32(header + 8, kHeaderBytes);
    std::uint8_t* const info = header + 12;
    put_u32(info + 0, kInfoHeaderBytes);
    put_u32(info + 4, static_cast<std::uint32_t>(width));
    put_u32(info + 8, static_cast<std::uint32_t>(height));
    put_u16(info + 12, 1);
    put_u16(info + 14, 24);
    put_u32(info + 16, 0);
    put_u32(info + 20, image_size);
    put_u32(info + 24, kPixelsPerMetre);
    put_u32(info + 28, kPixelsPerMetre);
    put_u32(info + 32, 0);
    put_u32(info + 36, 0);
    complete = write_all(fd, header, 12) && complete;
    complete = write_all(fd, info, kInfoHeaderBytes) && complete;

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
    const auto pixel_bytes = static_cast<std::uint32_t>(width) * 3;
    memset(row + pixel_bytes, 0, stride - pixel_bytes);

    const std::uint32_t mask = inversion_mask(format);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const auto index = static_cast<std::uint32_t>(y * buffer_width + x);
            const std::uint32_t p = load_pixel(frame, format, index);
            const Pixel out = convert(format, p);
            row[3 * x + 0] = out.blue;
            row[3 * x + 1] = out.green;
            row[3 * x + 2] = out.red;
            if (mask != 0) {
                store_pixel(frame, format, index, p ^ mask);
            }
        }
        complete = write_all(fd, row, stride) && complete;
    }

    sceKernelFreePartitionMemory(block);
    sceIoClose(fd);
    invert_back(frame, format, width, height, buffer_width);
    if (!complete) {
        sceIoRemove(path);
    }
}
