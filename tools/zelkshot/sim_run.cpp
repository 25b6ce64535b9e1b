/*
 * Runs a plugin module on the simulated console and reports the screenshots it took. run_sim
 * checks the options and the memory stick folder, reads an optional PNG still, and takes the
 * trigger combination from the card's config file. It then picks the holds and the end time, loads
 * the plugin and runs its start routine. It puts up a still picture or a game, schedules the holds
 * and runs to the end. Once the module stops, find_captures walks the console's trace for files
 * created for writing, and host_file gives each one its size on the host.
 */
#include "tools/zelkshot/sim_run.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <sstream>

#include "sim/console.h"
#include "sim/game.h"
#include "tools/zelkshot/buttons.h"
#include "tools/zelkshot/card_files.h"
#include "tools/zelkshot/config_file.h"
#include "tools/zelkshot/png_image.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// The upper bound for any hold time and for --seconds.
constexpr double kMaxSeconds = 3600;
constexpr int kMaxSide = 4096;
constexpr sim::Micros kRunOnAfterLastHold = 2'000'000;
// The virtual time the plugin's start routine gets to return.
constexpr sim::Micros kStartLimit = 10'000'000;
// Compared with the whole flags word of an open, so an open with any other flag set is not a
// capture.
constexpr std::uint32_t kCreateForWriting = 0x602;

// Non-negative decimal seconds, at most an hour, as microseconds.
std::optional<sim::Micros> parse_seconds(std::string_view text) {
    // The whole text must parse as one number and be finite and within range, so "1.5s" and "-0"
    // with trailing text fail. The result is rounded to the nearest microsecond, so "1.5" gives
    // 1,500,000.
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc{} || at != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kMaxSeconds) {
        return std::nullopt;
    }
    return static_cast<sim::Micros>(std::llround(seconds * 1e6));
}

// A whole-string decimal integer from 1 to kMaxSide.
std::optional<int> parse_side(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || at != end || value < 1 || value > kMaxSide) {
        return std::nullopt;
    }
    return value;
}

// Widths up to 512 get 512, and wider ones are rounded up to a multiple of 64. For example, 480
// gives 512 and 600 gives 640.
int default_buffer_width(int width) { return width <= 512 ? 512 : (width + 63) / 64 * 64; }

// Format 3 takes four bytes a pixel, formats 0 to 2 take two.
int bytes_per_pixel(int format) { return format == 3 ? 4 : 2; }

// When kHoldButton is among the buttons held, only those in kHoldVisibleButtons count.
std::uint32_t kernel_view(std::uint32_t buttons) {
    return (buttons & kHoldButton) != 0 ? (buttons & kHoldVisibleButtons) : buttons;
}

// Microseconds as seconds with three decimals: 1,602,000 gives "1.602".
std::string seconds_text(sim::Micros time) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(time) / 1e6;
    return text.str();
}

// The path and flags of an sceIoOpen record: "\"ms0:/a.bmp\", 0x602, 0777".
std::optional<std::pair<std::string, std::string>> open_arguments(const std::string& args) {
    // Searching from the end splits at the last quote before the flags. In "\"ms0:/a.bmp\", 0x602,
    // 0777" it finds index 11, so the path is characters 1 to 10 and the flags run from 14 up to
    // the comma at 19. With no comma after them, they run to the end.
    const auto end_of_path = args.rfind("\", 0x");
    if (args.empty() || args[0] != '"' || end_of_path == std::string::npos) {
        return std::nullopt;
    }
    const auto flags_begin = end_of_path + 3;
    const auto flags_end = args.find(',', flags_begin);
    return std::pair{args.substr(1, end_of_path - 1), args.substr(flags_begin, flags_end - flags_begin)};
}

// The holds given on the command line, or else a single demo hold of the card's own combination.
std::vector<Hold> holds_to_run(const SimOptions& options, std::uint32_t card_mask) {
    if (!options.holds.empty()) {
        return options.holds;
    }
    return {Hold{card_mask, kDemoHoldStart, kDefaultHoldDuration}};
}

