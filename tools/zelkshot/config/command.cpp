// `zelkshot config write|show`: the plugin's configuration file on the card.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/hex.h"
#include "tools/zelkshot/cli/byte_count.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/cli/parsed_option.h"
#include "tools/zelkshot/card/config_file.h"
#include "tools/zelkshot/card/shots.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// Footer text for `config write --help`. add_write appends the list of known button names after
// it.
constexpr const char* kWriteExamples = R"(Examples:
  zelkshot config write --buttons L+R+CIRCLE --folder PICTURE/Shots
  zelkshot config write --ms0 /media/card --buttons SELECT+START
  zelkshot config write --every-cycle -o config.key

Buttons: names joined by '+', without regard to case.)";

// Puts each warning on its own line, with the same "zelkshot COMMAND:" prefix as the error lines.
// An empty list prints nothing.
void print_warnings(std::string_view command, const std::vector<std::string>& warnings, std::ostream& err) {
    for (const auto& warning : warnings) {
        err << "zelkshot " << command << ": warning: " << warning << "\n";
    }
}

// The options of `config write` parse into this. It lives in a shared_ptr held by the subcommand's
// callback, which reads it after parsing has filled it.
struct WriteOptions {
    // Empty when --buttons was not given, which keeps the default trigger. A value of 0 (an empty
    // combination) can arrive here and is refused in write_config.
    std::optional<std::uint32_t> buttons;
    std::string folder{kDefaultFolder};
    bool every_cycle = false;
    // --ms0 and --output exclude each other. Which one was given is read from the option counts,
    // not from whether these strings are empty.
    std::string ms0;
    bool any_folder = false;
    std::string output;
};

ExitStatus write_config(const WriteOptions& inputs, const CLI::App& command) {
    if (command.count("--ms0") == 0 && command.count("--output") == 0) {
        std::cerr << "zelkshot config write: where to? give the folder the memory stick is mounted on with --ms0 DIR, "
                     "or a file with -o FILE\n";
        return kUnusable;
    }
    // Starts from the plugin's default trigger and the folder, which is kDefaultFolder unless
    // --folder replaced it.
    Settings settings{kDefaultTriggerMask, inputs.folder};
    if (inputs.buttons) {
        settings.mask = *inputs.buttons;
        // To the plugin, mask 0 means capture on every cycle, so an explicit empty combination is
        // refused with its remedy. It is thrown from inside the subcommand's callback, so it
        // leaves app.parse as a CLI11 validation error of --buttons.
        if (settings.mask == 0) {
            throw CLI::ValidationError("--buttons",
                                       "an empty combination makes the plugin capture on every cycle; "
                                       "give --every-cycle instead if that is what you want");
        }
    }
    // Applied after the buttons so that mask 0 is what gets written. The parser already keeps
    // --buttons and --every-cycle apart, so the two never both reach here.
    if (inputs.every_cycle) {
        settings.mask = 0;
    }

    // Without this check, a folder given as -o would fail only at the replace, with exit status 1.
    // Here it ends with status 2 and a suggested file name. For example, `-o out` suggests `-o
    // out/config.key`.
    if (std::error_code error; command.count("--output") != 0 && fs::is_directory(inputs.output, error)) {
        std::cerr << "zelkshot config write: " << inputs.output << " is a folder, where a file belongs; name a file "
                  << "in it, e.g. -o " << (fs::path(inputs.output) / "config.key").string() << "\n";
        return kUnusable;
    }
    // The file is replaced whole, as install replaces the lists: the old
    // settings or the new ones, never half of either.
    fs::path file = inputs.output;
    // Encoded once, before the write, so the summary can report its size.
    const std::vector<std::uint8_t> bytes = encode_config(settings);
    // A thrown error becomes one error line and kFailed or kUnusable. In that case the warnings
    // and the summary below are never printed.
    const ExitStatus written = report_failure("config write", [&] {
        if (command.count("--output") == 0) {
            // --any-folder is passed on. By its help text, it lets a DIR without a PSP or
            // seplugins folder be used.
            check_card_root(inputs.ms0, inputs.any_folder);
            CardChanges changes;
            const fs::path seplugins = card_entry_or_new(inputs.ms0, "seplugins");
            file = card_entry_or_new(seplugins, "config.key");
            // The folder creation and the file replacement are both handed to one CardChanges and
            // only happen at apply().
            changes.create_folder(seplugins);
            changes.replace(file, std::string(bytes.begin(), bytes.end()));
            changes.apply();
        } else {
            replace_card_file(file, std::string(bytes.begin(), bytes.end()));
        }
    });
    // report_failure has already printed the reason, so only its status is passed on.
    if (written != kDone) {
        return written;
    }
    // The button warning gets ", with --buttons" appended, tying it to the option that chose the
    // combination.
    std::vector<std::string> warnings = settings_warnings(settings);
    if (const auto warning = game_button_warning(settings.mask)) {
        warnings.push_back(*warning + ", with --buttons");
    }
    print_warnings("config write", warnings, std::cerr);
    std::cout << "wrote " << file.string() << " (" << byte_count(bytes.size()) << "): buttons "
              << format_combo(settings.mask) << ", folder " << printable(settings.folder) << "\n";
    return kDone;
}

