// Screenshot names: "frmbuf%03d.bmp" in the folder from the first free one,
// probed from 0 once per folder and numbered on from there; never a file
// written over, whether the card refuses an exclusive create of an existing
// name or opens it, and whatever a probe answers; and never a name that does
// not fit the 64-byte path buffer with its terminating zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/errors.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// A 16x8 picture in 32-bit pixels gives a 54-byte header and 8 rows of 48 bytes.
constexpr int kWidth = 16;
constexpr int kHeight = 8;
constexpr std::uintmax_t kBmpBytes = 54 + kHeight * kWidth * 3;
constexpr std::size_t kShotPathBytes = 64;

std::string series_name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "frmbuf%03d.bmp", number);
    return name;
}

// The path a memory-stick call named.
std::string path_of(const sim::TraceEntry& entry) { return entry.path; }

// Every name of the folder, as the host spells it.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// How the card's driver answers an exclusive create of an existing name.
struct CardKind {
    const char* name;
    bool honours_exclusive;
};
const CardKind kRefusesExisting{"RefusesExisting", true};
const CardKind kOpensExisting{"OpensExisting", false};
const auto kCards = ::testing::Values(kRefusesExisting, kOpensExisting);

class NamingTest : public SimTest {
protected:
    // The card a test runs on; the tables run both.
    virtual CardKind card() const { return kRefusesExisting; }

    void SetUp() override {
        sim::ConsoleSettings settings = default_settings();
        settings.memstick.honours_exclusive = card().honours_exclusive;
        boot(settings);
        modules().open(plugin_module());
        show_picture(3, kWidth, kHeight, kWidth,
                     [](int x, int y) { return static_cast<std::uint32_t>(0xFF000000u | (y << 8) | x); });
        save_screenshot_ = modules().function<void(const char*)>("save_screenshot");
        shot_path_ = static_cast<const char*>(modules().symbol("g_shot_path"));
        ASSERT_NE(save_screenshot_, nullptr);
        ASSERT_NE(shot_path_, nullptr);
    }

    // One capture into `folder` (a console path), with a fresh trace.
    void capture(const std::string& folder) {
        console_->trace().clear();
        run_on_thread([this, folder] { save_screenshot_(folder.c_str()); });
    }

    // Empty files frmbuf<first>.bmp to frmbuf<last>.bmp in a host folder.
    static void fill_series(const fs::path& folder, int first, int last) {
        fs::create_directories(folder);
        for (int n = first; n <= last; ++n) {
            std::ofstream(folder / series_name(n));
        }
    }

    // Paths of the last capture's opens: probes (read-only) and creations.
    std::vector<std::string> opened(bool probes) const {
        std::vector<std::string> paths;
        for (const auto& call : console_->trace().calls("sceIoOpen")) {
            const bool probe = call.word(1) == 0x1 && call.word(2) == 0644;
            if (probe == probes) {
                paths.push_back(path_of(call));
            }
        }
        return paths;
    }

    // No composed name of the last capture was longer than the path buffer
    // holds, and every name opened is a whole series name in `folder`.
    void expect_only_whole_names(const std::string& folder) const {
        for (const auto& call : console_->trace().calls("sprintf")) {
            EXPECT_LT(static_cast<std::size_t>(call.result), kShotPathBytes) << call.args_text();
        }
        for (const auto& call : console_->trace().calls("sceIoOpen")) {
            const std::string path = path_of(call);
            EXPECT_LT(path.size(), kShotPathBytes) << path;
            EXPECT_TRUE(path.ends_with(".bmp")) << path;
            EXPECT_TRUE(path.starts_with(folder + "/frmbuf")) << path;
        }
        EXPECT_LT(strnlen(shot_path_, kShotPathBytes), kShotPathBytes);
    }

    void (*save_screenshot_)(const char*) = nullptr;
    const char* shot_path_ = nullptr;
};

