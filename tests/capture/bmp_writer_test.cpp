// The capture writer: the file's layout, the colour of every pixel format,
// the inverted band that shows progress on screen, and every way a capture
// can fail (each one leaves the screen as it was, and no file on the card
// unless the card itself was pulled).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contract/bmp_layout.h"
#include "sim/errors.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using PixelFn = std::function<std::uint32_t(int, int)>;

constexpr const char* kShotPath = "ms0:/shot.bmp";
constexpr const char* kShotFile = "shot.bmp";
constexpr std::size_t kHeaderBytes = 54;
constexpr std::uint32_t kPiece = zelk_bmp::kPieceBytes;

std::uint32_t u16_at(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

std::uint32_t u32_at(const Bytes& bytes, std::size_t at) { return u16_at(bytes, at) | u16_at(bytes, at + 2) << 16; }

int bytes_per_pixel(int format) { return format == 3 ? 4 : 2; }

std::size_t stride_of(int width) { return static_cast<std::size_t>(width * 3 + 3) & ~std::size_t{3}; }

// Where a channel sits in a pixel word of the frame buffer.
struct Channel {
    int shift;
    int bits;
};

struct Layout {
    Channel red, green, blue;
    std::uint32_t inversion;  // the bits XORed on screen: every colour bit, no alpha
};

std::optional<Layout> layout(int format) {
    switch (format) {
    case 0: return Layout{{0, 5}, {5, 6}, {11, 5}, 0xFFFF};
    case 1: return Layout{{0, 5}, {5, 5}, {10, 5}, 0x7FFF};
    case 2: return Layout{{0, 4}, {4, 4}, {8, 4}, 0x0FFF};
    case 3: return Layout{{0, 8}, {8, 8}, {16, 8}, 0x00FFFFFF};
    default: return std::nullopt;
    }
}

std::uint32_t inversion_mask(int format) { return layout(format) ? layout(format)->inversion : 0; }

struct Bgr {
    std::uint8_t blue, green, red;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgr& c) {
    return out << "blue " << int{c.blue} << " green " << int{c.green} << " red " << int{c.red};
}

// The colour a pixel word gets in the file: each channel widened by a plain
// shift (low bits zero); black for a format the writer does not know.
Bgr expected_colour(int format, std::uint32_t word) {
    const auto l = layout(format);
    if (!l) {
        return {0, 0, 0};
    }
    const auto widen = [word](Channel c) {
        return static_cast<std::uint8_t>(((word >> c.shift) & ((1u << c.bits) - 1)) << (8 - c.bits));
    };
    return {widen(l->blue), widen(l->green), widen(l->red)};
}

// Pixel x of row `row` (in file order) of a BMP file.
Bgr file_pixel(const Bytes& file, int width, int x, int row) {
    const std::size_t at = kHeaderBytes + static_cast<std::size_t>(row) * stride_of(width) + 3 * static_cast<std::size_t>(x);
    return {file.at(at), file.at(at + 1), file.at(at + 2)};
}

testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size();
    }
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "byte " << (a - actual.begin()) << " is " << int{*a} << " instead of "
                                       << int{*e};
}

// Varied colours: every bit of the word changes across the picture.
std::uint32_t varied(int x, int y) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    return v ^ (v >> 12);
}

class BmpWriterTest : public SimTest {
protected:
    void SetUp() override { boot_with_plugin_opened(); }

    // Shows a picture in the frame-buffer slot `level`. `pixel` fills whole rows
    // of the buffer, so the pixels beyond the display width hold values of their own too.
    void show(int format, int width, int height, int buffer_width, const PixelFn& pixel, int level = 0) {
        show_picture(format, buffer_width, height, buffer_width, pixel, level);
        console_->display().set_mode(0, width, height);
        format_ = format;
        width_ = width;
        height_ = height;
        buffer_width_ = buffer_width;
        original_ = frame();
    }

    // The bytes of the frame buffer shown by `show`, as they are now.
    Bytes frame() {
        const auto size = static_cast<std::uint32_t>(buffer_width_ * height_ * bytes_per_pixel(format_));
        const std::uint8_t* at = console_->memory().host(sim::kVramBase, size);
        return {at, at + size};
    }

    std::uint32_t word(const Bytes& frame_bytes, int x, int y) const {
        const int bytes = bytes_per_pixel(format_);
        const auto at = static_cast<std::size_t>((y * buffer_width_ + x) * bytes);
        std::uint32_t value = 0;
        for (int b = 0; b < bytes; ++b) {
            value |= static_cast<std::uint32_t>(frame_bytes.at(at + static_cast<std::size_t>(b))) << (8 * b);
        }
        return value;
    }