// Shows the settings in `file`; on a card without the file (`optional`),
// the built-in settings the plugin then keeps.
ExitStatus show_config(const fs::path& file, bool optional) {
    // symlink_status makes a dangling link count as present; the read below then reports it. The
    // error code is ignored: a status that cannot be determined makes exists() false, so that path
    // also takes the missing-file branch.
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) {
        // On the card a missing file is normal. The plugin then runs on its built-in settings, so
        // those are shown with status 0.
        if (optional) {
            const Settings settings = default_settings();
            std::cout << "file:    none (" << file.string() << " is missing: the plugin keeps its built-in settings)\n"
                      << "buttons: " << format_combo(settings.mask) << " (mask " << common::hex_digits(settings.mask) << ")\n"
                      << "folder:  " << printable(settings.folder) << "\n"
                      << "names:   ms0:/" << printable(settings.folder) << "/frmbuf000.bmp, frmbuf001.bmp, ...\n";
            return kDone;
        }
        // A named FILE that is missing is unreadable input, so the status is 2. The message uses
        // the system's text for ENOENT, the same wording as other failed reads.
        std::cerr << "zelkshot config show: cannot read " << file.string() << ": " << std::strerror(ENOENT)
                  << " (without the file the plugin uses CIRCLE and " << kDefaultFolder << ")\n";
        return kUnusable;
    }
    // The plugin reads no more than the mask and the folder; the rest only counts.
    const auto head = read_file_head(file, kConfigBytesRead);
    // read_file_head gives either the bytes or a reason. A reason ends the command as unreadable
    // input.
    if (const auto* problem = std::get_if<std::string>(&head)) {
        std::cerr << "zelkshot config show: " << *problem << "\n";
        return kUnusable;
    }
    const FileHead& bytes = std::get<FileHead>(head);
    // decode_config yields settings even when it has warnings, so a damaged file is still shown as
    // the plugin would read it.
    const Decoded decoded = decode_config(bytes.bytes, bytes.size);
    const Settings& settings = decoded.settings;
    std::cout << "file:    " << file.string() << " (" << byte_count(bytes.size) << ")\n"
              << "buttons: " << format_combo(settings.mask) << " (mask " << common::hex_digits(settings.mask) << ")\n"
              << "folder:  " << printable(settings.folder) << "\n"
              << "names:   ms0:/" << printable(settings.folder) << "/frmbuf000.bmp, frmbuf001.bmp, ...\n";
    // Warnings about the file's layout come first, then warnings about the settings it yields.
    // Both go to the error output, which keeps stdout for the report itself.
    print_warnings("config show", decoded.warnings, std::cerr);
    print_warnings("config show", settings_warnings(settings), std::cerr);
    return kDone;
}

// A combination the plugin would take (an empty one is refused later, with its remedy), or why not.
std::variant<std::uint32_t, std::string> parse_trigger(const std::string& text) {
    // parse_combo's syntax error and trigger_refusal's refusal both become the reason text that
    // add_parsed_option throws as the option's error. Mask 0 passes here so that write_config can
    // refuse it with its remedy.
    const auto parsed = parse_combo(text);
    if (const auto* problem = std::get_if<ComboError>(&parsed)) {
        return problem->message;
    }
    const std::uint32_t mask = std::get<std::uint32_t>(parsed);
    if (auto refusal = trigger_refusal(mask)) {
        return *refusal;
    }
    return mask;
}

// A check that reports the message `check` gives for an option's text.
template <typename Check>
CLI::Validator message_check(Check check) {
    // CLI11 takes an empty string from a validator as a pass. So a check that returns nullopt
    // accepts the text, and any message it returns becomes the option's error.
    return CLI::Validator([check](std::string& text) { return check(text).value_or(std::string{}); }, "");
}

