// The configuration file fills the settings byte for byte (a read that fails changes nothing), and the save folder
// is made level by level from the top when it cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "contract/plugin_facts.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::size_t kSaveDirBytes = zelk_plugin::kSaveDirBytes;
constexpr std::uint32_t kBuiltInMask = 0x00002000;

// What g_save_dir holds: "ms0:/", then `tail`, then zero bytes up to 68.
std::string save_dir_bytes(const std::string& tail) {
    std::string bytes = "ms0:/" + tail;
    bytes.resize(kSaveDirBytes, '\0');
    return bytes;
}

// A configuration file: the mask in little-endian order, then `folder` as it is.
// Sized once and filled in place: GCC 12 at -O3 misreads a vector grown by
// push_back and insert as written past its end (-Wstringop-overflow).
std::vector<std::uint8_t> config_file(std::uint32_t mask, const std::string& folder) {
    std::vector<std::uint8_t> bytes(4 + folder.size());
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(mask >> (8 * i));
    }
    std::ranges::copy(folder, bytes.begin() + 4);
    return bytes;
}

std::string path_of(const sim::TraceEntry& entry) { return entry.path; }

std::vector<std::string> paths_of(const std::vector<sim::TraceEntry>& calls) {
    std::vector<std::string> paths;
    for (const auto& call : calls) {
        paths.push_back(path_of(call));
    }
    return paths;
}

class ConfigTest : public SimTest {
protected:
    void SetUp() override {
        boot_with_plugin_opened();
        load_config_ = modules().function<void()>("load_config");
        mask_ = static_cast<const std::uint32_t*>(modules().symbol("g_trigger_mask"));
        save_dir_ = static_cast<const char*>(modules().symbol("g_save_dir"));
        ASSERT_NE(load_config_, nullptr);
        ASSERT_NE(mask_, nullptr);
        ASSERT_NE(save_dir_, nullptr);
    }

    void write_config(const std::vector<std::uint8_t>& bytes) { write_file(card_path("seplugins/config.key"), bytes); }

    // Runs load_config on a simulated thread with a fresh trace.
    void load() {
        console_->trace().clear();
        run_on_thread([this] { load_config_(); });
        EXPECT_EQ(console_->memstick().open_descriptors(), 0u);
    }

    std::string save_dir() const { return std::string(save_dir_, kSaveDirBytes); }

    // The device prefix is out of the file's reach and the last three bytes
    // are never written, so the path always ends by byte 65.
    void expect_save_dir_bounds() const {
        const std::string bytes = save_dir();
        EXPECT_EQ(bytes.substr(0, 5), "ms0:/");
        EXPECT_EQ(bytes.substr(65), "\0\0\0"s);
    }

    void (*load_config_)() = nullptr;
    const std::uint32_t* mask_ = nullptr;
    const char* save_dir_ = nullptr;
};

TEST_F(ConfigTest, MissingFileKeepsTheSettings) {
    load();
    EXPECT_EQ(*mask_, kBuiltInMask);
    EXPECT_EQ(save_dir(), save_dir_bytes("PICTURE/Vantelor"));
    EXPECT_TRUE(console_->trace().calls("sceIoRead").empty());

    write_config(config_file(0x00000301, "Mine\0"s));
    load();
    fs::remove(card_path("seplugins/config.key"));
    load();
    EXPECT_EQ(*mask_, 0x00000301u);
    EXPECT_EQ(save_dir(), save_dir_bytes("Mine\0RE/Vantelor"s));
    EXPECT_TRUE(fs::is_directory(card_path("Mine")));
}

TEST_F(ConfigTest, FileIsOpenedReadOnlyAndReadInTwoParts) {
    write_config(config_file(kBuiltInMask, "PICTURE/Vantelor\0"s));
    load();
    const auto opens = console_->trace().calls("sceIoOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, "ms0:/seplugins/config.key");
    EXPECT_EQ(opens[0].word(1), 0x1u);
    EXPECT_EQ(opens[0].word(2), 0777u);
    const auto reads = console_->trace().calls("sceIoRead");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].word(1), 4u);
    EXPECT_EQ(reads[1].word(1), 60u);
    EXPECT_EQ(console_->trace().calls("sceIoClose").size(), 1u);
    // The example file gives the built-in settings back.
    EXPECT_EQ(*mask_, kBuiltInMask);
    EXPECT_EQ(save_dir(), save_dir_bytes("PICTURE/Vantelor"));
}

// A file read over settings that an earlier file set to mask 0xA1B2C3D4 and
// folder "PICTURE/LongerOld": what each of its bytes replaces.
struct ContentCase {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint32_t mask;
    std::string tail;  // g_save_dir from byte 5 on, up to its zero padding
    int failing_read = 0;  // the read (1: the mask's, 2: the folder's) that fails, if any
};

