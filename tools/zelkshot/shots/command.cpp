// `zelkshot shots [--ms0 DIR] [--png OUT]`: the screenshots on a memory stick,
// listed, and converted to PNG on request.
#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/shots/png_writer.h"
#include "tools/zelkshot/shots/shots.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

struct ShotsInputs {
    std::string ms0 = "ms0";
    std::string png;
};

// "frmbuf000.bmp  391734 bytes  480x272  complete"
std::string describe(const ShotFile& shot) {
    std::string line = shot.file.filename().string() + "  " + std::to_string(shot.bytes) + " bytes  ";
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
        const fs::path png = folder / shot.file.filename().replace_extension(".png");
        try {
            write_png(png, shot.width, shot.height, read_shot_pixels(shot));
            out << "wrote " << png.string() << "\n";
        } catch (const std::runtime_error& failure) {
            err << "zelkshot shots: " << failure.what() << "\n";
            all_written = false;
        }
    }
    return all_written;
}

int run_shots(const ShotsInputs& inputs, std::ostream& out, std::ostream& err) {
    const fs::path ms0 = inputs.ms0;
    std::error_code error;
    if (!fs::is_directory(ms0, error)) {
        err << "zelkshot shots: " << ms0.string() << (fs::exists(ms0, error) ? " is not a folder" : " does not exist")
            << "; give the folder the memory stick is mounted on with --ms0 DIR\n";
        return 2;
    }
    const CardSettings card = read_card_settings(ms0);
    const std::string folder = save_folder_path(card.settings);
    const auto shots = list_shots(ms0, card.settings);
    const auto pictures = static_cast<std::size_t>(
        std::count_if(shots.begin(), shots.end(), [](const ShotFile& shot) { return shot.bmp; }));
    const std::size_t others = shots.size() - pictures;
    out << folder << " (" << (card.from_file ? "from seplugins/config.key" : "the built-in folder") << "): "
        << pictures << (pictures == 1 ? " screenshot" : " screenshots");
    if (others != 0) {
        out << ", " << others << (others == 1 ? " other file" : " other files") << " by the screenshots' names";
    }
    out << "\n";
    for (const ShotFile& shot : shots) {
        out << describe(shot) << "\n";
    }
    out << "next: " << next_shot_text(ms0, card.settings) << "\n";
    if (!inputs.png.empty() && !convert(shots, inputs.png, out, err)) {
        return 1;
    }
    return 0;
}

}  // namespace

void add_shots_command(CLI::App& app, int& exit_status) {
    auto inputs = std::make_shared<ShotsInputs>();
    auto* shots = app.add_subcommand("shots", "List the screenshots on a memory stick, or convert them to PNG");
    shots->add_option("--ms0", inputs->ms0, "Memory stick folder")->capture_default_str()->type_name("DIR");
    shots->add_option("--png", inputs->png, "Write each complete screenshot to OUT as a PNG file")
        ->type_name("OUT");
    shots->callback([&exit_status, inputs] { exit_status = run_shots(*inputs, std::cout, std::cerr); });
}

}  // namespace zelkshot