// Only warns; the holds are run regardless.
void warn_about_holds(const std::vector<Hold>& holds, std::uint32_t card_mask, std::ostream& err) {
    for (const Hold& hold : holds) {
        const std::string what = "the hold of " + format_combo(hold.buttons) + " at " + seconds_text(hold.start) + " s";
        if (hold.start + hold.duration <= kPluginStartupDelay) {
            err << "zelkshot: warning: " << what
                << " is over before the plugin starts watching the buttons, 1 s after it is loaded\n";
        }
        // Every button of the card's combination must be among those the kernel sees held.
        if ((kernel_view(hold.buttons) & card_mask) != card_mask) {
            err << "zelkshot: warning: " << what << " does not trigger the card's combination "
                << format_combo(card_mask) << "\n";
        }
    }
}

// The combination on the card, as the plugin will read it, with warnings about it.
std::uint32_t card_mask(const fs::path& ms0, std::ostream& err) {
    const fs::path file = config_path(ms0);
    std::error_code error;
    if (!fs::exists(file, error)) {
        return kDefaultTriggerMask;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Decoded decoded = decode_config(bytes);
    for (const auto& warning : decoded.warnings) {
        err << "zelkshot: warning: " << file.string() << ": " << warning << "\n";
    }
    for (const auto& warning : settings_warnings(decoded.settings)) {
        err << "zelkshot: warning: " << file.string() << ": " << warning << "\n";
    }
    return decoded.settings.mask;
}

// The folder and its parents are created first, then it must be a folder the process may write to
// and search.
std::optional<std::string> check_folder(const fs::path& ms0) {
    std::error_code error;
    fs::create_directories(ms0, error);
    if (error) {
        return "cannot create the memory stick's folder " + ms0.string() + ": " + error.message();
    }
    if (!fs::is_directory(ms0, error)) {
        return "cannot use " + ms0.string() + " as the memory stick: it is not a folder";
    }
    if (::access(ms0.c_str(), W_OK | X_OK) != 0) {
        return "cannot write to the memory stick's folder " + ms0.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace

std::variant<Hold, std::string> parse_hold(std::string_view text) {
    const std::string usage = "\"" + std::string(text) + "\" is not COMBO@SECONDS[+DURATION], e.g. CIRCLE@1.5";
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) {
        return usage;
    }
    const auto combo = parse_combo(text.substr(0, at));
    if (const auto* error = std::get_if<ComboError>(&combo)) {
        return error->message;
    }
    Hold hold;
    hold.buttons = std::get<std::uint32_t>(combo);
    // A combination that parses to no buttons cannot be held.
    if (hold.buttons == 0) {
        return "no buttons to hold in \"" + std::string(text) + "\"";
    }
    const std::string_view times = text.substr(at + 1);
    const auto plus = times.find('+');
    const auto start = parse_seconds(times.substr(0, plus));
    const auto duration =
        plus == std::string_view::npos ? std::optional{kDefaultHoldDuration} : parse_seconds(times.substr(plus + 1));
    if (!start || !duration) {
        return usage + "; seconds are decimal, from 0 to 3600";
    }
    if (*duration == 0) {
        return "the hold \"" + std::string(text) + "\" lasts no time";
    }
    hold.start = *start;
    hold.duration = *duration;
    return hold;
}

// The text is split at the first 'x' or 'X', and both sides must be whole sides. "480x272" gives
// 480 by 272, while "480x" and "480x272x1" fail.
std::variant<DisplaySize, std::string> parse_size(std::string_view text) {
    const auto x = text.find_first_of("xX");
    const auto width = x == std::string_view::npos ? std::nullopt : parse_side(text.substr(0, x));
    const auto height = x == std::string_view::npos ? std::nullopt : parse_side(text.substr(x + 1));
    if (!width || !height) {
        return "\"" + std::string(text) + "\" is not a size WxH, e.g. 480x272, with sides from 1 to 4096";
    }
    return DisplaySize{*width, *height};
}

std::optional<std::string> check_options(const SimOptions& options) {
    const DisplaySize size = options.size.value_or(DisplaySize{});
    // The same defaults run_sim later applies, so the checks cover the frame that will actually be
    // used.
    const int buffer_width = options.buffer_width.value_or(default_buffer_width(size.width));
    if (options.pixel_format < 0 || options.pixel_format > 3) {
        return "the pixel format must be 0 to 3";
    }
    if (buffer_width < size.width) {
        return "the buffer width " + std::to_string(buffer_width) + " is less than the display's width " +
               std::to_string(size.width);
    }
    // Computed in 64 bits. For example, 512 × 272 × 4 = 557,056 bytes.
    const std::uint64_t frame_bytes = std::uint64_t{static_cast<std::uint32_t>(buffer_width)} *
                                      static_cast<std::uint32_t>(size.height) *
                                      static_cast<std::uint32_t>(bytes_per_pixel(options.pixel_format));
    if (frame_bytes > sim::MemorySettings{}.vram_bytes) {
        return "a frame buffer of " + std::to_string(buffer_width) + "x" + std::to_string(size.height) +
               " pixels in format " + std::to_string(options.pixel_format) + " does not fit the 2 MiB of video memory";
    }
    // Written as a negation so that a NaN fails too.
    if (options.seconds && !(*options.seconds > 0 && *options.seconds <= kMaxSeconds)) {
        return "the virtual seconds to run must be more than 0 and at most 3600";
    }
    return std::nullopt;
}

// The first suspend opens a freeze, and suspends after it are ignored until a resume. Every resume
// ends the freeze and sets the current capture's thawed_at, so the last resume before the next
// suspend wins.
std::vector<Capture> find_captures(const std::vector<sim::TraceEntry>& entries) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Capture> captures;
    bool frozen = false;             // a suspend has been seen and no resume since
    sim::Micros frozen_since = 0;    // the current freeze's first suspend
    std::size_t current = kNone;     // the capture inside the current freeze
    for (const auto& entry : entries) {
        if (entry.service == "sceKernelSuspendThread") {
            if (!frozen) {
                frozen = true;
                frozen_since = entry.time;
                current = kNone;
            }
        } else if (entry.service == "sceKernelResumeThread") {
            frozen = false;
            if (current != kNone) {
                captures[current].thawed_at = entry.time;
            }
        } else if (entry.service == "sceIoOpen" && entry.result >= 0) {
            const auto arguments = open_arguments(entry.args);
            if (!arguments || std::strtoul(arguments->second.c_str(), nullptr, 16) != kCreateForWriting) {
                continue;
            }
            // Outside a freeze, frozen_since and thawed_at both equal the creation time, so the
            // report shows 0.0 ms frozen.
            captures.push_back(Capture{entry.time, arguments->first, frozen ? frozen_since : entry.time, entry.time, 0});
            // When two files are created in one freeze, only the later one gets the thaw time.
            current = frozen ? captures.size() - 1 : kNone;
        }
    }
    return captures;
}

// Empty when the card path maps to no host path or the host path is not a regular file.
std::optional<fs::path> host_file(const fs::path& root, std::string_view card_path) {
    const auto at = card_host_path(root, card_path);
    std::error_code error;
    return at && fs::is_regular_file(*at, error) ? at : std::nullopt;
}

// Example: "1.602 s  ms0:/a.bmp  391734 bytes  frozen 482.0 ms". bytes stays 0 when the file was
// not found.
std::string describe(const Capture& capture) {
    std::ostringstream line;
    line << seconds_text(capture.time) << " s  " << capture.path << "  " << capture.bytes << " bytes  frozen "
         << std::fixed << std::setprecision(1)
         << static_cast<double>(capture.thawed_at - capture.frozen_since) / 1000.0 << " ms";
    return line.str();
}

// A non-empty ZELKSHOT_PLUGIN comes first. Next is lib/zelkshot_plugin.so beside the program's
// parent folder, so /usr/bin/zelkshot finds /usr/lib/zelkshot_plugin.so. Last is the path built in
// at compile time.
fs::path plugin_module_path() {
    if (const char* chosen = std::getenv("ZELKSHOT_PLUGIN"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = program.parent_path().parent_path() / "lib" / "zelkshot_plugin.so";
        if (fs::exists(installed, error)) {
            return installed;
        }
    }
    return ZELKSHOT_BUILD_PLUGIN;
}

// Returns 2 for bad options, 1 for any problem with the folder, image, plugin or run, and 0
// otherwise, even when no screenshot was taken.
int run_sim(const SimOptions& options, std::ostream& out, std::ostream& err) {
    if (const auto problem = check_options(options)) {
        err << "zelkshot sim: " << *problem << "\n";
        return 2;
    }
    if (const auto problem = check_folder(options.ms0)) {
        err << "zelkshot sim: " << *problem << "\n";
        return 1;
    }
    try {
        const DisplaySize size = options.size.value_or(DisplaySize{});
        const int buffer_width = options.buffer_width.value_or(default_buffer_width(size.width));
        std::optional<sim::RgbImage> image;
        if (options.image) {
            image = read_png(*options.image);
            // The still must match the display exactly; it is not scaled.
            if (image->width != size.width || image->height != size.height) {
                err << "zelkshot sim: the image " << options.image->string() << " is " << image->width << "x"
                    << image->height << " pixels but the display is " << size.width << "x" << size.height
                    << "; give a picture of the display's size, or the display the picture's size (--size)\n";
                return 1;
            }
        }

        const std::uint32_t mask = card_mask(options.ms0, err);
        const std::vector<Hold> holds = holds_to_run(options, mask);
        warn_about_holds(holds, mask, err);
        sim::Micros end = 0;
        for (const Hold& hold : holds) {
            end = std::max(end, hold.start + hold.duration + kRunOnAfterLastHold);
        }
        // --seconds replaces the computed end outright, even when it ends before a hold does.
        if (options.seconds) {
            end = static_cast<sim::Micros>(std::llround(*options.seconds * 1e6));
        }

        const fs::path plugin = options.module.value_or(plugin_module_path());
        if (std::error_code error; !fs::is_regular_file(plugin, error)) {
            err << "zelkshot sim: the plugin module " << plugin.string()
                << " is missing; give --module FILE or set ZELKSHOT_PLUGIN to the path of zelkshot_plugin.so\n";
            return 1;
        }

        sim::ConsoleSettings settings;
        // Made absolute here; host_file later resolves capture paths against this same root.
        settings.ms0 = fs::absolute(options.ms0);
        settings.display.width = size.width;
        settings.display.height = size.height;
        sim::Console console(settings);
        // A negative result is a refusal, whose reason load_problem() gives.
        const std::int32_t start = console.load_module(plugin);
        if (start < 0) {
            err << "zelkshot sim: the console refuses to load " << plugin.string() << ": " << console.load_problem()
                << "\n";
            return 1;
        }
        if (!console.run_until_ended(start, kStartLimit)) {
            err << "zelkshot sim: the plugin's start routine did not return\n";
            return 1;
        }
        std::optional<sim::Game> game;
        if (image) {
            sim::show_still(console, *image, options.pixel_format, buffer_width);
        } else {
            sim::GameSettings game_settings;
            game_settings.pixel_format = options.pixel_format;
            game_settings.width = size.width;
            game_settings.height = size.height;
            game_settings.buffer_width = buffer_width;
            game.emplace(console, game_settings);
        }
        // Holds are scheduled before the run so that the controller plays them at their virtual
        // times.
        for (const Hold& hold : holds) {
            console.controller().hold(hold.start, hold.duration, hold.buttons);
        }
        console.run_until(end);
        // The trace is read only after the module has stopped.
        if (!console.stop_module()) {
            err << "zelkshot sim: the plugin did not stop\n";
            return 1;
        }

        auto captures = find_captures(console.trace().entries());
        for (Capture& capture : captures) {
            std::error_code error;
            if (const auto file = host_file(settings.ms0, capture.path)) {
                capture.bytes = fs::file_size(*file, error);
            }
            out << describe(capture) << "\n";
        }
        if (captures.empty()) {
            err << "zelkshot sim: no screenshot was taken by " << seconds_text(console.now()) << " s\n";
        }
        return 0;
    } catch (const std::exception& failure) {
        err << "zelkshot sim: " << failure.what() << "\n";
        return 1;
    }
}

}  // namespace zelkshot