    // The shown frame with every pixel within the display width inverted.
    Bytes inverted() const {
        Bytes out = original_;
        const int bytes = bytes_per_pixel(format_);
        const std::uint32_t mask = inversion_mask(format_);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const auto at = static_cast<std::size_t>((y * buffer_width_ + x) * bytes);
                for (int b = 0; b < bytes; ++b) {
                    out[at + static_cast<std::size_t>(b)] ^= static_cast<std::uint8_t>(mask >> (8 * b));
                }
            }
        }
        return out;
    }

    // How many rows, counted from the bottom, the screen shows inverted with
    // every other row as it was; -1 when the screen is in any other state.
    int inverted_rows_from_bottom(const Bytes& all_inverted) {
        const auto row_bytes = static_cast<std::size_t>(buffer_width_ * bytes_per_pixel(format_));
        const std::uint8_t* now =
            console_->memory().host(sim::kVramBase, static_cast<std::uint32_t>(row_bytes) * height_);
        const auto same_row = [&](const Bytes& expected, int y) {
            const std::size_t at = static_cast<std::size_t>(y) * row_bytes;
            return std::memcmp(now + at, expected.data() + at, row_bytes) == 0;
        };
        int rows = 0;
        while (rows < height_ && same_row(all_inverted, height_ - 1 - rows)) {
            ++rows;
        }
        for (int y = 0; y < height_ - rows; ++y) {
            if (!same_row(original_, y)) {
                return -1;
            }
        }
        return rows;
    }

    // The pixel rows the file must hold: bottom row first, zero bytes up to the stride.
    Bytes expected_pixels() const {
        const std::size_t stride = stride_of(width_);
        Bytes out(stride * static_cast<std::size_t>(height_), 0);
        for (int row = 0; row < height_; ++row) {
            for (int x = 0; x < width_; ++x) {
                const Bgr c = expected_colour(format_, word(original_, x, height_ - 1 - row));
                const std::size_t at = static_cast<std::size_t>(row) * stride + 3 * static_cast<std::size_t>(x);
                out[at] = c.blue;
                out[at + 1] = c.green;
                out[at + 2] = c.red;
            }
        }
        return out;
    }

    // Runs write_bmp on a simulated thread; `observer` sees every kernel call it makes.
    void capture(std::function<void(const sim::TraceEntry&)> observer = nullptr) {
        auto* write_bmp = modules().function<void(const char*)>("write_bmp");
        ASSERT_NE(write_bmp, nullptr);
        console_->observe_calls(std::move(observer));
        run_on_thread([write_bmp] { write_bmp(kShotPath); });
        console_->observe_calls(nullptr);
    }

    Bytes shot() { return read_file(card_path(kShotFile)); }

    // Fills every kernel block the capture is handed with bytes that are not
    // zero, as the console's kernel may hand them out.
    void dirty_new_block(const sim::TraceEntry& call) {
        if (call.service != sim::Service::sceKernelGetBlockHeadAddr || call.result == 0) {
            return;
        }
        const auto& block = console_->memory().blocks().at(static_cast<std::uint32_t>(call.result));
        std::memset(console_->memory().host(block.address, block.asked), 0xA5, block.asked);
    }

    // The sizes of the writer's card writes.
    std::vector<std::uint32_t> write_sizes() const {
        std::vector<std::uint32_t> sizes;
        for (const auto& call : console_->trace().calls("sceIoWrite")) {
            sizes.push_back(call.word(1));
        }
        return sizes;
    }

    int format_ = 0;
    int width_ = 0;
    int height_ = 0;
    int buffer_width_ = 0;
    Bytes original_;
};

// ---------------------------------------------------------------- sizes and header

struct SizeCase {
    int width, height, buffer_width;
    std::uint32_t stride, image_size, file_size;
    int level = 0;  // the first frame-buffer slot that is not empty
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << " at level " << c.level;
}

class BmpSizeTest : public BmpWriterTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(BmpSizeTest, HeaderRowsAndPadding) {
    const SizeCase& c = GetParam();
    show(0, c.width, c.height, c.buffer_width, [](int, int) { return 0xFFFFu; }, c.level);
    capture([this](const sim::TraceEntry& call) { dirty_new_block(call); });
    // The slots are asked in turn, up to the first one that holds a frame.
    EXPECT_EQ(console_->trace().calls("get_frame_buffer").size(), static_cast<std::size_t>(c.level + 1));

