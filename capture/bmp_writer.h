// The capture writer: the shown frame buffer to a 24-bit BMP file.
#pragma once

extern "C" {

// Copies the picture the display is showing into an uncompressed 24-bit BMP
// at `path` (created or truncated), bottom row first, one kernel memory block
// of one row as the only buffer. Every pixel copied is left inverted on the
// screen as a progress sign and is inverted back after the file is closed.
// The caller must have suspended every thread that might draw meanwhile.
// A file that cannot be written completely is removed again, and so is one
// for a display the driver describes with sizes that make no sense.
void write_bmp(const char* path);

}
