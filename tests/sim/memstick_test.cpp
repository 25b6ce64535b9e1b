// The memory stick on a host folder: result codes, name resolution, the
// boundary of the host folder, pulling the card and a card that fills up.
#include "sim/memstick.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "sim/errors.h"
#include "sim/uid.h"

namespace {

namespace fs = std::filesystem;
using sim::MemoryStick;
using sim::err::code;

using psp::kIoAppend;
using psp::kIoCreat;
using psp::kIoExcl;
using psp::kIoRdOnly;
using psp::kIoRdWr;
using psp::kIoTrunc;
using psp::kIoWrOnly;

constexpr int kNotFound = sim::err::kFileNotFound;
constexpr int kExists = sim::err::kFileExists;
constexpr int kInvalid = sim::err::kInvalidArgument;
using sim::err::kBadFd;
using sim::err::kNameTooLong;
using sim::err::kUnknownDevice;
constexpr int kNoCwd = sim::err::kNoCurrentDirectory;

// Distinct values, so that each test sees which setting a call used.
constexpr int kNoMedium = code(0x8001F001);
constexpr int kCardFull = code(0x8001F002);
constexpr int kBadName = code(0x8001F003);

sim::MemoryStickSettings test_settings() {
    sim::MemoryStickSettings settings;
    settings.no_medium_error = kNoMedium;
    settings.card_full_error = kCardFull;
    settings.bad_name_error = kBadName;
    return settings;
}

// mkdtemp replaces the trailing XXXXXX in the buffer in place, so after the call `pattern` holds
// the name of the folder it created. Throwing here makes the fixture's construction fail before
// any member that needs the folder is built.
fs::path make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "memstick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// create_directory does not fail when the folder already exists. Returning the path lets the
// fixture initialise its path members straight from this call.
fs::path make_folder(const fs::path& path) {
    fs::create_directory(path);
    return path;
}

// Views the text's own bytes without copying them. The span is only valid while `text` is alive,
// which holds for the literals and locals passed in these tests.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fresh host folder per test: `base/card` is "ms0:/", `base/outside` is
// beside it and must stay out of reach.
class MemoryStickTest : public ::testing::Test {
protected:
    // Removes `base_`, and with it both `card` and `outside`. The error_code overload keeps a
    // failed cleanup from throwing out of a destructor.
    ~MemoryStickTest() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);  // removes links, never what they point to
    }

    // Creates any missing parent folders first. The ofstream truncates, so calling this again
    // replaces the file's contents; the flag tests rely on that between cases.
    static void put(const fs::path& path, std::string_view content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // A file that cannot be opened reads as an empty string, because the stream yields end-of-file
    // at once.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Every name under `folder`, relative to it; links are listed, not entered.
    static std::set<std::string> tree(const fs::path& folder) {
        // A set makes comparisons independent of directory order. It also holds paths relative to
        // `folder`, so a snapshot taken before the calls can be compared with one taken after.
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            names.insert(fs::relative(entry.path(), folder).generic_string());
        }
        return names;
    }

    // Returns the card's own result, either a byte count or a negative error code.
    int write_text(int fd, std::string_view text) { return card_.write(fd, bytes_of(text)); }

    // The buffer starts at the largest size asked for and is cut to the count read. A negative
    // code yields an empty string. Example: asking for 10 bytes when only "ef" remains gives a
    // count of 2, so the result is "ef".
    std::string read_text(int fd, std::size_t size) {
        std::string buffer(size, '\0');
        const int count = card_.read(fd, {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()});
        buffer.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return buffer;
    }

    // Opens, writes and closes; returns the first failure or the byte count.
    int save(std::string_view path, std::string_view text, int flags = kIoWrOnly | kIoCreat | kIoTrunc) {
        // When the open fails there is no descriptor to write or close, so its code is returned as
        // is.
        const int fd = card_.open(path, flags, 0777);
        if (fd < 0) {
            return fd;
        }
        const int written = write_text(fd, text);
        // Close runs even after a failed write, so the descriptor is always released. Example: on
        // a full card, opening "more.bin" succeeds and creates the file. The write then returns
        // the card-full code, which is reported, and the empty file stays.
        const int closed = card_.close(fd);
        // A write error takes precedence over a close error. Only when both succeed is the byte
        // count returned.
        return written < 0 ? written : (closed < 0 ? closed : written);
    }

    // Members are built in declaration order. `base_` must exist before the two folders made
    // inside it, and `root_` and `uids_` before `card_`, which takes both.
    fs::path base_ = make_temp_folder();
    fs::path root_ = make_folder(base_ / "card");
    fs::path outside_ = make_folder(base_ / "outside");
    sim::UidAllocator uids_;
    MemoryStick card_{root_, uids_, test_settings()};
};

