// `zelkshot shots [--ms0 DIR] [--png OUT]`: the screenshots on a memory stick,
// listed, and converted to PNG on request.
#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/zelkshot/card/config_file.h"
#include "tools/zelkshot/card/shots.h"
#include "tools/zelkshot/cli/byte_count.h"
#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/png/png_image.h"
#include "tools/zelkshot/shots/png_writer.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

struct ShotsOptions {
    std::string ms0 = "ms0";
    std::string png;
};

// "frmbuf000.bmp  391734 bytes  480x272  complete"
std::string describe(const ShotFile& shot) {
    std::string line = shot.file.filename().string() + "  " + byte_count(shot.bytes) + "  ";
    if (!shot.bmp) {
        return line + "not a 24-bit BMP picture";
    }
    line += std::to_string(shot.width) + "x" + std::to_string(shot.height) + "  ";
    if (shot.complete()) {
        return line + "complete";
    }
    return line + "incomplete: " + std::to_string(shot.bytes) + " of " + std::to_string(shot.expected_bytes) +
           " bytes written";
}

// Whether `file` is a PNG of this very picture.
bool holds_picture(const fs::path& file, int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) {
        return false;
    }
    try {
        const harness::RgbImage image = read_png(file);
        return image.width == width && image.height == height && image.rgb == rgb;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Writes the PNG of `shot` into `folder` without replacing any file: under
// its own name, else the first free "frmbuf000-1.png", "frmbuf000-2.png", ...
// A name that holds this picture already ends the search: the plugin reuses
// its names once the card is cleared, so the same picture comes back, and a
// different one must not take its place. Says what it did.
void convert_one(const ShotFile& shot, const fs::path& folder, std::ostream& out) {
    const std::vector<std::uint8_t> rgb = read_shot_pixels(shot);
    const std::string stem = shot.file.stem().string();
    const fs::path own = folder / (stem + ".png");
    for (unsigned number = 0;; ++number) {
        const fs::path png = number == 0 ? own : folder / (stem + "-" + std::to_string(number) + ".png");
        if (holds_picture(png, shot.width, shot.height, rgb)) {
            out << png.string() << ": unchanged, it holds this picture already\n";
            return;
        }
        if (write_new_png(png, shot.width, shot.height, rgb)) {
            out << "wrote " << png.string();
            if (number != 0) {
                out << ", as " << own.string()
                    << (number == 1 ? " holds another picture" : " and the names after it hold other pictures");
            }
            out << "\n";
            return;
        }
    }
}

// Converts the complete shots into `folder`; false if any was not converted.
bool convert(const std::vector<ShotFile>& shots, const fs::path& folder, std::ostream& out, std::ostream& err) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        err << "zelkshot shots: cannot create " << folder.string() << ": " << error.message() << "\n";
        return false;
    }
    bool all_written = true;
    for (const ShotFile& shot : shots) {
        if (!shot.complete()) {
            err << "zelkshot shots: " << shot.file.string() << ": not converted, it is not a complete picture\n";
            all_written = false;
            continue;
        }
        try {
            convert_one(shot, folder, out);
        } catch (const std::runtime_error& failure) {
            err << "zelkshot shots: " << failure.what() << "\n";
            all_written = false;
        }
    }
    return all_written;
}

ExitStatus run_shots(const ShotsOptions& inputs, std::ostream& out, std::ostream& err) {
    const fs::path ms0 = inputs.ms0;
    std::error_code error;
    if (!fs::is_directory(ms0, error)) {
        err << "zelkshot shots: " << ms0.string() << (fs::exists(ms0, error) ? " is not a folder" : " does not exist")
            << "; give the folder the memory stick is mounted on with --ms0 DIR\n";
        return kUnusable;
    }
    const CardSettings card = read_card_settings(ms0);
    const std::string folder = save_folder_path(card.settings);
    const auto shots = list_shots(ms0, card.settings);
    const auto pictures = static_cast<std::size_t>(
        std::count_if(shots.begin(), shots.end(), [](const ShotFile& shot) { return shot.bmp; }));
    const std::size_t others = shots.size() - pictures;
    // The folder is the card's bytes: control bytes shown escaped, as config show shows them.
    out << printable(folder) << " (" << (card.from_file ? "from seplugins/config.key" : "the built-in folder") << "): "
        << pictures << (pictures == 1 ? " screenshot" : " screenshots");
    if (others != 0) {
        out << ", " << others << (others == 1 ? " other file" : " other files") << " by the screenshots' names";
    }
    out << "\n";
    for (const ShotFile& shot : shots) {
        out << describe(shot) << "\n";
    }
    out << "next: " << printable(next_shot_text(ms0, card.settings)) << "\n";
    if (!inputs.png.empty() && !convert(shots, inputs.png, out, err)) {
        return kFailed;
    }
    return kDone;
}

}  // namespace

void add_shots_command(CLI::App& app, ExitStatus& exit_status) {
    auto inputs = std::make_shared<ShotsOptions>();
    auto* shots = app.add_subcommand("shots", "List the screenshots on a memory stick, or convert them to PNG");
    shots->add_option("--ms0", inputs->ms0, "Memory stick folder")->capture_default_str()->type_name("DIR");
    shots->add_option("--png", inputs->png,
                      "Write each complete screenshot to OUT as a PNG file; a file there is never replaced: the "
                      "same picture is left as it is, another takes the next free name (frmbuf000-1.png, ...)")
        ->type_name("OUT");
    shots->callback([&exit_status, inputs] { exit_status = run_shots(*inputs, std::cout, std::cerr); });
}

}  // namespace zelkshot
