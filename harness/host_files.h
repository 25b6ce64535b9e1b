// Host files for a run: a temporary folder to hold its card, and whole files
// read and written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace harness {

// A host folder that exists for the life of the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
// Writes `bytes` as the whole file, making its folders first.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace harness