// `what` labels the case in SCOPED_TRACE output. `call` runs against the fixture's card.
// `expected` is the exact return value.
struct CodeCase {
    const char* what;
    std::function<int(MemoryStick&)> call;
    int expected;
};

TEST_F(MemoryStickTest, FailingCallsReturnTheKernelsCodesAndChangeNothing) {
    put(root_ / "file.txt", "hello");
    put(root_ / "dir" / "inner.txt", "inner");
    // The snapshot covers `base_`, not just the card, so a stray change in `outside` would also be
    // caught.
    const auto before = tree(base_);
    const std::string long_path = "ms0:/" + std::string(1018, 'a');  // 1023 characters

    // Opening a directory or the root gives not-found, while mkdir on the root or on an existing
    // name gives exists. A name component over 255 characters is reported as a bad name, not as
    // too long.
    const std::vector<CodeCase> cases = {
        {"unknown device", [](MemoryStick& c) { return c.open("xx0:/file.txt", kIoRdOnly, 0); }, kUnknownDevice},
        {"device prefix only", [](MemoryStick& c) { return c.open("ms:/file.txt", kIoRdOnly, 0); }, kUnknownDevice},
        {"no device", [](MemoryStick& c) { return c.open("file.txt", kIoRdOnly, 0); }, kNoCwd},
        {"path of 1023 characters", [&](MemoryStick& c) { return c.open(long_path, kIoWrOnly | kIoCreat, 0); },
         kNameTooLong},
        {"device name of 31 characters",
         [](MemoryStick& c) { return c.open(std::string(31, 'm') + ":/x", kIoRdOnly, 0); }, kNameTooLong},
        {"missing file", [](MemoryStick& c) { return c.open("ms0:/missing.txt", kIoRdOnly, 0); }, kNotFound},
        {"missing parent, create",
         [](MemoryStick& c) { return c.open("ms0:/nodir/new.txt", kIoWrOnly | kIoCreat, 0); }, kNotFound},
        {"file as parent", [](MemoryStick& c) { return c.open("ms0:/file.txt/x", kIoWrOnly | kIoCreat, 0); },
         kNotFound},
        {"create exclusive, exists",
         [](MemoryStick& c) { return c.open("ms0:/file.txt", kIoWrOnly | kIoCreat | kIoExcl, 0); }, kExists},
        {"open a directory", [](MemoryStick& c) { return c.open("ms0:/dir", kIoRdOnly, 0); }, kNotFound},
        {"open a directory, create",
         [](MemoryStick& c) { return c.open("ms0:/dir", kIoWrOnly | kIoCreat | kIoTrunc, 0); }, kNotFound},
        {"open the root", [](MemoryStick& c) { return c.open("ms0:/", kIoRdOnly, 0); }, kNotFound},
        {"neither read nor write", [](MemoryStick& c) { return c.open("ms0:/file.txt", kIoCreat | kIoTrunc, 0); },
         kInvalid},
        {"dopen missing", [](MemoryStick& c) { return c.dopen("ms0:/missing"); }, kNotFound},
        {"dopen a file", [](MemoryStick& c) { return c.dopen("ms0:/file.txt"); }, kNotFound},
        {"dopen unknown device", [](MemoryStick& c) { return c.dopen("host0:/"); }, kUnknownDevice},
        {"mkdir existing directory", [](MemoryStick& c) { return c.mkdir("ms0:/dir", 0777); }, kExists},
        {"mkdir existing file", [](MemoryStick& c) { return c.mkdir("ms0:/file.txt", 0777); }, kExists},
        {"mkdir the root", [](MemoryStick& c) { return c.mkdir("ms0:/", 0777); }, kExists},
        {"mkdir missing parent", [](MemoryStick& c) { return c.mkdir("ms0:/nodir/sub", 0777); }, kNotFound},
        {"remove missing", [](MemoryStick& c) { return c.remove("ms0:/missing.txt"); }, kNotFound},
        {"remove a directory", [](MemoryStick& c) { return c.remove("ms0:/dir"); }, kNotFound},
        {"remove under missing parent", [](MemoryStick& c) { return c.remove("ms0:/nodir/inner.txt"); },
         kNotFound},
        {"bad name, create", [](MemoryStick& c) { return c.open("ms0:/a*b.txt", kIoWrOnly | kIoCreat, 0); },
         kBadName},
        {"bad name, mkdir", [](MemoryStick& c) { return c.mkdir("ms0:/what?", 0777); }, kBadName},
        {"name longer than 255", [](MemoryStick& c) { return c.mkdir("ms0:/" + std::string(256, 'n'), 0777); },
         kBadName},
    };
    // Every case runs against the same card, so any change left by one case would show up in the
    // checks after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(card_), c.expected);
    }
    // Comparing the whole tree proves that no failing call created, truncated or removed anything.
    EXPECT_EQ(tree(base_), before);
    EXPECT_EQ(contents(root_ / "file.txt"), "hello");
    // A failed open or dopen must not leave a descriptor allocated.
    EXPECT_EQ(card_.open_descriptors(), 0u);
}

