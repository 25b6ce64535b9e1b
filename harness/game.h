// A game to photograph: threads that keep the screen moving (and as many
// others as the console's settings ask for: sim::GameLoad).
//
// Principle of operation: the game draws straight into the frame buffer the
// display shows (single-buffered), so anything that captures the screen while
// the game runs sees rows of two frames. Its render thread waits for every
// vertical blank and draws the next frame: an animated scene in which every
// row changes from one frame to the next, with the frame number written large
// in the picture. A second thread stands for the game's logic and ticks on
// its own timer. Frame n is a pure function of n, so a test can compare a
// capture against the frame that was on screen.
//
// A game may also use the memory stick from a third thread, through the same
// kernel services as the plugin (so the card driver's lock applies to it):
// "stream" reads its image file on the card in 32 KiB chunks, start to end
// and over again, without a pause, as a game run from a disc image kept on
// the card does; "save" writes a 256 KiB save file in 8 KiB writes every few
// seconds. Its files live in kGameFolder: the image is put there, from the
// host side, when the game is created and the card does not hold it yet.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/console.h"

namespace harness {

// What the game does with the memory stick.
enum class GameCard { None, Stream, Save };

// The card folder of the game's files, and the files in it.
inline constexpr const char* kGameFolder = "ms0:/ZELKGAME";
inline constexpr const char* kGameImageFile = "ms0:/ZELKGAME/IMAGE.ISO";
inline constexpr const char* kGameSaveFile = "ms0:/ZELKGAME/SAVE.DAT";

struct GameSettings {
    int pixel_format = 3;
    int width = 480;  // also sets the display mode's size
    int height = 272;
    int buffer_width = 512;
    std::uint32_t vram_offset = 0;  // where the frame buffer starts in video memory
    int level = 0;                  // the display driver's slot the game fills
    int render_priority = 0x18;     // more urgent than the plugin's worker
    int logic_priority = 0x30;
    // How often the logic thread ticks; a long run slows it to keep the host's work down.
    std::uint32_t logic_period_us = 10'000;
    GameCard card = GameCard::None;
    int card_priority = 0x28;  // between the plugin's worker and the logic
    std::uint32_t image_bytes = 1 << 20;      // the streamed image's size, when the game creates it
    std::uint32_t stream_chunk_bytes = 32 << 10;
    std::uint32_t save_bytes = 256 << 10;
    std::uint32_t save_chunk_bytes = 8 << 10;
    std::uint32_t save_period_us = 3'000'000;  // from the end of one save to the start of the next
};

class Game {
public:
    // Shows the game's frame buffer with frame 0 drawn, and starts its threads
    // ("GameRender", "GameLogic") on `console`. Create the game after the
    // plugin has started, as a game is launched after the plugins are loaded.
    Game(sim::Console& console, GameSettings settings = {});

    // The pixel word of frame `frame` at (x, y), in `settings.pixel_format`.
    static std::uint32_t pixel(const GameSettings& settings, int x, int y, std::uint64_t frame);
    // Frame `frame` as 24-bit blue, green, red bytes, bottom row first, rows
    // padded to four bytes: what a capture of it must contain after the header.
    static std::vector<std::uint8_t> bmp_rows(const GameSettings& settings, std::uint64_t frame);
    // Row `y` (counted from the top) of frame `frame` in the same form, padding included.
    static std::vector<std::uint8_t> bmp_row(const GameSettings& settings, int y, std::uint64_t frame);

    const GameSettings& settings() const { return settings_; }
    // Frames completed by the render thread; the screen shows frame
    // frames_drawn() whenever the render thread is not in the middle of one.
    std::uint64_t frames_drawn() const;
    // How often the render thread, about to draw, found its frame buffer no
    // longer holding the picture it last drew (someone else wrote there while
    // the game ran or stood still), and when it first did (0: never).
    std::uint64_t frames_overwritten() const;
    sim::Micros first_overwritten_at() const;
    std::uint64_t logic_ticks() const;
    // Card calls the card thread has made that returned (every open, read,
    // write and close, failed or not).
    std::uint64_t card_calls() const;
    std::int32_t render_thread() const { return render_thread_; }
    std::int32_t logic_thread() const { return logic_thread_; }
    // "GameStream" or "GameSave"; 0 when the game does not use the card.
    std::int32_t card_thread() const { return card_thread_; }
    // "GameHelper1" and on: the threads besides the render and logic ones
    // that the console's settings ask for (sim::GameLoad).
    const std::vector<std::int32_t>& helper_threads() const { return helper_threads_; }

    // How often the logic thread ticks by default.
    static constexpr std::uint32_t kLogicPeriodUs = 10'000;

private:
    struct State;
    // The card thread's bodies.
    static int stream_image(sim::Console& console, State& state);
    static int save_often(sim::Console& console, State& state);

    GameSettings settings_;
    // Shared with the game's threads, so that they stay safe to unwind when
    // the console is switched off after the Game object is gone.
    std::shared_ptr<State> state_;
    std::int32_t render_thread_ = 0;
    std::int32_t logic_thread_ = 0;
    std::int32_t card_thread_ = 0;
    std::vector<std::int32_t> helper_threads_;
    // A helper's tick (plus a millisecond or more, so they do not all wake at once) and its stack.
    static constexpr std::uint32_t kHelperPeriodUs = 50'000;
    static constexpr int kHelperStackBytes = 0x1000;
};

// A still picture: 8-bit red, green, blue per pixel, row by row from the top.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Shows `image` in frame-buffer slot 0 in `pixel_format`, each channel keeping
// its top bits, and sets the display size to the image's.
void show_still(sim::Console& console, const RgbImage& image, int pixel_format, int buffer_width);

}  // namespace harness