void add_write(CLI::App& config, ExitStatus& exit_status) {
    // The options bind references into this object during parsing. The callback holds the
    // shared_ptr, so the object outlives add_write.
    auto inputs = std::make_shared<WriteOptions>();
    auto* write = config.add_subcommand("write", "Write the configuration file");
    // The combination is parsed while CLI11 checks the option. A bad combination is therefore
    // reported as --buttons' own error, in CLI11's order.
    auto* buttons = add_parsed_option(*write, "--buttons", inputs->buttons, parse_trigger,
                                      "Buttons to hold together to take a screenshot (default CIRCLE)")
                        ->type_name("COMBO");
    // capture_default_str shows the default folder in the help. folder_error returns a message for
    // a folder the plugin cannot use, or nothing.
    write->add_option("--folder", inputs->folder, "Folder below ms0:/ for the screenshots, at most 44 bytes")
        ->capture_default_str()
        ->check(message_check([](const std::string& text) { return folder_error(text); }))
        ->type_name("FOLDER");
    // Excluding --buttons keeps the every-cycle mask from meeting an explicit combination in
    // write_config.
    write->add_flag("--every-cycle", inputs->every_cycle, "No buttons: capture on every cycle")->excludes(buttons);
    auto* ms0 = write->add_option("--ms0", inputs->ms0, "The folder the memory stick is mounted on; writes "
                                                        "DIR/seplugins/config.key")
                    ->type_name("DIR");
    // Only meaningful with a card: it needs --ms0 and, below, excludes -o.
    auto* any_folder = write->add_flag("--any-folder", inputs->any_folder,
                                       "Use DIR even though it has neither a PSP nor a seplugins folder")
                           ->needs(ms0);
    // At most one destination can be given here. write_config insists on at least one.
    auto* output =
        write->add_option("-o,--output", inputs->output, "Write to FILE instead")->excludes(ms0)->type_name("FILE");
    any_folder->excludes(output);
    write->footer(std::string(kWriteExamples) + "\nThe buttons are " + known_button_names() + ".");
    // exit_status is captured by reference, so it must outlive app.parse, which runs this
    // callback.
    write->callback([&exit_status, inputs, write] { exit_status = write_config(*inputs, *write); });
}

void add_show(CLI::App& config, ExitStatus& exit_status) {
    // The default "ms0" is a folder name relative to the current directory.
    auto file = std::make_shared<std::string>();
    auto ms0 = std::make_shared<std::string>("ms0");
    auto* show = config.add_subcommand("show", "Show the configuration file as the plugin reads it");
    auto* file_option = show->add_option("file", *file, "The configuration file")->type_name("FILE");
    show->add_option("--ms0", *ms0, "Memory stick folder; shows DIR/seplugins/config.key")
        ->capture_default_str()
        ->excludes(file_option)
        ->type_name("DIR");
    show->callback([&exit_status, file, ms0, show] {
        // Without FILE the card under --ms0 is used, whether --ms0 was given or left at its
        // default. FILE and --ms0 exclude each other.
        const bool on_card = show->count("file") == 0;
        // A mistyped mount path must not look like a card without a configuration.
        std::error_code error;
        // For example, a mistyped `--ms0 /media/crad` would otherwise show "file: none" and the
        // built-in settings with status 0.
        if (on_card && !fs::is_directory(*ms0, error)) {
            std::cerr << "zelkshot config show: " << *ms0
                      << (fs::exists(*ms0, error) ? " is not a folder" : " does not exist")
                      << "; give the folder the memory stick is mounted on with --ms0 DIR\n";
            exit_status = kUnusable;
            return;
        }
        // on_card also serves as show_config's optional flag: only on the card may the file be
        // absent.
        exit_status = show_config(on_card ? config_path(*ms0) : fs::path(*file), on_card);
        // The next screenshot name is printed only after a card's configuration was shown. It
        // reads the settings from the card again.
        if (on_card && exit_status == kDone) {
            std::cout << "next:    " << printable(next_shot_text(*ms0, read_card_settings(*ms0).settings)) << "\n";
        }
    });
}

}  // namespace

// Parsing requires exactly one of write or show. Each one registers its own options and callback,
// which set exit_status.
void add_config_command(CLI::App& app, ExitStatus& exit_status) {
    auto* config = app.add_subcommand("config", "Write or show the plugin's configuration file");
    config->require_subcommand(1);
    add_write(*config, exit_status);
    add_show(*config, exit_status);
}

}  // namespace zelkshot