TEST_F(MemoryStickTest, CharactersFatRefusesAreBadNames) {
    // The list includes the NUL byte and control characters as well as FAT's reserved punctuation.
    // std::string(1, '\0') is used so that the NUL survives into the path string.
    const std::vector<std::string> refused = {"\"", ":", "|", "<", ">", "*", "?", std::string(1, '\0'), "\x01", "\x1f"};
    for (const auto& bad : refused) {
        // The trace shows the character's numeric code, because several of these characters do not
        // print.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(bad[0])));
        EXPECT_EQ(card_.open("ms0:/a" + bad + "b", kIoWrOnly | kIoCreat, 0), kBadName);
        // The bad character sits in a parent component that does not exist. The expected result is
        // still the bad-name code, not not-found.
        EXPECT_EQ(card_.mkdir("ms0:/d" + bad + "/x", 0777), kBadName);
    }
    // Neither the files nor the folders were created.
    EXPECT_TRUE(tree(root_).empty());
}

TEST_F(MemoryStickTest, DescriptorMisuseIsABadDescriptor) {
    put(root_ / "file.txt", "hello");
    const int reader = card_.open("ms0:/file.txt", kIoRdOnly, 0);
    const int writer = card_.open("ms0:/out.txt", kIoWrOnly | kIoCreat, 0);
    const int dir = card_.dopen("ms0:/");
    const int closed_file = card_.open("ms0:/file.txt", kIoRdOnly, 0);
    // A device name with nothing after the colon opens the root, just as "ms0:/" does.
    const int closed_dir = card_.dopen("ms0:");
    // Closing these two first gives ids that were once valid, to test stale descriptors as well as
    // ones that were never issued.
    ASSERT_EQ(card_.close(closed_file), 0);
    ASSERT_EQ(card_.dclose(closed_dir), 0);
    std::uint8_t byte = 0;

    const std::vector<CodeCase> cases = {
        {"write on a read-only file", [&](MemoryStick& c) { return c.write(reader, bytes_of("x")); }, kBadFd},
        {"read on a write-only file", [&](MemoryStick& c) { return c.read(writer, {&byte, 1}); }, kBadFd},
        {"read a directory", [&](MemoryStick& c) { return c.read(dir, {&byte, 1}); }, kBadFd},
        {"write a directory", [&](MemoryStick& c) { return c.write(dir, bytes_of("x")); }, kBadFd},
        {"close a directory", [&](MemoryStick& c) { return c.close(dir); }, kBadFd},
        {"dclose a file", [&](MemoryStick& c) { return c.dclose(reader); }, kBadFd},
        {"read closed", [&](MemoryStick& c) { return c.read(closed_file, {&byte, 1}); }, kBadFd},
        {"close twice", [&](MemoryStick& c) { return c.close(closed_file); }, kBadFd},
        {"dclose twice", [&](MemoryStick& c) { return c.dclose(closed_dir); }, kBadFd},
        {"read never opened", [&](MemoryStick& c) { return c.read(9999, {&byte, 1}); }, kBadFd},
        {"write never opened", [&](MemoryStick& c) { return c.write(9999, bytes_of("x")); }, kBadFd},
        {"close never opened", [](MemoryStick& c) { return c.close(9999); }, kBadFd},
        {"close negative", [](MemoryStick& c) { return c.close(-1); }, kBadFd},
        {"read negative", [&](MemoryStick& c) { return c.read(-5, {&byte, 1}); }, kBadFd},
        {"dclose zero", [](MemoryStick& c) { return c.dclose(0); }, kBadFd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(card_), c.expected);
    }
    // None of the misused calls released a descriptor: `reader`, `writer` and `dir` are still
    // open, even after the close and dclose calls of the wrong kind.
    EXPECT_EQ(card_.open_descriptors(), 3u);
    EXPECT_EQ(contents(root_ / "file.txt"), "hello");
    // The create-open alone made the file, with nothing written to it.
    EXPECT_EQ(contents(root_ / "out.txt"), "");
}

