// Reading a file the user names, no more of it than the command needs.
//
// A settings file or a module is a regular file of modest size; a folder, a
// device such as /dev/zero, a pipe or a file of gigabytes is none of these
// and is refused with a reason before anything is read, so no command hangs
// or runs out of memory on a wrong path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace zelkshot {

struct FileHead {
    std::vector<std::uint8_t> bytes;  // the first bytes of the file, at most the limit asked for
    std::uint64_t size = 0;           // the whole file's size
};

// The first `limit` bytes of the regular file at `path`, or why it cannot be
// read: "<path> is a folder", "... is not a regular file", or the system's reason.
std::variant<FileHead, std::string> read_file_head(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace zelkshot