TEST_F(NamingTest, DefaultFolderGivesA35CharacterPath) {
    fs::create_directories(card_path("PICTURE/Vantelor"));
    const auto* save_dir = static_cast<const char*>(modules().symbol("g_save_dir"));
    console_->trace().clear();
    run_on_thread([this, save_dir] { save_screenshot_(save_dir); });

    const std::string expected = "ms0:/PICTURE/Vantelor/frmbuf000.bmp";
    EXPECT_EQ(expected.size(), 35u);
    EXPECT_EQ(opened(true), (std::vector<std::string>{expected, expected}));  // the worker's probe, the writer's
    EXPECT_EQ(opened(false), std::vector<std::string>{expected});
    EXPECT_STREQ(shot_path_, expected.c_str());
    EXPECT_EQ(fs::file_size(card_path("PICTURE/Vantelor/frmbuf000.bmp")), kBmpBytes);
    EXPECT_EQ(listing(card_path("PICTURE/Vantelor")), std::set<std::string>{"frmbuf000.bmp"});
}

// Which files of the series exist before a capture, and which one it writes.
struct FreeNameCase {
    const char* name;
    std::vector<int> present;
    int expected;
};

// Cases print as their names in test listings.
void PrintTo(const FreeNameCase& c, std::ostream* out) { *out << c.name; }

class FreeNameTest : public NamingTest, public ::testing::WithParamInterface<std::tuple<FreeNameCase, CardKind>> {
protected:
    CardKind card() const override { return std::get<1>(GetParam()); }
};

TEST_P(FreeNameTest, CaptureGoesToTheFirstNameTheCardSaysIsMissing) {
    const FreeNameCase& c = std::get<0>(GetParam());
    const fs::path folder = card_path("Shots");
    fs::create_directories(folder);
    for (int n : c.present) {
        fill_series(folder, n, n);
    }
    capture("ms0:/Shots");

    // Every name below the free one is probed once, in order, then the free
    // one, by the worker and once more by the writer.
    std::vector<std::string> probes;
    for (int n = 0; n <= c.expected; ++n) {
        probes.push_back("ms0:/Shots/" + series_name(n));
    }
    probes.push_back(probes.back());
    EXPECT_EQ(opened(true), probes);
    EXPECT_EQ(opened(false), std::vector<std::string>{"ms0:/Shots/" + series_name(c.expected)});
    EXPECT_EQ(console_->trace().calls("sceIoClose").size(), static_cast<std::size_t>(c.expected) + 1);
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);

    EXPECT_EQ(fs::file_size(folder / series_name(c.expected)), kBmpBytes);
    for (int n : c.present) {
        EXPECT_EQ(fs::file_size(folder / series_name(n)), 0u) << "frmbuf" << n << " was overwritten";
    }
    EXPECT_EQ(listing(folder).size(), c.present.size() + 1);
    expect_only_whole_names("ms0:/Shots");
}