TEST_F(MemoryStickTest, ReadsAndWritesHostFiles) {
    const int fd = card_.open("ms0:/data.bin", kIoWrOnly | kIoCreat | kIoTrunc, 0777);
    ASSERT_GE(fd, 0);
    // The descriptors come from the shared UidAllocator, so they are kernel ids rather than small
    // indexes.
    EXPECT_EQ(fd % 2, 1) << "descriptors are kernel ids";
    EXPECT_GT(fd, 0xFFFF);
    EXPECT_EQ(write_text(fd, "abc"), 3);
    EXPECT_EQ(write_text(fd, "def"), 3);
    EXPECT_EQ(card_.close(fd), 0);
    EXPECT_EQ(contents(root_ / "data.bin"), "abcdef");

    const int in = card_.open("ms0:/data.bin", kIoRdOnly, 0);
    EXPECT_EQ(read_text(in, 4), "abcd");
    EXPECT_EQ(read_text(in, 10), "ef");
    // An empty buffer reads 0 bytes. At end of file a one-byte read also returns 0, not an error.
    EXPECT_EQ(card_.read(in, {}), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(card_.read(in, {&byte, 1}), 0);
    EXPECT_EQ(card_.close(in), 0);
}

TEST_F(MemoryStickTest, OpenFlagsDecideWhereWritesGo) {
    struct FlagCase {
        const char* what;
        int flags;
        std::string expected;
    };
    const std::vector<FlagCase> cases = {
        {"truncate", kIoWrOnly | kIoTrunc, "XY"},
        {"overwrite from the start", kIoWrOnly, "XYcdef"},
        {"create keeps an existing file", kIoRdWr | kIoCreat, "XYcdef"},
        {"append", kIoWrOnly | kIoAppend, "abcdefXY"},
        {"read-write append, create", kIoRdWr | kIoAppend | kIoCreat, "abcdefXY"},
    };
    // Each case starts from "abcdef". Without TRUNC or APPEND the write lands at offset 0, so "XY"
    // overwrites the first two bytes and gives "XYcdef".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(root_ / "f.txt", "abcdef");
        EXPECT_EQ(save("ms0:/f.txt", "XY", c.flags), 2);
        EXPECT_EQ(contents(root_ / "f.txt"), c.expected);
    }
    // Truncation waits for the first write: an open with TRUNC and no write
    // keeps the contents; as a setting, truncation happens at open.
    put(root_ / "f.txt", "abcdef");
    // Opening and closing with TRUNC but no write leaves the file intact under the default
    // settings.
    ASSERT_EQ(card_.close(card_.open("ms0:/f.txt", kIoWrOnly | kIoTrunc, 0)), 0);
    EXPECT_EQ(contents(root_ / "f.txt"), "abcdef");
    sim::MemoryStickSettings at_open = test_settings();
    at_open.truncate_at_first_write = false;
    // A second card on the same folder and allocator, differing only in the truncation setting.
    // Its open empties the file at once.
    MemoryStick eager{root_, uids_, at_open};
    ASSERT_EQ(eager.close(eager.open("ms0:/f.txt", kIoWrOnly | kIoTrunc, 0)), 0);
    EXPECT_EQ(contents(root_ / "f.txt"), "");
}