// Cases print as their names in test listings.
void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class ContentTest : public ConfigTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentTest, ReplacesExactlyTheBytesTheFileHolds) {
    const ContentCase& c = GetParam();
    write_config(config_file(0xA1B2C3D4, "PICTURE/LongerOld\0"s));
    load();
    write_config(c.file);
    if (c.failing_read != 0) {
        console_->faults().fail_call("sceIoRead", c.failing_read, static_cast<int>(0x80010005));
    }
    load();
    EXPECT_EQ(*mask_, c.mask);
    EXPECT_EQ(save_dir(), save_dir_bytes(c.tail));
    expect_save_dir_bounds();
}

INSTANTIATE_TEST_SUITE_P(
    ShortAndLongFiles, ContentTest,
    ::testing::Values(
        ContentCase{"Empty", {}, 0xA1B2C3D4, "PICTURE/LongerOld"},
        // A file cut inside the mask keeps the mask: its low bytes alone
        // could make one that every sample holds (`00 00` over 0x2000 gives 0).
        ContentCase{"OneByte", {0x11}, 0xA1B2C3D4, "PICTURE/LongerOld"},
        ContentCase{"TwoZeroBytes", {0x00, 0x00}, 0xA1B2C3D4, "PICTURE/LongerOld"},
        ContentCase{"ThreeBytes", {0x11, 0x22, 0x33}, 0xA1B2C3D4, "PICTURE/LongerOld"},
        ContentCase{"MaskOnly", {0x11, 0x22, 0x33, 0x44}, 0x44332211, "PICTURE/LongerOld"},
        ContentCase{"MaskZero", config_file(0, "Z\0"s), 0, "Z\0CTURE/LongerOld"s},
        ContentCase{"ShorterFolderWithoutZero", config_file(0x2000, "NEW"), 0x2000, "NEWTURE/LongerOld"},
        ContentCase{"ShorterFolderWithZero", config_file(0x2000, "Shots\0"s), 0x2000, "Shots\0E/LongerOld"s},
        ContentCase{"SixtyBytesWithoutZero", config_file(0x2000, std::string(60, 'x')), 0x2000,
                    std::string(60, 'x')},
        ContentCase{"BytesBeyondSixtyThreeIgnored", config_file(0x2000, std::string(60, 'y') + "/more\0"s), 0x2000,
                    std::string(60, 'y')},
        ContentCase{"ZeroInsideTheFolder", config_file(0x1, "A\0B"s), 0x1, "A\0BTURE/LongerOld"s},
        // A read that fails keeps the settings as a missing file does: after a
        // failed first read the folder would come from the mask's bytes.
        ContentCase{"MaskReadFails", config_file(0x8, "Shots\0"s), 0xA1B2C3D4, "PICTURE/LongerOld", 1},
        ContentCase{"FolderReadFails", config_file(0x8, "Shots\0"s), 0xA1B2C3D4, "PICTURE/LongerOld", 2}),
    [](const auto& test) { return std::string(test.param.name); });

// A folder in the file, the folders that already exist on the card, and the
// directories ensure_save_dir then tries to make, in order.
struct FolderCase {
    const char* name;
    std::string folder;  // as stored in the file
    std::vector<std::string> existing;
    std::vector<std::string> mkdirs;
    std::vector<std::string> made;      // exist afterwards
    std::vector<std::string> not_made;  // do not exist afterwards
};

// Cases print as their names in test listings.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class FolderTest : public ConfigTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTest, MakesEveryLevelFromTheTopUnlessTheFolderOpens) {
    const FolderCase& c = GetParam();
    for (const auto& folder : c.existing) {
        fs::create_directories(card_path(folder));
    }
    write_config(config_file(kBuiltInMask, c.folder));
    load();

    std::vector<std::string> io;
    for (const auto& entry : console_->trace().entries()) {
        const std::string service(sim::service_name(entry.service));
        if (service.starts_with("sceIoD") || entry.service == sim::Service::sceIoMkdir) {
            io.push_back(service);
        }
    }
    // The folder is either only opened and closed, or never closed and made.
    std::vector<std::string> expected_io{"sceIoDopen"};
    if (c.mkdirs.empty()) {
        expected_io.emplace_back("sceIoDclose");
    } else {
        expected_io.insert(expected_io.end(), c.mkdirs.size(), "sceIoMkdir");
    }
    EXPECT_EQ(io, expected_io);

    const auto dopens = console_->trace().calls("sceIoDopen");
    ASSERT_EQ(dopens.size(), 1u);
    EXPECT_EQ(path_of(dopens[0]), std::string(save_dir_));
    const auto mkdirs = console_->trace().calls("sceIoMkdir");
    EXPECT_EQ(paths_of(mkdirs), c.mkdirs);
    for (const auto& call : mkdirs) {
        EXPECT_EQ(call.word(1), 0777u) << call.args_text();
    }
    for (const auto& folder : c.made) {
        EXPECT_TRUE(fs::is_directory(card_path(folder))) << folder;
    }
    for (const auto& folder : c.not_made) {
        EXPECT_FALSE(fs::exists(card_path(folder))) << folder;
    }
    // Only the work copy turns backslashes into "/": the setting keeps them.
    EXPECT_EQ(std::string(save_dir_), "ms0:/" + c.folder.substr(0, c.folder.find('\0')));
}