INSTANTIATE_TEST_SUITE_P(
    Series, FreeNameTest,
    ::testing::Combine(::testing::Values(FreeNameCase{"EmptyFolder", {}, 0}, FreeNameCase{"ThreePresent", {0, 1, 2}, 3},
                                         FreeNameCase{"GapAtOne", {0, 2, 3}, 1},
                                         FreeNameCase{"OnlyHigherNumbers", {1, 2}, 0}),
                       kCards),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

TEST_F(NamingTest, TheSeriesGoesOnFromTheKeptNumber) {
    const fs::path folder = card_path("Shots");
    fill_series(folder, 0, 2);

    capture("ms0:/Shots");
    EXPECT_EQ(fs::file_size(folder / "frmbuf003.bmp"), kBmpBytes);

    // A number freed below the kept one is not used again before the next start.
    fs::remove(folder / "frmbuf001.bmp");
    capture("ms0:/Shots");
    EXPECT_EQ(opened(true), (std::vector<std::string>{"ms0:/Shots/frmbuf003.bmp", "ms0:/Shots/frmbuf004.bmp",
                                                      "ms0:/Shots/frmbuf004.bmp"}));
    EXPECT_EQ(opened(false), std::vector<std::string>{"ms0:/Shots/frmbuf004.bmp"});
    EXPECT_EQ(fs::file_size(folder / "frmbuf004.bmp"), kBmpBytes);
    EXPECT_FALSE(fs::exists(folder / "frmbuf001.bmp"));

    // Another folder starts its own series at 0.
    fs::create_directories(card_path("Other"));
    capture("ms0:/Other");
    EXPECT_EQ(opened(false), std::vector<std::string>{"ms0:/Other/frmbuf000.bmp"});
}

// A probe the card answers with something else than "no such file" (an I/O
// error) tells nothing of the name: no picture is taken and the number
// stays; the next capture probes it again and finds the free name.
struct FailedProbeCase {
    const char* name;
    int failing_open;  // the n-th sceIoOpen of the first capture fails
};

class FailedProbeTest : public NamingTest,
                        public ::testing::WithParamInterface<std::tuple<FailedProbeCase, CardKind>> {
protected:
    CardKind card() const override { return std::get<1>(GetParam()); }
};

TEST_P(FailedProbeTest, WritesNothingAndFindsTheNameNextTime) {
    const FailedProbeCase& c = std::get<0>(GetParam());
    const fs::path folder = card_path("Shots");
    fill_series(folder, 0, 1);  // frmbuf002 is the free name
    // The capture's opens: the worker's probes of 000, 001 and 002, the writer's of 002, its create.
    const auto failure = console_->faults().fail_call("sceIoOpen", c.failing_open, psp::err::kIo);
    capture("ms0:/Shots");
    EXPECT_EQ(console_->faults().failure(failure).hits, 1);
    EXPECT_TRUE(opened(false).empty());
    EXPECT_TRUE(console_->trace().calls("sceIoWrite").empty());
    EXPECT_EQ(listing(folder), (std::set<std::string>{series_name(0), series_name(1)}));
    EXPECT_EQ(fs::file_size(folder / series_name(0)), 0u);
    EXPECT_EQ(fs::file_size(folder / series_name(1)), 0u);
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);

    capture("ms0:/Shots");
    EXPECT_EQ(opened(false), std::vector<std::string>{"ms0:/Shots/" + series_name(2)});
    EXPECT_EQ(fs::file_size(folder / series_name(0)), 0u);
    EXPECT_EQ(fs::file_size(folder / series_name(1)), 0u);
    EXPECT_EQ(fs::file_size(folder / series_name(2)), kBmpBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, FailedProbeTest,
    ::testing::Combine(::testing::Values(FailedProbeCase{"WorkersProbeOfATakenName", 1},
                                         FailedProbeCase{"WorkersProbeOfTheFreeName", 3},
                                         FailedProbeCase{"WritersProbe", 4}),
                       kCards),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

// Names taken behind the plugin's back are stepped over, four at most: the
// frozen time does not grow with them, and none of them is opened for
// writing. The next learning finds the free name.
class TakenNamesTest : public NamingTest, public ::testing::WithParamInterface<CardKind> {
protected:
    CardKind card() const override { return GetParam(); }
};

TEST_P(TakenNamesTest, AreSteppedOverAFewTimesAtMostAndNeverOpenedForWriting) {
    const fs::path folder = card_path("Shots");
    fs::create_directories(folder);
    capture("ms0:/Shots");  // frmbuf000.bmp
    const auto first = read_file(folder / series_name(0));
    fill_series(folder, 1, 5);
    auto* const write_next_shot = modules().function<void()>("write_next_shot");
    console_->trace().clear();
    run_on_thread([write_next_shot] { write_next_shot(); });
    EXPECT_EQ(opened(true).size(), 4u);
    EXPECT_TRUE(opened(false).empty());
    EXPECT_EQ(listing(folder).size(), 6u);
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);

    capture("ms0:/Shots");
    EXPECT_EQ(opened(true), (std::vector<std::string>{"ms0:/Shots/frmbuf004.bmp", "ms0:/Shots/frmbuf005.bmp",
                                                      "ms0:/Shots/frmbuf006.bmp", "ms0:/Shots/frmbuf006.bmp"}));
    EXPECT_EQ(fs::file_size(folder / "frmbuf006.bmp"), kBmpBytes);
    EXPECT_EQ(read_file(folder / series_name(0)), first);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(fs::file_size(folder / series_name(n)), 0u) << "frmbuf" << n << " was overwritten";
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, TakenNamesTest, kCards, [](const auto& test) { return std::string(test.param.name); });

// A folder of a given length, how many of its series exist, and the name the
// capture writes ("" for none). The folder plus "/frmbuf" and ".bmp" and at
// least three digits must stay below 64 characters.
struct LongFolderCase {
    const char* name;
    std::size_t folder_length;
    int present;  // frmbuf000 to frmbuf<present - 1> exist
    const char* expected;
};

// Cases print as their names in test listings.
void PrintTo(const LongFolderCase& c, std::ostream* out) { *out << c.name; }

class LongFolderTest : public NamingTest, public ::testing::WithParamInterface<LongFolderCase> {};

TEST_P(LongFolderTest, NameThatDoesNotFitIsNeverComposedOrOpened) {
    const LongFolderCase& c = GetParam();
    // "ms0:/" and one level of 'd's of the wanted total length.
    const std::string level(c.folder_length - 5, 'd');
    const std::string folder = "ms0:/" + level;
    ASSERT_EQ(folder.size(), c.folder_length);
    const fs::path host_folder = card_path(level);
    fs::create_directories(host_folder);
    if (c.present > 0) {
        fill_series(host_folder, 0, c.present - 1);
    }
    const auto card_before = listing(card_.path());

    capture(folder);

    expect_only_whole_names(folder);
    EXPECT_EQ(listing(card_.path()), card_before);
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);
    // Every existing name is probed once; a free name that fits is probed
    // too, by the worker and by the writer.
    const auto probes = opened(true);
    const bool writes = !std::string(c.expected).empty();
    ASSERT_EQ(probes.size(), static_cast<std::size_t>(c.present) + (writes ? 2 : 0));
    if (c.present > 0) {
        EXPECT_EQ(probes.at(static_cast<std::size_t>(c.present) - 1),
                  folder + "/" + series_name(c.present - 1));
    }
    const auto written = listing(host_folder);
    if (!writes) {
        EXPECT_TRUE(opened(false).empty());
        EXPECT_TRUE(console_->trace().calls("sceIoWrite").empty());
        EXPECT_EQ(written.size(), static_cast<std::size_t>(c.present));
    } else {
        EXPECT_EQ(opened(false), std::vector<std::string>{folder + "/" + c.expected});
        EXPECT_EQ(written.size(), static_cast<std::size_t>(c.present) + 1);
        EXPECT_EQ(fs::file_size(host_folder / c.expected), kBmpBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, LongFolderTest,
    ::testing::Values(LongFolderCase{"Length48PastNineHundredNinetyNine", 48, 1000, "frmbuf1000.bmp"},
                      LongFolderCase{"Length49Empty", 49, 0, "frmbuf000.bmp"},
                      LongFolderCase{"Length49LastThreeDigitName", 49, 999, "frmbuf999.bmp"},
                      LongFolderCase{"Length49RefusesFourDigits", 49, 1000, ""},
                      LongFolderCase{"Length50", 50, 0, ""}, LongFolderCase{"Length60", 60, 0, ""},
                      LongFolderCase{"Length65", 65, 0, ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zelk::test