    const Bytes file = shot();
    ASSERT_EQ(file.size(), c.file_size);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32_at(file, 2), c.file_size);
    EXPECT_EQ(u32_at(file, 6), 0u);  // reserved
    EXPECT_EQ(u32_at(file, 10), 54u);  // pixel data offset
    EXPECT_EQ(u32_at(file, 14), 40u);  // information header size
    EXPECT_EQ(u32_at(file, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(u32_at(file, 22), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(u16_at(file, 26), 1u);   // planes
    EXPECT_EQ(u16_at(file, 28), 24u);  // bits per pixel
    EXPECT_EQ(u32_at(file, 30), 0u);   // no compression
    EXPECT_EQ(u32_at(file, 34), c.image_size);
    EXPECT_EQ(u32_at(file, 38), 3780u);
    EXPECT_EQ(u32_at(file, 42), 3780u);
    EXPECT_EQ(u32_at(file, 46), 0u);
    EXPECT_EQ(u32_at(file, 50), 0u);
    ASSERT_EQ(stride_of(c.width), c.stride);
    // White everywhere, and zero in the bytes that round each row up to the stride.
    EXPECT_TRUE(same_bytes(Bytes(file.begin() + kHeaderBytes, file.end()), expected_pixels()));

    // Whole pieces of the file, each at an offset that is a multiple of the piece, then the rest.
    std::vector<std::uint32_t> expected_sizes(c.file_size / kPiece, kPiece);
    expected_sizes.push_back(c.file_size % kPiece);
    EXPECT_EQ(write_sizes(), expected_sizes);
    EXPECT_TRUE(same_bytes(frame(), original_));
}

// Without room for the frame's copy the file is the same, written as the
// header and then one row a call, through a row buffer whose bytes are not
// cleared either.
TEST_F(BmpWriterTest, WithoutTheFrameBlockOneRowACall) {
    constexpr int kWidth = 97;  // odd: every row ends in one zero byte
    constexpr int kHeight = 61;
    show(0, kWidth, kHeight, 128, varied);
    console_->faults().fail_call("sceKernelAllocPartitionMemory", 1, sim::err::kMemblockAllocFailed);
    capture([this](const sim::TraceEntry& call) { dirty_new_block(call); });

    const Bytes file = shot();
    ASSERT_EQ(file.size(), kHeaderBytes + stride_of(kWidth) * kHeight);
    EXPECT_TRUE(same_bytes(Bytes(file.begin() + kHeaderBytes, file.end()), expected_pixels()));
    std::vector<std::uint32_t> expected_sizes{kHeaderBytes};
    expected_sizes.insert(expected_sizes.end(), kHeight, static_cast<std::uint32_t>(stride_of(kWidth)));
    EXPECT_EQ(write_sizes(), expected_sizes);
    EXPECT_TRUE(same_bytes(frame(), original_));
}

INSTANTIATE_TEST_SUITE_P(Displays, BmpSizeTest,
                         testing::Values(SizeCase{480, 272, 512, 1440, 391'680, 391'734},
                                         SizeCase{720, 480, 768, 2160, 1'036'800, 1'036'854},
                                         SizeCase{481, 272, 512, 1444, 392'768, 392'822},
                                         SizeCase{482, 2, 512, 1448, 2'896, 2'950, 1},
                                         SizeCase{483, 2, 512, 1452, 2'904, 2'958, 3}),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param.width) + "x" + std::to_string(param_info.param.height);
                         });

// ---------------------------------------------------------------- colours and inversion

struct FormatCase {
    int format;
    std::uint32_t word;
    Bgr in_file;
    std::uint32_t on_screen;  // while the file is being written
};

constexpr FormatCase kFormatCases[] = {
    {0, 0xFFFF, {248, 252, 248}, 0x0000},  // white
    {0, 0x001F, {0, 0, 248}, 0xFFE0},      // red
    {0, 0x07E0, {0, 252, 0}, 0xF81F},      // green
    {0, 0xF800, {248, 0, 0}, 0x07FF},      // blue
    {1, 0x7FFF, {248, 248, 248}, 0x0000},  // white without alpha
    {1, 0x801F, {0, 0, 248}, 0xFFE0},      // alpha and red
    {1, 0x03E0, {0, 248, 0}, 0x7C1F},      // green
    {1, 0xFC00, {248, 0, 0}, 0x83FF},      // alpha and blue
    {2, 0xF123, {0x10, 0x20, 0x30}, 0xFEDC},
    {2, 0x0FFF, {240, 240, 240}, 0x0000},
    {3, 0xFF112233, {0x11, 0x22, 0x33}, 0xFFEEDDCC},
    {3, 0x00FFFFFF, {255, 255, 255}, 0x00000000},
    {3, 0x80000000, {0, 0, 0}, 0x80FFFFFF},
    {5, 0x1234, {0, 0, 0}, 0x1234},  // unknown format: black, screen untouched
};