const std::string kSixtyByteFolder = "level0001/level0002/level0003/level0004/level0005/level00006";

INSTANTIATE_TEST_SUITE_P(
    Levels, FolderTest,
    ::testing::Values(
        FolderCase{"TwoLevels", "PICTURE/Shots\0"s, {}, {"ms0:/PICTURE", "ms0:/PICTURE/Shots"},
                   {"PICTURE/Shots"}, {}},
        FolderCase{"ParentExists", "PICTURE/Shots\0"s, {"PICTURE"}, {"ms0:/PICTURE", "ms0:/PICTURE/Shots"},
                   {"PICTURE/Shots"}, {}},
        FolderCase{"FolderExists", "PICTURE/Shots\0"s, {"PICTURE/Shots"}, {}, {"PICTURE/Shots"}, {}},
        FolderCase{"TrailingSeparator", "PICTURE/Shots/\0"s, {},
                   {"ms0:/PICTURE", "ms0:/PICTURE/Shots", "ms0:/PICTURE/Shots"}, {"PICTURE/Shots"}, {}},
        FolderCase{"DoubledSeparator", "A//B\0"s, {}, {"ms0:/A", "ms0:/A", "ms0:/A"}, {"A"}, {"A/B", "B"}},
        FolderCase{"Backslash", "A\\B\0"s, {}, {"ms0:/A", "ms0:/A/B"}, {"A/B"}, {}},
        FolderCase{"SixtyBytesWithoutZero", kSixtyByteFolder, {},
                   {"ms0:/level0001", "ms0:/level0001/level0002", "ms0:/level0001/level0002/level0003",
                    "ms0:/level0001/level0002/level0003/level0004",
                    "ms0:/level0001/level0002/level0003/level0004/level0005",
                    "ms0:/" + kSixtyByteFolder},
                   {kSixtyByteFolder}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConfigTest, BuiltInFolderIsMadeWithoutAFile) {
    load();
    EXPECT_EQ(paths_of(console_->trace().calls("sceIoMkdir")),
              (std::vector<std::string>{"ms0:/PICTURE", "ms0:/PICTURE/Vantelor"}));
    EXPECT_TRUE(fs::is_directory(card_path("PICTURE/Vantelor")));
    // The next load finds it and makes nothing.
    load();
    EXPECT_TRUE(console_->trace().calls("sceIoMkdir").empty());
    EXPECT_EQ(console_->trace().calls("sceIoDclose").size(), 1u);
}

TEST_F(ConfigTest, LevelThatCannotBeMadeIsPassedOver) {
    write_config(config_file(kBuiltInMask, "PICTURE/Shots/Deep\0"s));
    console_->faults().fail_call("sceIoMkdir", 1, static_cast<int>(0x80010005));
    load();
    // The deeper levels are still attempted, and fail for want of their parent.
    const auto mkdirs = console_->trace().calls("sceIoMkdir");
    EXPECT_EQ(paths_of(mkdirs),
              (std::vector<std::string>{"ms0:/PICTURE", "ms0:/PICTURE/Shots", "ms0:/PICTURE/Shots/Deep"}));
    for (const auto& call : mkdirs) {
        EXPECT_LT(call.result, 0) << call.args_text();
    }
    EXPECT_FALSE(fs::exists(card_path("PICTURE")));
}

TEST_F(ConfigTest, FolderDeletedBetweenLoadsIsMadeAgain) {
    write_config(config_file(kBuiltInMask, "Shots\0"s));
    load();
    ASSERT_TRUE(fs::is_directory(card_path("Shots")));
    fs::remove(card_path("Shots"));
    load();
    EXPECT_EQ(paths_of(console_->trace().calls("sceIoMkdir")), std::vector<std::string>{"ms0:/Shots"});
    EXPECT_TRUE(fs::is_directory(card_path("Shots")));
}

}  // namespace
}  // namespace zelk::test
