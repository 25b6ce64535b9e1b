// The capture writer: the shown frame buffer to a 24-bit BMP file, and the
// hand-over of the screen between the writer and the thread that keeps time.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace zelk_capture {

// How far a capture has come (g_capture_stage).
inline constexpr std::int32_t kStageDescribing = 0;  // settling, asking the display, copying the frame
inline constexpr std::int32_t kStageFrameCopied = 1;  // the frame is in hand, the file is being created
inline constexpr std::int32_t kStageFileOpen = 2;     // the file is being written

}  // namespace zelk_capture

extern "C" {

// Non-zero once the capture was called off: the screen is no longer the
// writer's, it stores nothing more into video memory. A capture that holds a
// copy of the frame still finishes its file from the copy; one without stops
// converting and removes its file. Cleared by prepare_capture().
extern std::int32_t g_capture_cancelled;
// Non-zero while the writer is storing into the frame buffer (a row, or the
// restore at the end); never across a kernel call.
extern std::int32_t g_writer_on_screen;
// The capture's stage (zelk_capture::kStage...).
extern std::int32_t g_capture_stage;
// The kernel block ("frame") holding the frozen frame and the row buffer, or
// 0. The writer takes it; whoever ends the capture gives it back: the writer
// when it still had the screen at the end, else the thread that called the
// capture off, once the writer has ended (release_frame_copy), or the writer
// itself when it outlives that thread (a stop that gave up waiting for it).
extern SceUID g_frame_block;

// Copies the picture the display is showing into an uncompressed 24-bit BMP
// at `path` (created or truncated), bottom row first. The frame is first
// copied into a kernel block of its own, so that the screen can be put back
// exactly at any moment; without that block the rows are read where the
// display scans them, as they are converted. Every pixel written to the file
// is left inverted on the screen as a progress sign and the screen is restored
// after the file is closed. The caller must have suspended every thread that
// might draw meanwhile. A file that cannot be written completely, one whose
// rows could not all be taken from the still frame (called off without a
// copy), and one for a display described with sizes that make no sense, is
// not left on the card.
void write_bmp(const char* path);
// The same, into the save folder's next picture (create_next_shot): the name
// is chosen, and the file created, once the frame is in hand.
void write_next_shot(void);

// Before a capture's writer starts: clears the words above.
void prepare_capture(void);
// Calls the capture off and takes the screen back: waits until the writer is
// not storing into the frame buffer (it may have been preempted in the middle
// of a row), then restores every row it changed. From then on the writer
// stores nothing into memory it does not own. For the thread that freezes the
// game, before it thaws; the writer must have been started.
void take_screen_back(void);
// Gives back the capture's frame block if the writer left it. Only once the
// writer has ended.
void release_frame_copy(void);

}