TEST_F(MemoryStickTest, NamesMatchWithoutRegardToCase) {
    put(root_ / "Photo" / "Shot.BMP", "picture");
    EXPECT_EQ(card_.close(card_.open("MS0:/PHOTO/shot.bmp", kIoRdOnly, 0)), 0);
    EXPECT_EQ(card_.close(card_.open("Ms0:/photo/SHOT.bmp", kIoRdOnly, 0)), 0);

    // The existing file is matched by case and rewritten, and its host spelling "Shot.BMP" is
    // kept.
    EXPECT_EQ(save("ms0:/PHOTO/shot.bmp", "new picture"), 11);
    // The folder is found by case. The new file takes the spelling given in the path, as the tree
    // check below confirms.
    EXPECT_EQ(save("ms0:/photo/Second.Bmp", "2nd"), 3);
    // mkdir treats a case variant of an existing folder as that folder.
    EXPECT_EQ(card_.mkdir("ms0:/pHoTo", 0777), kExists);
    EXPECT_EQ(card_.mkdir("ms0:/PHOTO/Sub", 0777), 0);
    EXPECT_EQ(card_.open("ms0:/photo/shot.bmp", kIoWrOnly | kIoCreat | kIoExcl, 0), kExists);
    EXPECT_EQ(tree(root_), (std::set<std::string>{"Photo", "Photo/Shot.BMP", "Photo/Second.Bmp", "Photo/Sub"}));
    EXPECT_EQ(contents(root_ / "Photo" / "Shot.BMP"), "new picture");

    // Remove matches the file by case as well.
    EXPECT_EQ(card_.remove("ms0:/PHOTO/SECOND.BMP"), 0);
    EXPECT_FALSE(fs::exists(root_ / "Photo" / "Second.Bmp"));
}

TEST_F(MemoryStickTest, ExactSpellingWinsOverOtherCases) {
    // Two host names that differ only in case. The lookup must prefer the one spelled exactly as
    // asked.
    put(root_ / "a.txt", "lower");
    put(root_ / "A.TXT", "upper");
    const int fd = card_.open("ms0:/A.TXT", kIoRdOnly, 0);
    EXPECT_EQ(read_text(fd, 16), "upper");
    EXPECT_EQ(card_.close(fd), 0);
}

TEST_F(MemoryStickTest, SeparatorsDotsAndDotDotResolveLexically) {
    put(root_ / "a" / "b" / "c.txt", "found");
    fs::create_directory(root_ / "a" / "x");
    // Backslashes and runs of separators are treated as one separator. So are a missing slash
    // after the device, a trailing slash, leading spaces, "." and "..". "a/missing/.." works
    // because ".." is resolved on the text before any lookup.
    const std::vector<std::string> spellings = {
        "ms0:/a/b/c.txt",     "ms0:\\a\\b\\c.txt",     "ms0:/a\\b/c.txt",     "ms0:a/b/c.txt",
        "ms0://a//b///c.txt", "ms0:/./a/./b/c.txt",    "ms0:/a/x/../b/c.txt", "ms0:/a/missing/../b/c.txt",
        "ms0:/a/b/c.txt/",    "  ms0:/a/b/c.txt",      "ms0:/a/b/../../a/b/c.txt",
    };
    for (const auto& path : spellings) {
        SCOPED_TRACE(path);
        const int fd = card_.open(path, kIoRdOnly, 0);
        EXPECT_EQ(read_text(fd, 16), "found");
        EXPECT_EQ(card_.close(fd), 0);
    }
    // Every one of these spellings reduces to the root, which dopen accepts.
    for (const char* root : {"ms0:", "ms0:/", "ms0:\\", "ms0:/a/..", "ms0:/."}) {
        SCOPED_TRACE(root);
        const int fd = card_.dopen(root);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(card_.dclose(fd), 0);
    }
}

TEST_F(MemoryStickTest, NothingAboveTheRootIsReachable) {
    put(outside_ / "victim.txt", "keep me");
    put(root_ / "a" / "inside.txt", "inside");  // reachable if a ".." above the root were ignored
    const auto before = tree(base_);
    // A ".." above the root is refused, not clamped to the root. "ms0:/../a/inside.txt" would
    // otherwise reach a real file.
    const std::vector<std::string> escapes = {
        "ms0:/../outside/victim.txt", "ms0:/a/../../outside/victim.txt", "ms0:\\..\\outside\\victim.txt",
        "ms0:/a/b/../../../outside/victim.txt", "ms0:..", "ms0:/../card/a", "ms0:/../a/inside.txt",
        "ms0:/a/../../a/inside.txt",
    };
    for (const auto& path : escapes) {
        SCOPED_TRACE(path);
        EXPECT_EQ(card_.open(path, kIoRdOnly, 0), kNotFound);
        EXPECT_EQ(card_.open(path, kIoWrOnly | kIoCreat | kIoTrunc, 0), kNotFound);
        EXPECT_EQ(card_.remove(path), kNotFound);
        EXPECT_EQ(card_.dopen(path), kNotFound);
        // The escaping path is used as the parent of a new folder, to check that mkdir refuses it
        // too.
        EXPECT_EQ(card_.mkdir(path + "/new", 0777), kNotFound);
    }
    EXPECT_EQ(tree(base_), before);
    EXPECT_EQ(contents(outside_ / "victim.txt"), "keep me");
    EXPECT_EQ(contents(root_ / "a" / "inside.txt"), "inside");
    EXPECT_EQ(card_.open_descriptors(), 0u);
}