// One console for the whole table: each case is a capture of its own.
TEST_F(BmpWriterTest, FileColourAndScreenDuringTheWritePerFormat) {
    constexpr int kWidth = 6;
    constexpr int kHeight = 3;
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " pixel 0x" << std::hex << c.word);
        show(c.format, kWidth, kHeight, 8, [&c](int, int) { return c.word; });
        std::optional<Bytes> during;
        capture([&](const sim::TraceEntry& call) {
            if (call.service == sim::Service::sceIoClose) {
                during = frame();
            }
        });

        const Bytes file = shot();
        ASSERT_EQ(file.size(), kHeaderBytes + stride_of(kWidth) * kHeight);
        for (int row = 0; row < kHeight; ++row) {
            for (int x = 0; x < kWidth; ++x) {
                EXPECT_EQ(file_pixel(file, kWidth, x, row), c.in_file) << "x " << x << " row " << row;
            }
        }
        ASSERT_TRUE(during);
        EXPECT_EQ(word(*during, 0, 0), c.on_screen);
        EXPECT_EQ(word(*during, kWidth - 1, kHeight - 1), c.on_screen);
        EXPECT_EQ(word(*during, kWidth, 0), c.word) << "beyond the width";
        EXPECT_TRUE(same_bytes(frame(), original_));
    }
}

// ---------------------------------------------------------------- row order and the screen

TEST_F(BmpWriterTest, BottomRowFirstAndNothingBeyondTheWidth) {
    show(3, 480, 272, 512, varied);
    std::optional<Bytes> during;
    capture([&](const sim::TraceEntry& call) {
        if (call.service == sim::Service::sceIoClose) {
            during = frame();
        }
    });

    const Bytes file = shot();
    EXPECT_EQ(file_pixel(file, 480, 0, 0), expected_colour(3, varied(0, 271)));
    EXPECT_EQ(file_pixel(file, 480, 479, 271), expected_colour(3, varied(479, 0)));
    EXPECT_TRUE(same_bytes(Bytes(file.begin() + kHeaderBytes, file.end()), expected_pixels()));
    // inverted() leaves columns 480 to 511 as shown: they must never change.
    ASSERT_TRUE(during);
    EXPECT_TRUE(same_bytes(*during, inverted()));
    EXPECT_TRUE(same_bytes(frame(), original_));
}

