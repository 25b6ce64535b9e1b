// Replacing a file whole or not at all: the new bytes are written aside,
// beside the file, flushed to the device, and renamed over it, so a reader
// (or a card pulled out midway) finds the old file or the new one, never a
// part of either. For the tools that edit a memory stick and for the module
// converter.
#pragma once

#include <filesystem>
#include <string_view>

namespace common {

// Where the new bytes of `file` are written before they replace it:
// ".NAME.zelkshot-new" in the same folder.
std::filesystem::path aside_of(const std::filesystem::path& file);

// Replaces (or creates) `file` with `bytes`. A replaced file keeps its
// permissions. Throws std::system_error, "cannot write FILE: reason" or
// "cannot replace FILE: reason", with the error number; `file` is then as it was and nothing is left
// aside.
void replace_file(const std::filesystem::path& file, std::string_view bytes);

// Makes a rename or removal in `folder` reach the device with the folder's entry.
void sync_folder(const std::filesystem::path& folder);

}  // namespace common