TEST_F(MemoryStickTest, SymbolicLinksAreNeverFollowed) {
    put(outside_ / "victim.txt", "keep me");
    fs::create_directory(outside_ / "sub");
    // The directory link points at `outside` itself. The file link points at an existing file, and
    // the two dangling links point at names that do not exist yet.
    fs::create_directory_symlink(outside_, root_ / "linkdir");
    fs::create_symlink(outside_ / "victim.txt", root_ / "linkfile");
    fs::create_symlink(outside_ / "planted.txt", root_ / "dangling");
    fs::create_symlink(outside_ / "planted_dir", root_ / "dangling_dir");
    const auto before = tree(base_);

    // Each link counts as not-found, whether it is the last component or a folder on the way. This
    // holds for every case spelling, and also for dangling links that a create would otherwise
    // follow.
    const std::vector<CodeCase> cases = {
        {"read a linked file", [](MemoryStick& c) { return c.open("ms0:/linkfile", kIoRdOnly, 0); }, kNotFound},
        {"write a linked file", [](MemoryStick& c) { return c.open("ms0:/linkfile", kIoWrOnly | kIoTrunc, 0); },
         kNotFound},
        {"create over a linked file",
         [](MemoryStick& c) { return c.open("ms0:/LinkFile", kIoWrOnly | kIoCreat | kIoTrunc, 0); }, kNotFound},
        {"create through a dangling link",
         [](MemoryStick& c) { return c.open("ms0:/dangling", kIoWrOnly | kIoCreat, 0); }, kNotFound},
        {"read through a linked folder",
         [](MemoryStick& c) { return c.open("ms0:/linkdir/victim.txt", kIoRdOnly, 0); }, kNotFound},
        {"write through a linked folder",
         [](MemoryStick& c) { return c.open("ms0:/LINKDIR/victim.txt", kIoWrOnly | kIoTrunc, 0); }, kNotFound},
        {"create in a linked folder",
         [](MemoryStick& c) { return c.open("ms0:/linkdir/planted.txt", kIoWrOnly | kIoCreat, 0); }, kNotFound},
        {"list a linked folder", [](MemoryStick& c) { return c.dopen("ms0:/linkdir"); }, kNotFound},
        {"list below a linked folder", [](MemoryStick& c) { return c.dopen("ms0:/linkdir/sub"); }, kNotFound},
        {"mkdir in a linked folder", [](MemoryStick& c) { return c.mkdir("ms0:/linkdir/made", 0777); },
         kNotFound},
        {"mkdir through a dangling link", [](MemoryStick& c) { return c.mkdir("ms0:/dangling_dir", 0777); },
         kNotFound},
        {"remove a linked file", [](MemoryStick& c) { return c.remove("ms0:/linkfile"); }, kNotFound},
        {"remove through a linked folder", [](MemoryStick& c) { return c.remove("ms0:/linkdir/victim.txt"); },
         kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(card_), c.expected);
    }
    // Besides nothing being changed, nothing was planted in `outside` through the dangling links.
    EXPECT_EQ(tree(base_), before);
    EXPECT_EQ(contents(outside_ / "victim.txt"), "keep me");
    EXPECT_EQ(card_.open_descriptors(), 0u);
}

