// The capture writer: the shown frame buffer to a 24-bit BMP file.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero calls off the capture in progress: no further row is converted,
// the screen is restored, and the file is removed. Cleared by the caller
// before a capture.
extern std::int32_t g_capture_cancelled;

// Copies the picture the display is showing into an uncompressed 24-bit BMP
// at `path` (created or truncated), bottom row first, one kernel memory block
// of one row as the only buffer. Every pixel copied is left inverted on the
// screen as a progress sign and is inverted back after the file is closed.
// The caller must have suspended every thread that might draw meanwhile.
// A file that cannot be written completely, or whose capture was called off
// (g_capture_cancelled) before it was closed, is removed again, and so is one
// for a display the driver describes with sizes that make no sense.
void write_bmp(const char* path);

}
