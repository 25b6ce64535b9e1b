// The capture writer: copies the shown frame into a block of its own, converts
// it bottom row first into a 24-bit BMP while showing each converted row
// inverted as a progress sign, hands the file to the card in pieces of
// kPieceBytes, and puts the screen back; and the worker's side of the
// screen's hand-over. docs/frozen-time.md tells the
// capture's story; what follows is how this file keeps its share of it.
//
// The screen belongs to one thread at a time: the writer announces every
// stretch of stores into the frame buffer (CaptureState::on_screen) and then
// looks at the call-off; the worker stores the call-off and then waits until
// no stretch is under way, so one of the two always sees the other, wherever
// the worker cuts in. The writer makes no kernel call inside a stretch.
//
// The pixel loops are what a capture costs on the console, where every access
// to the frame goes over the bus (uncached): the frame is read once (a word
// copy, eight words a turn), each pixel is stored inverted once and put back
// once; the copy itself is read through the cache. The row functions are
// chosen once per capture, sizes are plain values the compiler keeps in
// registers, and rows are reached by adding the pitch. Two 16-bit pixels that
// share an aligned word are handled with one word access, a pixel alone in
// its word with a halfword access; the copy's rows start at the same place
// within their words as the frame's. The host is little-endian like the
// console. Pixel accesses are volatile, which also keeps the compiler from
// turning the copies into calls of a library the plugin does not link.
#include "capture/bmp_writer.h"

#include <cstdint>

#include "capture/shot_naming.h"
#include "contract/bmp_layout.h"
#include "kernel/kernel.h"
#include "kernel/sysclib.h"
#include "kernel/uncached.h"