// The host side's question "which host file is this console path?" gets the
// answer the kernel services act on: the same name among several spellings,
// and nothing behind a link, above the root or of another kind.
TEST_F(MemoryStickTest, HostPathIsTheFileTheServicesUse) {
    // These three names differ only by case. None is spelled exactly like "PIC/B.BMP", so the test
    // does not fix which one is chosen; it only checks that host_path and open pick the same one.
    put(root_ / "Pic" / "b.BMP", "upper");
    put(root_ / "Pic" / "b.bmp", "lower");
    put(root_ / "Pic" / "B.bmp", "mixed");
    put(outside_ / "victim.txt", "outside");
    fs::create_symlink(outside_ / "victim.txt", root_ / "Pic" / "link.bmp");
    fs::create_directory_symlink(outside_, root_ / "linkdir");
    // A FIFO gives a node that is neither a regular file nor a folder.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

    const int fd = card_.open("ms0:/PIC/B.BMP", kIoRdOnly, 0);
    const std::string used = read_text(fd, 16);
    EXPECT_EQ(card_.close(fd), 0);
    const auto found = card_.host_path("ms0:/PIC/B.BMP");
    ASSERT_TRUE(found);
    EXPECT_EQ(contents(*found), used);
    EXPECT_EQ(found->parent_path(), root_ / "Pic");
    // Once the folder has been matched by case, the exact spelling "b.bmp" is preferred among the
    // three files.
    EXPECT_EQ(card_.host_path("ms0:/pic/b.bmp"), root_ / "Pic" / "b.bmp");
    EXPECT_EQ(card_.host_path("MS0:\\pic\\..\\Pic"), root_ / "Pic");
    EXPECT_EQ(card_.host_path("ms0:/"), root_);

    // Links, escapes, the FIFO, missing names, a file used as a folder, another device, and a path
    // with no device each give no host path.
    for (const char* nothing : {"ms0:/Pic/link.bmp", "ms0:/linkdir/victim.txt", "ms0:/../outside/victim.txt",
                                "ms0:/pipe", "ms0:/Pic/missing.bmp", "ms0:/Pic/b.bmp/x", "host0:/Pic/b.bmp",
                                "Pic/b.bmp"}) {
        EXPECT_EQ(card_.host_path(nothing), std::nullopt) << nothing;
    }
    // host_path still answers after the card is pulled, so it does not depend on the card being
    // inserted.
    card_.pull();
    EXPECT_EQ(card_.host_path("ms0:/pic/b.bmp"), root_ / "Pic" / "b.bmp");
}

TEST_F(MemoryStickTest, APipeIsNotAFileAndDoesNotBlock) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    // A read-only open of a FIFO would block on the host until a writer appeared. The card refuses
    // it before that, so this test returns instead of hanging.
    EXPECT_EQ(card_.open("ms0:/pipe", kIoRdOnly, 0), kNotFound);
    EXPECT_EQ(card_.open("ms0:/pipe", kIoWrOnly | kIoCreat, 0), kNotFound);
    EXPECT_EQ(card_.remove("ms0:/pipe"), kNotFound);
    EXPECT_EQ(card_.open_descriptors(), 0u);
}

TEST_F(MemoryStickTest, PullingTheCardKillsEveryDescriptor) {
    put(root_ / "in.txt", "input");
    const int kept = card_.open("ms0:/in.txt", kIoRdOnly, 0);
    const int writer = card_.open("ms0:/out.txt", kIoWrOnly | kIoCreat, 0);
    const int dir = card_.dopen("ms0:/");
    ASSERT_EQ(write_text(writer, "before"), 6);
    ASSERT_EQ(card_.open_descriptors(), 3u);

    // The host files stay as they are. Only the card's state changes, and the open descriptors are
    // kept.
    card_.pull();
    EXPECT_FALSE(card_.inserted());
    std::uint8_t byte = 0;
    EXPECT_EQ(write_text(writer, "after"), kNoMedium);
    EXPECT_EQ(card_.read(kept, {&byte, 1}), kNoMedium);
    EXPECT_EQ(card_.open("ms0:/in.txt", kIoRdOnly, 0), kNoMedium);
    EXPECT_EQ(card_.dopen("ms0:/"), kNoMedium);
    EXPECT_EQ(card_.mkdir("ms0:/new", 0777), kNoMedium);
    EXPECT_EQ(card_.remove("ms0:/in.txt"), kNoMedium);
    // Even an id that was never issued gets the no-medium code. The medium check comes before the
    // descriptor lookup.
    EXPECT_EQ(card_.close(9999), kNoMedium);
    // The failing reads and writes did not release anything. Only a close does, as the next lines
    // show.
    EXPECT_EQ(card_.open_descriptors(), 3u);
    EXPECT_EQ(card_.close(writer), kNoMedium);  // released all the same
    EXPECT_EQ(card_.open_descriptors(), 2u);

    card_.insert();
    EXPECT_TRUE(card_.inserted());
    // After reinsertion the old ids are bad descriptors, not no-medium. They still count as open
    // until they are closed.
    EXPECT_EQ(card_.read(kept, {&byte, 1}), kBadFd);
    EXPECT_EQ(card_.write(writer, bytes_of("x")), kBadFd);
    // Close releases the descriptor even though it returns the bad-descriptor code.
    EXPECT_EQ(card_.close(kept), kBadFd);  // released all the same
    EXPECT_EQ(card_.dclose(dir), kBadFd);
    // All three descriptors have now been released: `writer` while the card was out, and `kept`
    // and `dir` after it went back in.
    EXPECT_EQ(card_.open_descriptors(), 0u);
    // Once released, the id stays a bad descriptor, with no different code for a second close.
    EXPECT_EQ(card_.dclose(dir), kBadFd);

    EXPECT_EQ(contents(root_ / "out.txt"), "before");
    // None of the calls made while the card was out created or removed anything.
    EXPECT_EQ(tree(root_), (std::set<std::string>{"in.txt", "out.txt"}));
    EXPECT_EQ(save("ms0:/again.txt", "works"), 5);
    EXPECT_EQ(contents(root_ / "again.txt"), "works");
}

