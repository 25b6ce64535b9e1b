// Fuzzes the configuration file: every input is stored as the card's
// config.key, read by load_config, and followed by one capture into the folder
// it names, on a console switched on afresh for each input.
//
// Checked for every input, besides the sanitizers: the plugin reaches nothing
// outside the card's host folder, the card holds only files and folders, the
// device prefix and the last three bytes of the save folder never change, no
// composed name is longer than the path buffer holds, and every descriptor is
// closed again.
//
// The plugin module is opened once here and kept open for the whole run, so
// that the coverage counters it registers with the fuzzer stay mapped while
// each boot's console opens and closes it; the settings it keeps in static
// data are therefore put back to their first values before every input.
#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "contract/plugin_facts.h"
#include "sim/console.h"
#include "sim/module_host.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSaveDirBytes = zelk_plugin::kSaveDirBytes;
constexpr std::size_t kShotPathBytes = 64;
constexpr int kWidth = 16;
constexpr int kHeight = 8;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "config_fuzz: broken: %s\n", what);
        std::abort();
    }
}

// A private host folder that holds the card folder and nothing else.
class Workspace {
public:
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "zelk-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
        parent_ = pattern;
        card_ = parent_ / "card";
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(parent_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // An empty card folder holding `config` as ms0:/seplugins/config.key.
    void fresh_card(const std::uint8_t* config, std::size_t size) const {
        fs::remove_all(card_);
        fs::create_directories(card_ / "seplugins");
        std::ofstream out(card_ / "seplugins" / "config.key", std::ios::binary);
        out.write(reinterpret_cast<const char*>(config), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out), "cannot write the configuration file");
    }

    // Nothing beside the card in the parent; nothing but files and folders on it.
    void check_confined() const {
        for (const auto& entry : fs::directory_iterator(parent_)) {
            require(entry.path() == card_, "something was made beside the card folder");
        }
        require(fs::is_directory(fs::symlink_status(card_)), "the card folder was replaced");
        for (const auto& entry : fs::recursive_directory_iterator(card_)) {
            const fs::file_status status = entry.symlink_status();
            require(fs::is_regular_file(status) || fs::is_directory(status), "the card holds a link or device");
        }
    }

    const fs::path& card() const { return card_; }

private:
    fs::path parent_;
    fs::path card_;
};

// The plugin module, held open for the whole run, and its settings' first values.
class PinnedPlugin {
public:
    PinnedPlugin() : handle_(::dlopen(ZELK_PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL)) {
        require(handle_ != nullptr, "cannot open the plugin module");
        mask_ = static_cast<std::uint32_t*>(::dlsym(handle_, "g_trigger_mask"));
        save_dir_ = static_cast<char*>(::dlsym(handle_, "g_save_dir"));
        shot_path_ = static_cast<char*>(::dlsym(handle_, "g_shot_path"));
        require(mask_ != nullptr && save_dir_ != nullptr && shot_path_ != nullptr, "missing settings");
        first_mask_ = *mask_;
        std::memcpy(first_save_dir_.data(), save_dir_, kSaveDirBytes);
    }
    ~PinnedPlugin() { ::dlclose(handle_); }
    PinnedPlugin(const PinnedPlugin&) = delete;
    PinnedPlugin& operator=(const PinnedPlugin&) = delete;

    void reset() const {
        *mask_ = first_mask_;
        std::memcpy(save_dir_, first_save_dir_.data(), kSaveDirBytes);
        std::memset(shot_path_, 0, kShotPathBytes);
    }

    const char* save_dir() const { return save_dir_; }

private:
    void* handle_;
    std::uint32_t* mask_ = nullptr;
    char* save_dir_ = nullptr;
    char* shot_path_ = nullptr;
    std::uint32_t first_mask_ = 0;
    std::array<char, kSaveDirBytes> first_save_dir_{};
};

const Workspace& workspace() {
    static const Workspace instance;
    return instance;
}

const PinnedPlugin& plugin() {
    static const PinnedPlugin instance;
    return instance;
}

// A small picture in 32-bit pixels, so that a capture stays quick.
void show_picture(sim::Console& console) {
    std::uint8_t* frame = console.memory().host(sim::kVramBase, kWidth * kHeight * 4);
    require(frame != nullptr, "no video memory");
    for (int i = 0; i < kWidth * kHeight * 4; ++i) {
        frame[i] = static_cast<std::uint8_t>(i);
    }
    console.display().set_mode(0, kWidth, kHeight);
    console.display().set_frame_buffer(0, sim::FrameBufferSlot{sim::kVramBase, kWidth, 3});
}

// The path a file open named.
std::string opened_path(const sim::TraceEntry& entry) { return entry.path; }

void check_names(const sim::Trace& trace, const char* save_dir) {
    for (const auto& call : trace.calls("sprintf")) {
        require(call.result >= 0 && static_cast<std::size_t>(call.result) < kShotPathBytes,
                "a composed name does not fit the path buffer");
    }
    const std::string series = std::string(save_dir) + "/frmbuf";
    for (const auto& call : trace.calls("sceIoOpen")) {
        const std::string path = opened_path(call);
        if (path == "ms0:/seplugins/config.key") {
            continue;
        }
        require(path.size() < kShotPathBytes, "a name longer than the path buffer was opened");
        require(path.starts_with(series) && path.ends_with(".bmp"), "a name outside the series was opened");
    }
}

void check_settings(const char* save_dir) {
    require(std::memcmp(save_dir, "ms0:/", 5) == 0, "the device prefix of the save folder changed");
    for (std::size_t i = 65; i < kSaveDirBytes; ++i) {
        require(save_dir[i] == '\0', "the end of the save folder was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    workspace();
    plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Workspace& space = workspace();
    const PinnedPlugin& pinned = plugin();
    space.fresh_card(data, size);
    pinned.reset();
    {
        sim::ConsoleSettings settings;
        settings.ms0 = space.card();
        // Only what a 16x8 picture and one thread need: a full console's
        // megabytes of memory and its idle firmware threads, made anew for
        // every input, would cost more than the run itself.
        settings.memory.vram_bytes = 0x2000;
        settings.memory.kernel_partition_bytes = 0x0002'0000;
        settings.threads.kernel = 0;
        sim::Console console(settings);
        sim::ModuleHost host(console);
        host.open(ZELK_PLUGIN_MODULE);
        show_picture(console);
        auto* load_config = host.function<void()>("load_config");
        auto* save_screenshot = host.function<void(const char*)>("save_screenshot");
        const char* save_dir = pinned.save_dir();
        const std::int32_t worker = console.spawn("fuzz", 0x20, [=] {
            load_config();
            save_screenshot(save_dir);
            return 0;
        });
        require(console.run_until_ended(worker, 600'000'000), "the capture did not end");
        require(console.memstick().open_descriptors() == 0, "a descriptor was left open");
        check_names(console.trace(), save_dir);
        check_settings(save_dir);
    }
    space.check_confined();
    return 0;
}