// A piece goes to the card once the row that reaches its end is converted,
// and every row is inverted as it is converted.
TEST_F(BmpWriterTest, InvertedBandGrowsUpwardsAsThePiecesAreWritten) {
    show(1, 480, 272, 512, varied);
    const Bytes all_inverted = inverted();
    std::vector<int> seen;  // inverted rows at each write, then at the close and at the frame block's release
    capture([&](const sim::TraceEntry& call) {
        if (call.service == sim::Service::sceIoWrite || call.service == sim::Service::sceKernelFreePartitionMemory ||
            call.service == sim::Service::sceIoClose) {
            seen.push_back(inverted_rows_from_bottom(all_inverted));
        }
    });

    constexpr std::uint32_t kStride = 1440;
    constexpr auto kFile = static_cast<std::uint32_t>(kHeaderBytes + kStride * 272);
    std::vector<int> expected;
    for (std::uint32_t end = kPiece; end < kFile; end += kPiece) {
        expected.push_back(static_cast<int>((end - kHeaderBytes + kStride - 1) / kStride));
    }
    expected.push_back(272);  // the rest
    // Whole at the close; the frame's copy is given back once the screen is restored from it.
    expected.insert(expected.end(), {272, 0});
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(same_bytes(frame(), original_));
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    std::function<void(sim::Console&)> arrange;
    std::size_t frame_queries;   // get_frame_buffer calls
    std::size_t writes;          // sceIoWrite calls
    bool inverted_meanwhile;     // the screen was inverted before coming back
    bool card_stays_in;          // false: the card is gone, nothing can be removed from it
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class BmpFailureTest : public BmpWriterTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(BmpFailureTest, ScreenComesBackAndNothingIsLeft) {
    const FailureCase& c = GetParam();
    show(0, 480, 272, 512, varied);
    c.arrange(*console_);
    bool touched = false;
    capture([&](const sim::TraceEntry&) { touched = touched || frame() != original_; });

    const sim::Trace& trace = console_->trace();
    EXPECT_EQ(trace.calls("get_frame_buffer").size(), c.frame_queries);
    EXPECT_EQ(trace.calls("sceIoWrite").size(), c.writes);
    EXPECT_EQ(touched, c.inverted_meanwhile);
    EXPECT_TRUE(same_bytes(frame(), original_));
    const auto& blocks = console_->memory().blocks();
    EXPECT_TRUE(std::none_of(blocks.begin(), blocks.end(),
                             [](const auto& b) { return b.second.name == "block" || b.second.name == "frame"; }));
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);
    if (c.card_stays_in) {
        EXPECT_FALSE(std::filesystem::exists(card_path(kShotFile)));
    } else {
        // The writer tries to remove the file, but the card is out: it keeps
        // the incomplete file it holds from before it was pulled.
        const auto removes = trace.calls("sceIoRemove");
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0].path, "ms0:/shot.bmp");
        EXPECT_EQ(removes[0].result, console_->settings().memstick.no_medium_error);
        EXPECT_LT(std::filesystem::file_size(card_path(kShotFile)), 391'734u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BmpFailureTest,
    testing::Values(
        FailureCase{"OpenFails", [](sim::Console& c) { c.faults().fail_call("sceIoOpen", 1, sim::err::kNoDevice); },
                    1, 0, false, true},
        FailureCase{"NoFrameBufferAtAnyLevel",
                    [](sim::Console& c) {
                        for (int level = 0; level < 4; ++level) {
                            c.display().set_frame_buffer(level, sim::FrameBufferSlot{});
                        }
                    },
                    4, 0, false, true},
        // Neither the frame's copy nor, without it, a row buffer of its own.
        FailureCase{"RowBufferNotAllocated",
                    [](sim::Console& c) {
                        c.faults().fail_call("sceKernelAllocPartitionMemory", 1, sim::err::kMemblockAllocFailed, true);
                    },
                    1, 1, false, true},
        // Driver answers that make no sense: nothing is copied, inverted or kept.
        FailureCase{"WidthNegative", [](sim::Console& c) { c.display().set_mode(0, -1, 272); }, 1, 0, false, true},
        FailureCase{"WidthZero", [](sim::Console& c) { c.display().set_mode(0, 0, 272); }, 1, 0, false, true},
        FailureCase{"WidthWhoseRowSizeOverflows",
                    [](sim::Console& c) { c.display().set_mode(0, 1'431'655'766, 272); }, 1, 0, false, true},
        FailureCase{"WidthBeyond4096", [](sim::Console& c) { c.display().set_mode(0, 4097, 1); }, 1, 0, false, true},
        FailureCase{"HeightZero", [](sim::Console& c) { c.display().set_mode(0, 480, 0); }, 1, 0, false, true},
        FailureCase{"HeightBeyond4096", [](sim::Console& c) { c.display().set_mode(0, 480, 4097); }, 1, 0, false,
                    true},
        FailureCase{"BufferNarrowerThanTheWidth",
                    [](sim::Console& c) {
                        c.display().set_frame_buffer(0, sim::FrameBufferSlot{sim::kVramBase, 448, 0});
                    },
                    1, 0, false, true},
        // Every piece is still handed to the card; the file is removed at the end.
        FailureCase{"CardFillsUp", [](sim::Console& c) { c.faults().fill_card_after(200'000); }, 1, 12, true,
                    true},
        FailureCase{"CardPulled", [](sim::Console& c) { c.faults().pull_card_at_write(6); }, 1, 12, true, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------- an independent decoder

class BmpDecodeTest : public BmpWriterTest, public testing::WithParamInterface<int> {};

TEST_P(BmpDecodeTest, ImageMagickReadsEveryPixel) {
    constexpr int kWidth = 97;  // odd: every row ends in one zero byte
    constexpr int kHeight = 61;
    const int format = GetParam();
    show(format, kWidth, kHeight, 128, varied);
    capture();

    const auto raw = card_path("decoded.rgb");
    const std::string command =
        "/usr/bin/convert '" + card_path(kShotFile).string() + "' -depth 8 'rgb:" + raw.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes rgb = read_file(raw);
    ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {  // top row first
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t at = 3 * static_cast<std::size_t>(y * kWidth + x);
            const Bgr decoded{rgb[at + 2], rgb[at + 1], rgb[at]};
            const Bgr expected = expected_colour(format, word(original_, x, y));
            if (decoded != expected && ++wrong <= 3) {
                ADD_FAILURE() << "(" << x << ", " << y << "): " << decoded << " instead of " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpDecodeTest, testing::Values(3, 0),
                         [](const auto& param_info) { return "Format" + std::to_string(param_info.param); });

}  // namespace
}  // namespace zelk::test
