// The capture writer: the shown frame to a 24-bit BMP file, and the one
// state a capture's two threads share (docs/frozen-time.md tells how they
// hand the screen to each other).
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace zelk_capture {

// How far a capture has come (CaptureState::stage).
inline constexpr std::int32_t kStageDescribing = 0;  // settling, asking the display, copying the frame
inline constexpr std::int32_t kStageFrameCopied = 1;  // the frame is in hand, the file is being created
inline constexpr std::int32_t kStageFileOpen = 2;     // the file is being written

// What the screen holds of a capture, for whoever puts it back: the rows are
// counted from the bottom one; row k of the frame is at `bottom` - k * pitch,
// its copy (if any) at `copy` + k * copy_pitch, shifted by where the frame's
// row starts within its word. Written by the screen's owner only.
struct Band {
    std::uintptr_t bottom;
    std::uintptr_t pitch;
    std::uintptr_t copy;  // 0: no copy, the rows are restored by inverting them again
    std::uintptr_t copy_pitch;
    std::uint32_t row_bytes;
    std::uint32_t pixel_bytes;
    std::uint32_t mask;
    int columns;
    int rows_on_screen;  // rows changed on screen, from the bottom
};

// One capture. The thread that keeps time owns it and hands it to the writer
// as the writer thread's argument; the words both read while the other runs
// are sequentially consistent atomics (a `sync` on the console).
struct CaptureState {
    // Non-zero once the capture is called off: the screen is no longer the
    // writer's, and it stores nothing more into memory it does not own.
    std::int32_t called_off;
    // Non-zero while the writer stores into the frame buffer (a row, or the
    // restore at the end); never across a kernel call.
    std::int32_t on_screen;
    // Non-zero once the thread that called the capture off has put the screen
    // back: from then on only the writer uses the frame block.
    std::int32_t screen_taken_back;
    std::int32_t stage;  // kStage...
    // The kernel block ("frame") holding the frozen frame and the row buffer, or 0.
    SceUID frame_block;
    // The file to write, or null for the save folder's next picture
    // (create_next_shot), named once the frame is in hand.
    const char* path;
    Band band;
};

// Before a capture's writer starts: the capture of `path` (see CaptureState),
// not called off, nothing on screen, no block.
void prepare_capture(CaptureState& capture, const char* path);
// The writer's whole work, on its own thread: copies the picture the display
// shows into the capture's file, then gives the frame block back, as its last
// user (after a call-off, once the screen was taken back). The caller must
// have suspended every thread that might draw meanwhile.
void run_capture(CaptureState& capture);
// Calls the capture off and takes the screen back: waits until the writer is
// not storing into the frame buffer (it may have been preempted in the middle
// of a row), then restores every row it changed. For the thread that freezes
// the game, before it thaws; the writer must have been started.
void take_screen_back(CaptureState& capture);

}  // namespace zelk_capture

extern "C" {

// A capture into `path` (created or truncated) on the calling thread, with
// nobody to call it off. A file that cannot be written completely, and one for
// a display described with sizes that make no sense, is not left on the card.
void write_bmp(const char* path);
// The same, into the save folder's next picture.
void write_next_shot(void);

}
