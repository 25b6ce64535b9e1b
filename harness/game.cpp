// Internal design: the picture is a wide colour strip seen through a window
// that moves along it by a few pixels per row and per frame, with a box that
// shows the frame number in a 3x5 digit font, scaled up. The strip is
// converted to the pixel format once, so drawing a row is one copy plus the
// few box pixels; Game::pixel computes the same words from scratch and is the
// reference the tests compare against.
#include "harness/game.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "contract/bmp_layout.h"
#include "kernel/kernel.h"

namespace harness {

namespace {

// The strip's length in pixels. The window moves by kFrameStep per frame, so a
// frame's picture comes back only after kStripLength frames (about 17 s).
constexpr int kStripLength = 1024;
constexpr int kRowStep = 3;
constexpr int kFrameStep = 7;

// Rows of the digits 0-9, three bits each, the leftmost column in the high bit.
constexpr std::array<std::array<std::uint8_t, 5>, 10> kFont{{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kDigitColour{255, 255, 255};
constexpr Rgb kBoxColour{0, 0, 0};

int bytes_per_pixel(int format) { return format == 3 ? 4 : 2; }

void check_format(int format) {
    if (format < 0 || format > 3) {
        throw std::invalid_argument("pixel format must be 0 to 3");
    }
}

// Each channel keeps its top bits; alpha, where the format has it, is opaque.
std::uint32_t encode(Rgb c, int format) {
    const std::uint32_t r = c.r;
    const std::uint32_t g = c.g;
    const std::uint32_t b = c.b;
    switch (format) {
    case 0: return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
    case 1: return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | 0x8000u;
    case 2: return (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | 0xF000u;
    default: return r | g << 8 | b << 16 | 0xFF00'0000u;
    }
}

// What a 24-bit file holds for a pixel word: each channel widened by a shift.
Rgb decode(std::uint32_t p, int format) {
    const auto byte = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
    switch (format) {
    case 0: return {byte((p & 0x1F) << 3), byte(((p >> 5) & 0x3F) << 2), byte(((p >> 11) & 0x1F) << 3)};
    case 1: return {byte((p & 0x1F) << 3), byte(((p >> 5) & 0x1F) << 3), byte(((p >> 10) & 0x1F) << 3)};
    case 2: return {byte((p & 0x0F) << 4), byte(((p >> 4) & 0x0F) << 4), byte(((p >> 8) & 0x0F) << 4)};
    default: return {byte(p), byte(p >> 8), byte(p >> 16)};
    }
}

// The strip: red a fast sawtooth, green a ramp over the whole strip, blue a
// falling sawtooth of half its length. No stretch of it repeats a few pixels
// further on, so every row differs from the same row one frame earlier.
Rgb strip_colour(int i) {
    const auto u = static_cast<std::uint32_t>(i);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 2),
            static_cast<std::uint8_t>(255 - ((u >> 1) & 0xFF))};
}

int strip_offset(int y, std::uint64_t frame) {
    const auto step = static_cast<std::uint64_t>(kRowStep) * static_cast<std::uint64_t>(y) +
                      static_cast<std::uint64_t>(kFrameStep) * (frame % kStripLength);
    return static_cast<int>(step % kStripLength);
}

// The box with the frame number: its place and size on a screen.
struct NumberBox {
    int scale;
    int left, top, right, bottom;  // right and bottom exclusive
    std::array<int, 20> digits{};
    int count = 0;

    NumberBox(const GameSettings& settings, std::uint64_t frame) : scale(std::max(1, settings.height / 20)) {
        std::array<int, 20> reversed{};
        do {
            reversed[static_cast<std::size_t>(count++)] = static_cast<int>(frame % 10);
            frame /= 10;
        } while (frame != 0);
        for (int k = 0; k < count; ++k) {
            digits[static_cast<std::size_t>(k)] = reversed[static_cast<std::size_t>(count - 1 - k)];
        }
        left = scale;
        top = scale;
        // Half of every row stays background, so every row changes each frame.
        right = std::min(left + (4 * count + 1) * scale, settings.width / 2);
        bottom = std::min(top + 7 * scale, settings.height);
    }

    bool covers(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool covers_row(int y) const { return y >= top && y < bottom && left < right; }

    // Whether the pixel at (x, y), inside the box, belongs to a digit.
    bool lit(int x, int y) const {
        const int u = (x - left) / scale - 1;
        const int v = (y - top) / scale - 1;
        if (u < 0 || v < 0 || v > 4 || u % 4 == 3 || u / 4 >= count) {
            return false;
        }
        const auto& glyph = kFont[static_cast<std::size_t>(digits[static_cast<std::size_t>(u / 4)])];
        return ((glyph[static_cast<std::size_t>(v)] >> (2 - u % 4)) & 1) != 0;
    }
};

void store(std::uint8_t* at, std::uint32_t word, int bytes) {
    for (int b = 0; b < bytes; ++b) {
        at[b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
}

void check_fits(sim::Console& console, std::uint32_t offset, std::uint64_t bytes) {
    if (offset + bytes > console.memory().vram_bytes()) {
        throw std::invalid_argument("the frame buffer does not fit video memory");
    }
}

}  // namespace

struct Game::State {
    GameSettings settings;
    int bytes = 0;
    std::uint8_t* frame = nullptr;    // the shown frame buffer, in the console's video memory
    std::vector<std::uint8_t> strip;  // kStripLength + width pixel words, in the game's format
    std::uint32_t digit_word = 0;
    std::uint32_t box_word = 0;
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> ticks{0};
    std::atomic<std::uint64_t> card_calls{0};
    // The picture as the game last drew it, and the times the render thread
    // found its frame buffer changed by someone else before drawing the next.
    std::vector<std::uint8_t> drawn;
    std::atomic<std::uint64_t> overwritten{0};
    std::atomic<sim::Micros> first_overwritten_at{0};

    std::size_t row_bytes() const { return static_cast<std::size_t>(settings.width * bytes); }
    std::uint8_t* row_at(int y) const {
        return frame + static_cast<std::size_t>(y) * static_cast<std::size_t>(settings.buffer_width * bytes);
    }

    // Keeps the picture just drawn.
    void remember() {
        for (int y = 0; y < settings.height; ++y) {
            std::memcpy(drawn.data() + static_cast<std::size_t>(y) * row_bytes(), row_at(y), row_bytes());
        }
    }

    // Whether the frame buffer still holds the picture last drawn.
    bool as_drawn() const {
        for (int y = 0; y < settings.height; ++y) {
            if (std::memcmp(drawn.data() + static_cast<std::size_t>(y) * row_bytes(), row_at(y), row_bytes()) != 0) {
                return false;
            }
        }
        return true;
    }

    void draw(std::uint64_t n) {
        const NumberBox box(settings, n);
        const auto row_bytes = static_cast<std::size_t>(settings.width * bytes);
        for (int y = 0; y < settings.height; ++y) {
            std::uint8_t* row = frame + static_cast<std::size_t>(y) * static_cast<std::size_t>(settings.buffer_width * bytes);
            std::memcpy(row, strip.data() + static_cast<std::size_t>(strip_offset(y, n) * bytes), row_bytes);
            if (!box.covers_row(y)) {
                continue;
            }
            for (int x = box.left; x < box.right; ++x) {
                store(row + x * bytes, box.lit(x, y) ? digit_word : box_word, bytes);
            }
        }
    }
};

namespace {

// The byte at `offset` of the game's image: any pattern that is not all one value.
std::uint8_t image_byte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset * 7 + (offset >> 9)); }

// Puts the game's folder and image on the card, from the host side as if it
// had been copied there, unless the card has them. Tools that run a game
// remove kGameFolder afterwards if it was not there before.
void prepare_card(sim::Console& console, const GameSettings& settings) {
    const std::filesystem::path root = console.memstick().root();
    auto folder = console.memstick().host_path(kGameFolder);
    if (!folder) {
        folder = root / std::string(kGameFolder).substr(5);
        std::filesystem::create_directory(*folder);
    }
    if (settings.card != GameCard::Stream || console.memstick().host_path(kGameImageFile)) {
        return;
    }
    std::vector<char> bytes(settings.image_bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(image_byte(i));
    }
    std::ofstream image(root / std::string(kGameImageFile).substr(5), std::ios::binary);
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!image) {
        throw std::runtime_error("cannot put the game's image on the card");
    }
}

}  // namespace

Game::Game(sim::Console& console, GameSettings settings) : settings_(settings), state_(std::make_shared<State>()) {
    check_format(settings.pixel_format);
    if (settings.width <= 0 || settings.height <= 0 || settings.buffer_width < settings.width) {
        throw std::invalid_argument("the game needs a positive size and a buffer width of at least its width");
    }
    State& state = *state_;
    state.settings = settings;
    state.bytes = bytes_per_pixel(settings.pixel_format);
    const std::uint64_t frame_bytes = std::uint64_t{static_cast<std::uint32_t>(settings.buffer_width)} *
                                      static_cast<std::uint32_t>(settings.height) *
                                      static_cast<std::uint32_t>(state.bytes);
    check_fits(console, settings.vram_offset, frame_bytes);
    const std::uint32_t top = sim::kVramBase + settings.vram_offset;
    state.frame = console.memory().host(top, static_cast<std::uint32_t>(frame_bytes));

    state.strip.resize(static_cast<std::size_t>((kStripLength + settings.width) * state.bytes));
    for (int i = 0; i < kStripLength + settings.width; ++i) {
        store(state.strip.data() + i * state.bytes, encode(strip_colour(i % kStripLength), settings.pixel_format),
              state.bytes);
    }
    state.digit_word = encode(kDigitColour, settings.pixel_format);
    state.box_word = encode(kBoxColour, settings.pixel_format);
    state.draw(0);
    state.drawn.resize(state.row_bytes() * static_cast<std::size_t>(settings.height));
    state.remember();
    if (settings.card != GameCard::None) {
        prepare_card(console, settings);
    }

    console.display().set_mode(console.display().settings().mode, settings.width, settings.height);
    if (!console.display().set_frame_buffer(settings.level, sim::FrameBufferSlot{top, settings.buffer_width,
                                                                            settings.pixel_format})) {
        throw std::invalid_argument("the display has no frame-buffer level " + std::to_string(settings.level));
    }

    render_thread_ = console.spawn("GameRender", settings.render_priority, [&console, state = state_] {
        for (std::uint64_t n = 1;; ++n) {
            console.display_wait_vblank_start();
            if (!state->as_drawn() && state->overwritten.fetch_add(1, std::memory_order_relaxed) == 0) {
                state->first_overwritten_at.store(console.now(), std::memory_order_relaxed);
            }
            state->draw(n);
            state->remember();
            state->frames.store(n, std::memory_order_relaxed);
        }
        return 0;
    });
    logic_thread_ = console.spawn("GameLogic", settings.logic_priority, [&console, state = state_] {
        for (;;) {
            console.delay_thread(state->settings.logic_period_us);
            state->ticks.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    });
    // The game's other threads (console.settings().game.threads counts the
    // logic thread among them): each wakes on a timer of its own, as a
    // game's sound, network and loader threads do.
    for (int i = 1; i < console.settings().game.threads; ++i) {
        const auto period = static_cast<std::uint32_t>(kHelperPeriodUs + 1'000 * (i % 10));
        helper_threads_.push_back(console.spawn("GameHelper" + std::to_string(i),
                                                settings.logic_priority + 1 + i % 16,
                                                [&console, period] {
                                                    for (;;) {
                                                        console.delay_thread(period);
                                                    }
                                                    return 0;
                                                },
                                                kHelperStackBytes));
    }
    if (settings.card == GameCard::Stream) {
        card_thread_ = console.spawn("GameStream", settings.card_priority,
                                     [&console, state = state_] { return stream_image(console, *state); });
    } else if (settings.card == GameCard::Save) {
        card_thread_ = console.spawn("GameSave", settings.card_priority,
                                     [&console, state = state_] { return save_often(console, *state); });
    }
}

int Game::stream_image(sim::Console& console, State& state) {
    std::vector<std::uint8_t> chunk(state.settings.stream_chunk_bytes);
    const auto counted = [&state](int result) {
        state.card_calls.fetch_add(1, std::memory_order_relaxed);
        return result;
    };
    // Start to end and over again. A failing open (a pulled card) is tried
    // again a frame later, as a game would; a failing read starts over.
    for (;;) {
        const int fd = counted(console.io_open(kGameImageFile, psp::kIoRdOnly, 0));
        if (fd < 0) {
            console.delay_thread(16'667);
            continue;
        }
        while (counted(console.io_read(fd, chunk.data(), static_cast<std::uint32_t>(chunk.size()))) > 0) {
        }
        counted(console.io_close(fd));
    }
}

int Game::save_often(sim::Console& console, State& state) {
    const GameSettings& game = state.settings;
    std::vector<std::uint8_t> chunk(game.save_chunk_bytes);
    const auto counted = [&state](int result) {
        state.card_calls.fetch_add(1, std::memory_order_relaxed);
        return result;
    };
    // Each save fills the file with its own number, so a test can tell saves apart.
    for (std::uint8_t save = 1;; ++save) {
        console.delay_thread(game.save_period_us);
        std::ranges::fill(chunk, save);
        const int fd =
            counted(console.io_open(kGameSaveFile, psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc, 0777));
        if (fd < 0) {
            continue;
        }
        for (std::uint32_t written = 0; written < game.save_bytes; written += game.save_chunk_bytes) {
            if (counted(console.io_write(fd, chunk.data(), static_cast<std::uint32_t>(chunk.size()))) < 0) {
                break;
            }
        }
        counted(console.io_close(fd));
    }
}

std::uint64_t Game::frames_drawn() const { return state_->frames.load(std::memory_order_relaxed); }

std::uint64_t Game::card_calls() const { return state_->card_calls.load(std::memory_order_relaxed); }

std::uint64_t Game::frames_overwritten() const { return state_->overwritten.load(std::memory_order_relaxed); }

sim::Micros Game::first_overwritten_at() const { return state_->first_overwritten_at.load(std::memory_order_relaxed); }

std::uint64_t Game::logic_ticks() const { return state_->ticks.load(std::memory_order_relaxed); }

std::uint32_t Game::pixel(const GameSettings& settings, int x, int y, std::uint64_t frame) {
    check_format(settings.pixel_format);
    const NumberBox box(settings, frame);
    if (box.covers(x, y)) {
        return encode(box.lit(x, y) ? kDigitColour : kBoxColour, settings.pixel_format);
    }
    return encode(strip_colour((x + strip_offset(y, frame)) % kStripLength), settings.pixel_format);
}

std::vector<std::uint8_t> Game::bmp_row(const GameSettings& settings, int y, std::uint64_t frame) {
    std::vector<std::uint8_t> row(zelk_bmp::row_bytes(static_cast<std::uint32_t>(settings.width)));
    for (int x = 0; x < settings.width; ++x) {
        const Rgb c = decode(pixel(settings, x, y, frame), settings.pixel_format);
        row[static_cast<std::size_t>(3 * x + 0)] = c.b;
        row[static_cast<std::size_t>(3 * x + 1)] = c.g;
        row[static_cast<std::size_t>(3 * x + 2)] = c.r;
    }
    return row;
}

std::vector<std::uint8_t> Game::bmp_rows(const GameSettings& settings, std::uint64_t frame) {
    std::vector<std::uint8_t> rows;
    for (int y = settings.height - 1; y >= 0; --y) {
        const std::vector<std::uint8_t> row = bmp_row(settings, y, frame);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

void show_still(sim::Console& console, const RgbImage& image, int pixel_format, int buffer_width) {
    check_format(pixel_format);
    if (image.width <= 0 || image.height <= 0 || buffer_width < image.width ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw std::invalid_argument("the still picture's size does not match its pixels or the buffer width");
    }
    const int bytes = bytes_per_pixel(pixel_format);
    const std::uint64_t frame_bytes = std::uint64_t{static_cast<std::uint32_t>(buffer_width)} *
                                      static_cast<std::uint32_t>(image.height) * static_cast<std::uint32_t>(bytes);
    check_fits(console, 0, frame_bytes);
    std::uint8_t* frame = console.memory().host(sim::kVramBase, static_cast<std::uint32_t>(frame_bytes));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* c = image.rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                                         static_cast<std::size_t>(x)) * 3;
            store(frame + (static_cast<std::size_t>(y) * static_cast<std::size_t>(buffer_width) + static_cast<std::size_t>(x)) *
                              static_cast<std::size_t>(bytes),
                  encode(Rgb{c[0], c[1], c[2]}, pixel_format), bytes);
        }
    }
    console.display().set_mode(console.display().settings().mode, image.width, image.height);
    console.display().set_frame_buffer(0, sim::FrameBufferSlot{sim::kVramBase, buffer_width, pixel_format});
}

}  // namespace harness
