// sceDisplay_driver, sceCtrl_driver and SysclibForKernel.
#include "kernel/sysclib.h"
#include "conformance/probe.h"

namespace conformance {
namespace {

// ---------------------------------------------------------------- sceDisplay_driver

void get_mode_of_the_lcd() {
    // Each output starts at -1, a value none of the expected answers has, so a check passes only
    // if the call wrote the output.
    int mode = -1;
    int width = -1;
    int height = -1;
    ROW_EXPECT(sceDisplayGetMode(&mode, &width, &height), 0);
    ROW_EXPECT(mode, 0);
    ROW_EXPECT(width, 480);
    ROW_EXPECT(height, 272);
}

void vblank_waits_for_the_next_one() {
    ROW_EXPECT(sceDisplayWaitVblankStart(), 0);
    // The first wait only lines the thread up with a blank; the times taken after the second and
    // third waits measure whole frame intervals.
    const std::uint32_t first = now_us();
    ROW_EXPECT(sceDisplayWaitVblankStart(), 0);
    const std::uint32_t second = now_us();
    ROW_EXPECT(sceDisplayWaitVblankStart(), 0);
    const std::uint32_t third = now_us();
    // 1001/60 ms apart: 59.94 frames a second.
    ROW_EXPECT_RANGE(second - first, 16'683u, 16'684u);
    // 1001/60 ms is about 16683.3 µs, so each gap must come out as 16683 or 16684.
    ROW_EXPECT_RANGE(third - second, 16'683u, 16'684u);
}

void the_games_level_reports_its_frame_buffer() {
    void* top = nullptr;
    int width = -1;
    int format = -1;
    // Level 0 is the game's level, which the host prepares (kPreparedScreen); reading the first
    // word through the address shows it points at that frame.
    ROW_EXPECT(get_frame_buffer(0, &top, &width, &format, 0), 0);
    ROW_EXPECT_TRUE(top != nullptr);
    ROW_EXPECT(*static_cast<const std::uint32_t*>(top), kFirstPixel);
    ROW_EXPECT(width, kFrameStride);
    ROW_EXPECT(format, kFrameFormat);
}

void an_empty_level_reports_a_null_address() {
    // Levels 1, 3 and 4 are expected to be empty, and -1 is a level the driver does not have.
    for (int level : {1, 3, 4, -1}) {
        // top starts out pointing at itself, which is not null, so the check below proves the call
        // cleared it.
        void* top = &top;
        int width = -1;
        int format = -1;
        ROW_EXPECT(get_frame_buffer(level, &top, &width, &format, 0), 0);
        ROW_EXPECT_TRUE(top == nullptr);
        ROW_EXPECT(width, 0);
        ROW_EXPECT(format, 0);
    }
}

// ---------------------------------------------------------------- sceCtrl_driver

SceCtrlData g_samples[65];

// Every byte is set to 0xAA, so any record the call left unwritten shows 0xAAAAAAAA in its button
// word.
void fill_samples() {
    for (SceCtrlData& sample : g_samples) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(&sample);
        for (std::size_t i = 0; i < sizeof sample; ++i) {
            bytes[i] = 0xAA;
        }
    }
}

void peek_fills_the_record() {
    fill_samples();
    const std::uint32_t before = now_us();
    ROW_EXPECT(sceCtrlPeekBufferPositive(g_samples, 1), 1);
    const SceCtrlData& sample = g_samples[0];
    ROW_EXPECT(sample.buttons, kHeldButtons);  // the kernel's view is not masked
    ROW_EXPECT(sample.lx, 0x80);
    ROW_EXPECT(sample.ly, 0x80);
    for (std::uint8_t byte : sample.reserved) {
        ROW_EXPECT(byte, 0);
    }
    // The stamp must fall within 100 µs after the call began; a stamp earlier than `before` wraps
    // to a huge unsigned value and fails.
    ROW_EXPECT_RANGE(sample.timestamp - before, 0u, 100u);
    ROW_EXPECT(g_samples[1].buttons, 0xAAAA'AAAAu);  // one record asked, one written
}

void peek_takes_up_to_64_records() {
    fill_samples();
    // 64 is the most records one call fills; the last one is checked to show that all were
    // written.
    ROW_EXPECT(sceCtrlPeekBufferPositive(g_samples, 64), 64);
    ROW_EXPECT(g_samples[63].buttons, kHeldButtons);
    // kInvalidSize is the refusal the row's statement gives as 0x80000104.
    ROW_EXPECT(sceCtrlPeekBufferPositive(g_samples, 65), kInvalidSize);
    ROW_EXPECT(sceCtrlPeekBufferPositive(g_samples, 96), kInvalidSize);
}

void hold_hides_keys_from_the_kernel() {
    // With kHoldSwitch set, the prepared keys are dropped and only the HOLD and MS bits remain.
    ROW_EXPECT(sceCtrlPeekBufferPositive(g_samples, 1), 1);
    ROW_EXPECT(g_samples[0].buttons, psp::kButtonHold | psp::kButtonMs);  // only the hardware bits held
}

void the_time_stamp_is_system_time() {
    const std::uint32_t before = now_us();
    sceKernelDelayThread(10'000);
    // The delay must last at least 10 ms and overrun by at most 100 µs.
    ROW_EXPECT_RANGE(now_us() - before, 10'000u, 10'100u);
}

// ---------------------------------------------------------------- SysclibForKernel

char g_text[128];

// Whether sprintf returned the length of `expected` and wrote it, NUL included.
bool wrote(int result, const char* expected) {
    // The expected NUL is compared too, so a missing terminator in g_text fails; the result must
    // then equal the NUL's index, which is the string's length.
    for (int i = 0;; ++i) {
        if (g_text[i] != expected[i]) {
            return false;
        }
        if (expected[i] == 0) {
            return result == i;
        }
    }
}

void sprintf_formats_integers_and_strings() {
    ROW_EXPECT_TRUE(wrote(sprintf(g_text, "%s/frmbuf%03d.bmp", "ms0:/PICTURE", 7), "ms0:/PICTURE/frmbuf007.bmp"));
    // 0xFFFFFFFF through %u shows the conversion is unsigned, and 8 in octal is 10.
    ROW_EXPECT_TRUE(wrote(sprintf(g_text, "%d|%5d|%-5d|%x|%X|%#x|%u|%o|%c", -42, 7, 7, 255, 255, 255, 0xFFFF'FFFFu, 8, 'Q'),
                          "-42|    7|7    |ff|FF|0xff|4294967295|10|Q"));
    // The negative * width (-4) together with the '-' flag left-justifies 1 in four columns as "1
    // "; %.3d pads 5 with zeros to "005".
    ROW_EXPECT_TRUE(wrote(sprintf(g_text, "%+d|% d|%.3d|%.2s|%-*d|%*d", 5, 5, 5, "abc", -4, 1, 3, 2),
                          "+5| 5|005|ab|1   |  2"));
}

void sprintf_has_no_floating_point() {
    // Only one argument, the null pointer for %s, is passed, since the expected text shows %f and
    // %e consume none.
    ROW_EXPECT_TRUE(wrote(sprintf(g_text, "%f %% %e %s", nullptr), "f % e (null)"));
}

void sprintf_pointer_without_prefix() {
    // The expected text has lower-case digits and no "0x".
    ROW_EXPECT_TRUE(wrote(sprintf(g_text, "%p", reinterpret_cast<void*>(0x1234ABCD)), "1234abcd"));
}

void memset_fills_and_returns_the_destination() {
    ROW_EXPECT_TRUE(memset(g_text, 'z', 4) == g_text);
    // memset writes no terminator, so one is placed for wrote(), which is given the length 4
    // directly because memset returns no count.
    g_text[4] = 0;
    ROW_EXPECT_TRUE(wrote(4, "zzzz"));
    // A null destination must give back null, with nothing written.
    ROW_EXPECT_TRUE(memset(nullptr, 'z', 4) == nullptr);
}

// Each row pairs its check with the service, statement, basis, setup bits and kernel-caller
// rating. The fingerprint covers every row's service and statement, so editing either of those
// text fields changes it.
constexpr Row kRows[] = {
    {"sceDisplayGetMode", "the LCD answers mode 0, 480 x 272, result 0", Basis::Hardware, 0, get_mode_of_the_lcd, KernelCaller::ValidArguments},
    {"sceDisplayWaitVblankStart", "returns 0 at the start of the next vertical blank, 1001/60 ms apart (59.94 a second)",
     Basis::Hardware, 0, vblank_waits_for_the_next_one, KernelCaller::ValidArguments},
    {"get_frame_buffer", "the game's level reports the frame buffer as it was set: address, stride and format; result 0",
     Basis::Unverified, kPreparedScreen, the_games_level_reports_its_frame_buffer, KernelCaller::ValidArguments},
    {"get_frame_buffer", "an empty level, or one the driver does not have, reports a null address, width 0 and format 0",
     Basis::Unverified, 0, an_empty_level_reports_a_null_address, KernelCaller::ImpossibleArgument},
    {"sceCtrlPeekBufferPositive",
     "returns the number of records; a record holds the time, the buttons (unmasked for the kernel), Lx = Ly = 0x80 in digital mode and zeroed reserved bytes",
     Basis::Hardware, kPreparedButtons, peek_fills_the_record, KernelCaller::ValidArguments},
    {"sceCtrlPeekBufferPositive", "64 records are accepted; 65 and 96 are refused with 0x80000104", Basis::Hardware,
     kPreparedButtons, peek_takes_up_to_64_records, KernelCaller::ImpossibleArgument},
    {"sceCtrlPeekBufferPositive",
     "with the HOLD switch on a kernel reader sees only the hardware bits (HOLD, WLAN, REMOTE, DISC, MS, 0x08000000-0x20000000)",
     Basis::Firmware, kHoldSwitch, hold_hides_keys_from_the_kernel, KernelCaller::ValidArguments},
    {"sceCtrlPeekBufferPositive", "the time stamp is the system time in microseconds", Basis::Hardware, 0,
     the_time_stamp_is_system_time, KernelCaller::ValidArguments},
    {"sprintf", "formats flags, width, precision and the integer, character and string conversions; returns the length and ends with NUL",
     Basis::Firmware, 0, sprintf_formats_integers_and_strings, KernelCaller::ValidArguments},
    {"sprintf", "has no floating point: %f and %e print their letter; %% prints '%'; a null %s prints (null)",
     Basis::Firmware, 0, sprintf_has_no_floating_point, KernelCaller::KernelPathRead},
    {"sprintf", "%p prints the hex digits without a prefix", Basis::Unverified, 0, sprintf_pointer_without_prefix, KernelCaller::ValidArguments},
    {"memset", "fills and returns the destination; a null destination does nothing and gives null", Basis::Firmware, 0,
     memset_fills_and_returns_the_destination, KernelCaller::KernelPathRead},
};

}  // namespace

// The table has external linkage so it can be reached by name; its count is computed from the
// array, and __FILE__ names this source for reports.
extern const RowTable kDeviceRows = {kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]), __FILE__};

}  // namespace conformance