TEST_F(MemoryStickTest, AFullCardStoresWhatFitsAndFails) {
    // The fixture's card accepts 5 more bytes before it reports full.
    card_.fill_after(5);
    const int fd = card_.open("ms0:/big.bin", kIoWrOnly | kIoCreat, 0);
    EXPECT_EQ(write_text(fd, "abc"), 3);
    // Only "de" fits in the remaining 2 bytes. Those 2 bytes are stored, and the call reports card
    // full instead of a short count.
    EXPECT_EQ(write_text(fd, "defg"), kCardFull);
    EXPECT_EQ(write_text(fd, "h"), kCardFull);
    // An empty write succeeds even on a full card, since it stores nothing.
    EXPECT_EQ(write_text(fd, ""), 0);
    EXPECT_EQ(card_.close(fd), 0);
    EXPECT_EQ(contents(root_ / "big.bin"), "abcde");

    EXPECT_EQ(save("ms0:/more.bin", "x"), kCardFull);
    // The limit counts stored bytes only. Folders and empty files can still be created on a full
    // card.
    EXPECT_EQ(card_.mkdir("ms0:/folder", 0777), 0);
    EXPECT_EQ(card_.close(card_.open("ms0:/folder/empty.bin", kIoWrOnly | kIoCreat, 0)), 0);
    EXPECT_EQ(tree(root_), (std::set<std::string>{"big.bin", "more.bin", "folder", "folder/empty.bin"}));
    EXPECT_EQ(fs::file_size(root_ / "more.bin"), 0u);
}

TEST_F(MemoryStickTest, ACardFullFromTheStartStoresNothing) {
    // With a limit of 0, the first byte written already fails. The open in save still creates the
    // file, but empty.
    card_.fill_after(0);
    EXPECT_EQ(save("ms0:/f.bin", "data"), kCardFull);
    EXPECT_EQ(contents(root_ / "f.bin"), "");
}

TEST_F(MemoryStickTest, CountsOpenDescriptors) {
    put(root_ / "f.txt", "x");
    EXPECT_EQ(card_.open_descriptors(), 0u);
    const int a = card_.open("ms0:/f.txt", kIoRdOnly, 0);
    const int b = card_.open("ms0:/g.txt", kIoWrOnly | kIoCreat, 0);
    const int d = card_.dopen("ms0:/");
    EXPECT_EQ(card_.open("ms0:/missing", kIoRdOnly, 0), kNotFound);
    EXPECT_EQ(card_.dopen("ms0:/missing"), kNotFound);
    EXPECT_EQ(card_.open_descriptors(), 3u);
    // File and directory descriptors come from one id space, so they never collide.
    EXPECT_NE(a, b);
    EXPECT_NE(b, d);
    EXPECT_EQ(card_.close(a), 0);
    EXPECT_EQ(card_.dclose(d), 0);
    EXPECT_EQ(card_.open_descriptors(), 1u);
    EXPECT_EQ(card_.close(b), 0);
    EXPECT_EQ(card_.open_descriptors(), 0u);
}

TEST(MemoryStickSetup, RefusesAMissingFolder) {
    sim::UidAllocator uids;
    // Only the folder and the allocator are passed, so the other settings keep their defaults.
    // Construction checks that the folder exists and throws if it does not.
    EXPECT_THROW({ MemoryStick card(fs::path("/nonexistent/memstick/folder"), uids); }, std::invalid_argument);
}

}  // namespace