namespace zelk_capture {
namespace {

constexpr std::uint32_t kPixelsPerMetre = 3780;
constexpr int kMaxSide = static_cast<int>(zelk_bmp::kMaxSide);
// How long the worker sleeps between two looks at a writer caught storing into
// the frame buffer: the rest of a row takes microseconds.
constexpr std::uint32_t kHandOverPollUs = 200;
// The size of the pieces the file goes to the card in (contract/bmp_layout.h
// says why 32 KiB).
constexpr std::uint32_t kPieceBytes = zelk_bmp::kPieceBytes;

bool called_off(const CaptureState& capture) { return __atomic_load_n(&capture.called_off, __ATOMIC_SEQ_CST) != 0; }

// The writer's side of the hand-over: announces that it is about to store
// into the frame buffer, then looks whether the screen is still its own (both
// sequentially consistent: a `sync` on the console, a full fence on a
// multi-core host).
bool enter_screen(CaptureState& capture) {
    __atomic_store_n(&capture.on_screen, 1, __ATOMIC_SEQ_CST);
    if (!called_off(capture)) {
        return true;
    }
    __atomic_store_n(&capture.on_screen, 0, __ATOMIC_SEQ_CST);
    return false;
}

void leave_screen(CaptureState& capture) { __atomic_store_n(&capture.on_screen, 0, __ATOMIC_SEQ_CST); }

// A description the writer can copy: sides of 1 to kMaxSide pixels, and rows
// in memory at least as wide as the picture. Anything else (a driver answer
// that makes no sense) would give blocks of the wrong size.
bool copyable_frame(int width, int height, int buffer_width) {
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
// plain shift: the low bits of each byte stay zero. Red is the pixel's lowest
// bits, so the low pixel of a word needs no mask: the byte store drops what
// the shift moved past the byte.
struct Channels16 {
    std::uint32_t blue_shift, blue_mask, green_shift, green_mask, red_shift, red_mask, inversion;
};

// By format number: 565, 5551, 4444.
constexpr Channels16 kChannels16[] = {{8, 0xF8, 3, 0xFC, 3, 0xF8, inversion_mask(psp::kPixel565)},
                                      {7, 0xF8, 2, 0xF8, 3, 0xF8, inversion_mask(psp::kPixel5551)},
                                      {4, 0xF0, 0, 0xF0, 4, 0xF0, inversion_mask(psp::kPixel4444)}};

using Word = volatile std::uint32_t;
using Half = volatile std::uint16_t;

// Converts the row of `width` (>= 0) pixels at `from` into `out` and stores
// each pixel, inverted, at `to`. `from` and `to` are the same address (the
// frame read where it is scanned), or the frame's copy and the frame, or the
// copy twice (a capture called off: nothing goes to the screen); they lie at
// the same place within their words.
using ConvertRow = void (*)(std::uint8_t* out, std::uintptr_t from, std::uintptr_t to, int width,
                            const Channels16& channels);

// Out of line: it runs at most twice a row.
[[gnu::noinline]] void convert_single16(std::uint8_t* out, std::uintptr_t from, std::uintptr_t to,
                                        const Channels16& c) {
    const std::uint32_t p = *reinterpret_cast<Half*>(from);
    *reinterpret_cast<Half*>(to) = static_cast<std::uint16_t>(p ^ c.inversion);
    out[0] = byte((p >> c.blue_shift) & c.blue_mask);
    out[1] = byte((p >> c.green_shift) & c.green_mask);
    out[2] = byte(p << c.red_shift);
}

// The pixels alone in their words go first, so that the loop over the pairs
// ends the row. The three 16-bit formats share this loop: a shift by a
// register costs what a shift by a constant does, and one copy of the loop
// keeps the module small.
void convert_row16(std::uint8_t* out, std::uintptr_t from, std::uintptr_t to, int width, const Channels16& c) {
    if ((from & 2) != 0 && width > 0) {
        convert_single16(out, from, to, c);
        out += 3;
        from += 2;
        to += 2;
        --width;
    }
    if ((width & 1) != 0) {
        --width;
        const auto last = 2 * static_cast<std::uintptr_t>(width);
        convert_single16(out + 3 * width, from + last, to + last, c);
    }
    // The second pixel of a pair is the word's upper half.
    const std::uint32_t blue_shift = c.blue_shift, blue_shift2 = c.blue_shift + 16, blue_mask = c.blue_mask;
    const std::uint32_t green_shift = c.green_shift, green_shift2 = c.green_shift + 16, green_mask = c.green_mask;
    const std::uint32_t red_shift = c.red_shift, red_shift2 = 16 - c.red_shift, red_mask = c.red_mask;
    const std::uint32_t pair_mask = c.inversion * 0x10001;
    auto* source = reinterpret_cast<Word*>(from);
    auto* target = reinterpret_cast<Word*>(to);
    for (auto* const end = source + width / 2; source != end; ++source, ++target, out += 6) {
        const std::uint32_t pair = *source;
        *target = pair ^ pair_mask;
        out[0] = byte((pair >> blue_shift) & blue_mask);
        out[1] = byte((pair >> green_shift) & green_mask);
        out[2] = byte(pair << red_shift);
        out[3] = byte((pair >> blue_shift2) & blue_mask);
        out[4] = byte((pair >> green_shift2) & green_mask);
        out[5] = byte((pair >> red_shift2) & red_mask);
    }
}

inline void convert_single32(std::uint8_t* out, Word* from, Word* to) {
    const std::uint32_t p = *from;
    *to = p ^ inversion_mask(psp::kPixel8888);
    out[0] = byte(p >> 16);
    out[1] = byte(p >> 8);
    out[2] = byte(p);
}

// Two pixels a turn: the loop's own cost is shared between them.
void convert_row32(std::uint8_t* out, std::uintptr_t from, std::uintptr_t to, int width, const Channels16&) {
    auto* source = reinterpret_cast<Word*>(from);
    auto* target = reinterpret_cast<Word*>(to);
    if ((width & 1) != 0) {
        --width;
        convert_single32(out + 3 * width, source + width, target + width);
    }
    for (auto* const end = source + width; source != end; source += 2, target += 2, out += 6) {
        convert_single32(out, source, target);
        convert_single32(out + 3, source + 1, target + 1);
    }
}

// Copies `bytes` (even) of pixels from `from` to `to`, which lie at the same
// place within their words: a halfword alone at either end, whole words
// between, eight a turn. Out of line: it is called once a row.
[[gnu::noinline]] void copy_pixels(std::uintptr_t to, std::uintptr_t from, std::uint32_t bytes) {
    if ((from & 2) != 0 && bytes != 0) {
        *reinterpret_cast<Half*>(to) = *reinterpret_cast<Half*>(from);
        to += 2;
        from += 2;
        bytes -= 2;
    }
    if ((bytes & 2) != 0) {
        bytes -= 2;
        *reinterpret_cast<Half*>(to + bytes) = *reinterpret_cast<Half*>(from + bytes);
    }
    auto* source = reinterpret_cast<Word*>(from);
    auto* target = reinterpret_cast<Word*>(to);
    std::uint32_t words = bytes / 4;
    for (; (words & 7) != 0; --words) {
        *target++ = *source++;
    }
    for (auto* const end = source + words; source != end; source += 8, target += 8) {
        const std::uint32_t a = source[0], b = source[1], c = source[2], d = source[3];
        const std::uint32_t e = source[4], f = source[5], g = source[6], h = source[7];
        target[0] = a;
        target[1] = b;
        target[2] = c;
        target[3] = d;
        target[4] = e;
        target[5] = f;
        target[6] = g;
        target[7] = h;
    }
}

template <typename Pixels>
inline void invert(volatile Pixels* at, std::uint32_t mask) {
    *at = static_cast<Pixels>(*at ^ mask);
}

// XORs `count` words from `at` on with `mask`: a row of 32-bit pixels, or the
// pairs of a row of 16-bit ones.
void invert_words(std::uintptr_t at, int count, std::uint32_t mask) {
    auto* word = reinterpret_cast<Word*>(at);
    for (auto* const end = word + count; word != end; ++word) {
        invert(word, mask);
    }
}

// XORs a row of `width` pixels of `pixel_bytes` (2 or 4) with `mask` again.
void invert_row(std::uintptr_t at, int width, std::uint32_t pixel_bytes, std::uint32_t mask) {
    if (pixel_bytes == 4) {
        invert_words(at, width, mask);
        return;
    }
    if ((at & 2) != 0 && width > 0) {
        invert(reinterpret_cast<Half*>(at), mask);
        at += 2;
        --width;
    }
    if ((width & 1) != 0) {
        --width;
        invert(reinterpret_cast<Half*>(at + 2 * static_cast<std::uintptr_t>(width)), mask);
    }
    invert_words(at, width / 2, mask * 0x10001);
}


// Where the copy of the frame's row at `row` starts, given where its row of
// the copy starts: at the same place within its word as the frame's row.
std::uintptr_t in_copy(std::uintptr_t copy_row, std::uintptr_t row) { return copy_row + (row & 2); }

// Puts back every row the capture changed; by the screen's owner. Out of
// line: the writer and the worker share it. The band is read once: the
// compiler cannot tell that the rows' stores do not reach it.
[[gnu::noinline]] void restore_band(Band& band) {
    const Band held = band;
    std::uintptr_t row = held.bottom;
    std::uintptr_t copy_row = held.copy;
    for (int k = 0; k < held.rows_on_screen; ++k, row -= held.pitch, copy_row += held.copy_pitch) {
        if (held.copy != 0) {
            copy_pixels(row, in_copy(copy_row, row), held.row_bytes);
        } else {
            invert_row(row, held.columns, held.pixel_bytes, held.mask);
        }
    }
    band.rows_on_screen = 0;
}

// Ends a capture that has described its band: while the screen is still the
// writer's, puts it back. A capture called off was put back by the thread
// that called it off.
void end_capture(CaptureState& capture) {
    if (enter_screen(capture)) {
        restore_band(capture.band);
        leave_screen(capture);
    }
}

// Takes the frame block of `bytes`; its address, or 0 (no block is then kept).
std::uintptr_t take_frame_block(CaptureState& capture, std::uint32_t bytes) {
    const SceUID block = sceKernelAllocPartitionMemory(psp::kKernelPartition, "frame", psp::kAllocLow, bytes,
                                                       nullptr);
    if (block < 0) {
        return 0;
    }
    void* const head = sceKernelGetBlockHeadAddr(block);
    if (head == nullptr) {
        // The kernel answers 0 for a block it does not know; never write through it.
        sceKernelFreePartitionMemory(block);
        return 0;
    }
    capture.frame_block = block;
    return reinterpret_cast<std::uintptr_t>(head);
}

// Gives the frame block back: the one place that does, for the writer at the
// end of its capture, once nobody else may read the copy.
void give_back_frame_block(CaptureState& capture) {
    if (capture.frame_block != 0) {
        sceKernelFreePartitionMemory(capture.frame_block);
        capture.frame_block = 0;
    }
}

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
namespace {

// The capture into its path, or without one into the series' next name,
// created once the frame is in hand.
ZELK_COMPILED_FOR_SIZE void capture_frame(CaptureState& capture) {
    Band& band = capture.band;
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
    // A capture called off before the frame was taken goes no further: the
    // game may be running again.
    if (top == nullptr || !copyable_frame(width, height, buffer_width) || called_off(capture)) {
        return;
    }
    const int rows = height;
    const std::uint32_t stride = zelk_bmp::row_bytes(static_cast<std::uint32_t>(width));
    const std::uint32_t image_size = stride * static_cast<std::uint32_t>(rows);

    // A format the writer does not know gives black rows and leaves the frame alone.
    const int pixel_format = format;
    const bool known = pixel_format >= psp::kPixel565 && pixel_format <= psp::kPixel8888;
    const bool wide = pixel_format == psp::kPixel8888;
    const std::uint32_t pixel_bytes = wide ? 4 : 2;
    const int columns = known ? width : 0;
    const std::uint32_t row_bytes = pixel_bytes * static_cast<std::uint32_t>(columns);
    // Read and written where the display scans it, never through the cache.
    const auto pitch = static_cast<std::uintptr_t>(buffer_width) * pixel_bytes;
    band.bottom = reinterpret_cast<std::uintptr_t>(psp::uncached_view(top)) +
                    pitch * static_cast<std::uintptr_t>(rows - 1);
    band.pitch = pitch;
    band.row_bytes = row_bytes;
    band.pixel_bytes = pixel_bytes;
    band.mask = inversion_mask(pixel_format);
    band.columns = columns;
    // A copy row of 16-bit pixels has room for a halfword in front: it starts
    // where the frame's row does within its word.
    const auto copy_pitch = static_cast<std::uintptr_t>((row_bytes + (wide ? 0 : 2) + 3) & ~3u);
    band.copy_pitch = copy_pitch;

    // The frame, and after it the staging area of the file's pieces, in one
    // block; a capture of a format the writer does not know needs no copy.
    // The area holds a piece and the row that crosses its end; it starts two
    // bytes into a word, so that the header's words after its signature, and
    // every row, start on a word. (kPieceBytes + stride covers the offset:
    // the fill before a row is 2 modulo 4, so at most kPieceBytes - 2.)
    std::uintptr_t copy = known ? take_frame_block(capture, static_cast<std::uint32_t>(copy_pitch) *
                                                                static_cast<std::uint32_t>(rows) +
                                                            kPieceBytes + stride)
                                : 0;
    band.copy = copy;
    const std::uintptr_t copy_end = copy + copy_pitch * static_cast<std::uintptr_t>(rows);
    auto* stage = reinterpret_cast<std::uint8_t*>(copy_end + 2);
    if (copy != 0) {
        std::uintptr_t at = band.bottom;
        for (std::uintptr_t copy_at = copy; copy_at != copy_end; copy_at += copy_pitch, at -= pitch) {
            copy_pixels(in_copy(copy_at, at), at, row_bytes);
        }
        // A copy finished after a call-off may hold rows of a game that runs again.
        __atomic_store_n(&capture.stage, kStageFrameCopied, __ATOMIC_SEQ_CST);
        if (called_off(capture)) {
            return;
        }
    }

    const char* path = capture.path;
    const SceUID fd =
        path != nullptr ? sceIoOpen(path, psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc, 0777) : create_next_shot();
    if (path == nullptr) {
        path = g_shot_path;
    }
    if (fd < 0) {
        end_capture(capture);
        return;
    }
    __atomic_store_n(&capture.stage, kStageFileOpen, __ATOMIC_SEQ_CST);

    // The header goes straight into the staging area (without it, two bytes
    // into a word on the stack). Its fields after the signature are whole
    // little-endian words, as the processor stores them: one store each.
    // Field by field: an initialiser list lets the compiler clear the array
    // with a call to memset, a kernel call of its own on the console.
    std::uint32_t on_stack[1 + 3 + zelk_bmp::kInfoHeaderBytes / 4];
    std::uint8_t* const head = copy != 0 ? stage : reinterpret_cast<std::uint8_t*>(on_stack) + 2;
    head[0] = 'B';
    head[1] = 'M';
    auto* const header = reinterpret_cast<std::uint32_t*>(head + 2);
    header[0] = image_size + zelk_bmp::kHeaderBytes;
    header[1] = 0;
    header[2] = zelk_bmp::kHeaderBytes;
    header[3] = zelk_bmp::kInfoHeaderBytes;
    header[4] = static_cast<std::uint32_t>(width);
    header[5] = static_cast<std::uint32_t>(rows);
    header[6] = 1 | 24 << 16;  // colour planes, bits per pixel
    header[7] = 0;             // no compression
    header[8] = image_size;
    header[9] = kPixelsPerMetre;
    header[10] = kPixelsPerMetre;
    header[11] = 0;  // colours used
    header[12] = 0;  // important colours

    // The staging area holds `fill` bytes of the file; a whole `piece` goes
    // to the card at once. Without the frame block, the header goes in one
    // call and then one row a call, through a row buffer of a block of its own.
    bool complete = true;
    std::uint32_t fill = zelk_bmp::kHeaderBytes;
    std::uint32_t piece = kPieceBytes;
    SceUID row_block = 0;
    if (copy == 0) {
        complete = write_all(fd, head, zelk_bmp::kHeaderBytes);
        fill = 0;
        piece = stride;
        row_block = sceKernelAllocPartitionMemory(psp::kKernelPartition, "block", psp::kAllocLow, stride, nullptr);
        stage = row_block < 0 ? nullptr : static_cast<std::uint8_t*>(sceKernelGetBlockHeadAddr(row_block));
        if (stage == nullptr) {
            if (row_block >= 0) {
                sceKernelFreePartitionMemory(row_block);
            }
            discard(fd, path);
            end_capture(capture);
            return;
        }
        memset(stage, 0, stride);
    }

    // The row function is chosen once per capture. Bottom row first; every
    // row goes to the screen inverted while the screen is the writer's. Once
    // the capture is called off, the rows come from the copy and their
    // inverted pixels go back into it; without a copy no further row is read.
    // A row that fills a piece sends it, and what it put beyond the piece
    // moves to the staging area's start.
    const ConvertRow convert = wide ? convert_row32 : convert_row16;
    const Channels16& channels = kChannels16[known && !wide ? pixel_format : 0];
    bool every_row = true;
    std::uintptr_t at = band.bottom;
    std::uintptr_t copy_at = copy;
    for (int k = 0; k < rows; ++k, at -= pitch, copy_at += copy_pitch) {
        const std::uintptr_t from = copy != 0 ? in_copy(copy_at, at) : at;
        std::uintptr_t to = at;
        if (enter_screen(capture)) {
            band.rows_on_screen = k + 1;
        } else if (copy != 0) {
            to = from;
        } else {
            every_row = false;
            break;
        }
        std::uint8_t* const out = stage + fill;
        // The row's last word takes the padding (the block's bytes are not
        // cleared); the pixels are converted over the rest of it. The row
        // starts on a word.
        *reinterpret_cast<std::uint32_t*>(out + stride - 4) = 0;
        convert(out, from, to, columns, channels);
        leave_screen(capture);
        fill += stride;
        if (fill >= piece) {
            complete = write_all(fd, stage, piece) && complete;
            fill -= piece;
            copy_pixels(reinterpret_cast<std::uintptr_t>(stage), reinterpret_cast<std::uintptr_t>(stage + piece),
                        fill);
        }
    }
    if (fill != 0) {
        complete = write_all(fd, stage, fill) && complete;
    }

    if (row_block > 0) {
        sceKernelFreePartitionMemory(row_block);
    }
    sceIoClose(fd);
    end_capture(capture);
    if (!complete || !every_row) {
        sceIoRemove(path);
    }
}

}  // namespace

void prepare_capture(CaptureState& capture, const char* path) {
    capture.path = path;
    capture.stage = kStageDescribing;
    capture.on_screen = 0;
    capture.screen_taken_back = 0;
    capture.frame_block = 0;
    capture.band.rows_on_screen = 0;
    __atomic_store_n(&capture.called_off, 0, __ATOMIC_SEQ_CST);
}

void run_capture(CaptureState& capture) {
    capture_frame(capture);
    // After a call-off the worker reads the copy while it restores the
    // screen; the writer may get here meanwhile only while the worker sleeps
    // between two looks at it (the worker is the more urgent thread).
    if (capture.frame_block != 0) {
        while (called_off(capture) && __atomic_load_n(&capture.screen_taken_back, __ATOMIC_SEQ_CST) == 0) {
            sceKernelDelayThread(kHandOverPollUs);
        }
    }
    give_back_frame_block(capture);
}

void take_screen_back(CaptureState& capture) {
    __atomic_store_n(&capture.called_off, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&capture.on_screen, __ATOMIC_SEQ_CST) != 0) {
        sceKernelDelayThread(kHandOverPollUs);
    }
    restore_band(capture.band);
    __atomic_store_n(&capture.screen_taken_back, 1, __ATOMIC_SEQ_CST);
}

}  // namespace zelk_capture

namespace {

// Out of line: both entry points share it.
[[gnu::noinline]] void capture_on_this_thread(const char* path) {
    zelk_capture::CaptureState capture;
    zelk_capture::prepare_capture(capture, path);
    zelk_capture::run_capture(capture);
}

}  // namespace

extern "C" void write_bmp(const char* path) { capture_on_this_thread(path); }

extern "C" void write_next_shot(void) { capture_on_this_thread(nullptr); }
