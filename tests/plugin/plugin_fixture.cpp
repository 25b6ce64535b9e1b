#include "tests/plugin/plugin_fixture.h"

#include <algorithm>

#include "contract/plugin_facts.h"

namespace zelk::test {

namespace {

constexpr std::size_t kHeaderBytes = 54;

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

std::size_t stride_of(int width) { return static_cast<std::size_t>((width * 3 + 3) & ~3); }

Shot read_shot(const std::filesystem::path& path) {
    Shot shot{path, read_file(path)};
    const auto& b = shot.bytes;
    if (b.size() < kHeaderBytes || b[0] != 'B' || b[1] != 'M') {
        return shot;
    }
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        return shot;
    }
    const std::size_t image = stride_of(width) * static_cast<std::size_t>(height);
    shot.width = width;
    shot.height = height;
    shot.complete = le32(b, 2) == image + kHeaderBytes && le32(b, 10) == kHeaderBytes && le32(b, 14) == 40 &&
                    le16(b, 26) == 1 && le16(b, 28) == 24 && le32(b, 30) == 0 && le32(b, 34) == image &&
                    b.size() == image + kHeaderBytes;
    return shot;
}

}  // namespace

std::vector<std::uint8_t> config_file(std::uint32_t mask, std::string_view folder) {
    // Sized once and filled in place: GCC 12 at -O3 misreads a vector grown
    // by push_back and insert as written past its end (-Wstringop-overflow).
    std::vector<std::uint8_t> bytes(4 + folder.size() + 1, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(mask >> (8 * i));
    }
    std::ranges::copy(folder, bytes.begin() + 4);
    return bytes;
}

std::vector<std::uint8_t> Shot::rows() const {
    if (bytes.size() <= kHeaderBytes) {
        return {};
    }
    return {bytes.begin() + kHeaderBytes, bytes.end()};
}

std::vector<Shot> shots_on(const std::filesystem::path& card) {
    std::vector<Shot> shots;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card)) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with("frmbuf")) {
            shots.push_back(read_shot(entry.path()));
        }
    }
    std::ranges::sort(shots, {}, &Shot::path);
    return shots;
}

std::string folder_of(const Shot& shot, const std::filesystem::path& card) {
    const std::string folder = shot.path.parent_path().lexically_relative(card).generic_string();
    return folder == "." ? std::string() : folder;
}

std::set<std::uint64_t> frames_with_row(const harness::GameSettings& game, const Shot& shot, int y,
                                        std::uint64_t first, std::uint64_t last) {
    std::set<std::uint64_t> frames;
    const std::size_t stride = stride_of(game.width);
    const std::size_t at = kHeaderBytes + stride * static_cast<std::size_t>(game.height - 1 - y);
    if (shot.width != game.width || shot.height != game.height || shot.bytes.size() < at + stride) {
        return frames;
    }
    const auto begin = shot.bytes.begin() + static_cast<std::ptrdiff_t>(at);
    for (std::uint64_t n = first; n <= last; ++n) {
        const std::vector<std::uint8_t> row = harness::Game::bmp_row(game, y, n);
        if (std::equal(row.begin(), row.end(), begin)) {
            frames.insert(n);
        }
    }
    return frames;
}

std::vector<std::uint32_t> screen_words(sim::Console& console, const harness::GameSettings& game) {
    const sim::FrameBufferSlot slot = console.display().frame_buffer(game.level);
    const int bytes = slot.pixel_format == 3 ? 4 : 2;
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(game.width * game.height));
    for (int y = 0; y < game.height; ++y) {
        const std::uint8_t* row = console.memory().host(
            slot.top + static_cast<std::uint32_t>(y * slot.buffer_width * bytes), static_cast<std::uint32_t>(game.width * bytes));
        for (int x = 0; x < game.width; ++x) {
            std::uint32_t value = 0;
            for (int b = 0; b < bytes; ++b) {
                value |= static_cast<std::uint32_t>(row[x * bytes + b]) << (8 * b);
            }
            words.push_back(value);
        }
    }
    return words;
}

std::vector<std::uint32_t> frame_words(const harness::GameSettings& game, std::uint64_t frame) {
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(game.width * game.height));
    for (int y = 0; y < game.height; ++y) {
        for (int x = 0; x < game.width; ++x) {
            words.push_back(harness::Game::pixel(game, x, y, frame));
        }
    }
    return words;
}

sim::Console& PluginTest::boot_card(const std::vector<std::uint8_t>& config,
                                    const std::function<void(sim::ConsoleSettings&)>& adjust) {
    game_.reset();
    switch_console_off();
    for (const auto& entry : std::filesystem::directory_iterator(card_.path())) {
        std::filesystem::remove_all(entry.path());
    }
    if (!config.empty()) {
        write_file(card_path("seplugins/config.key"), config);
    }
    sim::ConsoleSettings settings = default_settings();
    if (adjust) {
        adjust(settings);
    }
    return boot(settings);
}

void PluginTest::start_plugin() {
    modules().load(module_file(build_));
    console_->run_for(1'000);
}

harness::Game& PluginTest::start_game(const harness::GameSettings& settings) {
    game_ = std::make_unique<harness::Game>(*console_, settings);
    return *game_;
}

namespace {

std::uint32_t still_pixel(int x, int y) {
    return 0xFF00'0000u | static_cast<std::uint32_t>((y * 7) & 0xFF) << 16 |
           static_cast<std::uint32_t>((x * 5) & 0xFF) << 8 | static_cast<std::uint32_t>((x + y) & 0xFF);
}

}  // namespace

void PluginTest::show_still_picture(int width, int height) {
    show_picture(3, width, height, width, still_pixel);
}

std::vector<std::uint8_t> PluginTest::still_rows(int width, int height) {
    const std::size_t stride = stride_of(width);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = still_pixel(x, y);
            row[3 * x + 0] = static_cast<std::uint8_t>(p >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(p);
        }
    }
    return rows;
}

namespace {

std::optional<std::int32_t> thread_named(sim::Console& console, std::string_view name) {
    for (const auto& thread : console.scheduler().threads()) {
        if (thread.name == name) {
            return thread.id;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> PluginTest::worker() const { return thread_named(*console_, zelk_plugin::kWorkerThreadName); }

std::optional<std::int32_t> PluginTest::writer() const { return thread_named(*console_, zelk_plugin::kWriterThreadName); }

std::vector<sim::TraceEntry> PluginTest::worker_calls(std::string_view service) const {
    const auto id = worker();
    const sim::Service wanted = sim::service_named(service);
    std::vector<sim::TraceEntry> calls;
    for (const auto& entry : console_->trace().entries()) {
        if (id && entry.thread == *id && entry.service == wanted) {
            calls.push_back(entry);
        }
    }
    return calls;
}

}  // namespace zelk::test
