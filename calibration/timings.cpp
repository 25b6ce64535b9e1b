// Durations measured with the system clock: each call timed alone, from just
// before it to just after it returns, a few times over.
#include "calibration/calibration.h"
#include "contract/bmp_layout.h"

namespace calibration {
namespace {

// Sample count for most series; it also sizes the local arrays that hold a second or third series
// beside g_samples.
constexpr int kSamples = 5;
constexpr int kPictureRows = 272;
constexpr int kPictures = 3;

// Shared scratch for every series, sized for the largest one (a picture's rows). Each step fills a
// prefix and passes it to record_time before the next step overwrites it, so the steps must run
// one after another.
std::uint32_t g_samples[kPictureRows];

// The timed thread is created and deleted without ever being started, so its entry only has to
// exist.
int returns_at_once(SceSize, void*) { return 0; }

// Opens, closes and fails to open, kSamples times each.
void time_open_and_close() {
    std::uint32_t closes[kSamples];
    std::uint32_t missing[kSamples];
    int done = 0;
    // `done` counts finished rounds. A failure returns before any record_time, so a series is
    // recorded whole or not at all.
    for (; done < kSamples; ++done) {
        std::uint32_t start = now_us();
        const SceUID fd = sceIoOpen(kSmallFile, kRead, 0);
        g_samples[done] = now_us() - start;
        if (fd < 0) {
            record_step_failed("open_existing", fd);
            return;
        }
        start = now_us();
        const int closed = sceIoClose(fd);
        closes[done] = now_us() - start;
        start = now_us();
        const SceUID none = sceIoOpen(kMissingFile, kRead, 0);
        missing[done] = now_us() - start;
        // All three steps are timed before the results are checked. A missing file that opens is a
        // failure too, because open_missing must time an open that fails. Its handle is closed so
        // that it does not stay open.
        if (closed < 0 || none >= 0) {
            // When both checks fail, the close failure is the one reported.
            record_step_failed(closed < 0 ? "close" : "open_missing", closed < 0 ? closed : none);
            if (none >= 0) {
                sceIoClose(none);
            }
            return;
        }
    }
    record_time("open_existing", g_samples, done);
    record_time("close", closes, done);
    record_time("open_missing", missing, done);
}

void time_mkdir() {
    char path[] = "ms0:/ZELKCAL/D0";
    int done = 0;
    for (; done < kSamples; ++done) {
        // Replaces the character just before the terminator, the trailing digit, so each round
        // makes its own directory: round 2 makes ".../D2".
        path[sizeof path - 2] = static_cast<char>('0' + done);
        const std::uint32_t start = now_us();
        const int made = sceIoMkdir(path, 0777);
        g_samples[done] = now_us() - start;
        if (made < 0) {
            record_step_failed("mkdir", made);
            return;
        }
    }
    record_time("mkdir", g_samples, done);
}

// kPictures pictures of 272 rows of `row_bytes`, one write a row into an open
// file: every row of the first picture is a sample of one write, each whole
// picture (first write to last return) a sample of the picture.
void time_picture(const char* path, int row_bytes, const char* row_name, const char* picture_name) {
    std::uint32_t pictures[kPictures];
    // Each picture reopens the file with kWriteNew. Only the first picture's rows are sampled,
    // because a picture's 272 rows exactly fill g_samples.
    for (int picture = 0; picture < kPictures; ++picture) {
        const SceUID fd = sceIoOpen(path, kWriteNew, 0777);
        if (fd < 0) {
            record_step_failed(picture_name, fd);
            return;
        }
        // The picture's time starts after the open and stops before the close, so it covers only
        // the row writes.
        const std::uint32_t first = now_us();
        for (int row = 0; row < kPictureRows; ++row) {
            const std::uint32_t start = now_us();
            const int written = sceIoWrite(fd, g_row_bytes, static_cast<SceSize>(row_bytes));
            if (picture == 0) {
                g_samples[row] = now_us() - start;
            }
            // A short or failed write closes the file and reports the call's result. For picture
            // 0, no row series is recorded.
            if (written != row_bytes) {
                sceIoClose(fd);
                record_step_failed(picture_name, written);
                return;
            }
        }
        pictures[picture] = now_us() - first;
        sceIoClose(fd);
        if (picture == 0) {
            record_time(row_name, g_samples, kPictureRows);
        }
    }
    record_time(picture_name, pictures, kPictures);
}

// One whole-picture write from kernel memory, then reads of it.
void time_big_transfers() {
    std::uint32_t reads[kSamples];
    // Three rounds of writing the whole buffer in one call and reading it back in one call, each
    // call timed separately.
    for (int sample = 0; sample < kPictures; ++sample) {
        SceUID fd = sceIoOpen(kBigFile, kWriteNew, 0777);
        std::uint32_t start = now_us();
        // A failed open is carried in `moved` as its negative code, so one check reports a failed
        // open or a short transfer under the same step name.
        int moved = fd < 0 ? fd : sceIoWrite(fd, g_big_buffer, kBigBytes);
        g_samples[sample] = now_us() - start;
        if (fd >= 0) {
            sceIoClose(fd);
        }
        if (moved != static_cast<int>(kBigBytes)) {
            record_step_failed("write_391734", moved);
            return;
        }
        // Reads back the file just written, into the buffer it came from.
        fd = sceIoOpen(kBigFile, kRead, 0);
        start = now_us();
        moved = fd < 0 ? fd : sceIoRead(fd, g_big_buffer, kBigBytes);
        reads[sample] = now_us() - start;
        if (fd >= 0) {
            sceIoClose(fd);
        }
        if (moved != static_cast<int>(kBigBytes)) {
            record_step_failed("read_391734", moved);
            return;
        }
    }
    record_time("write_391734", g_samples, kPictures);
    record_time("read_391734", reads, kPictures);

    const SceUID fd = sceIoOpen(kBigFile, kRead, 0);
    if (fd < 0) {
        record_step_failed("read_1440", fd);
        return;
    }
    // Successive 1440-byte reads on one handle, each continuing where the previous one stopped,
    // from the start of the file.
    for (int sample = 0; sample < kSamples; ++sample) {
        const std::uint32_t start = now_us();
        const int read = sceIoRead(fd, g_row_bytes, 1440);
        g_samples[sample] = now_us() - start;
        if (read != 1440) {
            sceIoClose(fd);
            record_step_failed("read_1440", read);
            return;
        }
    }
    sceIoClose(fd);
    record_time("read_1440", g_samples, kSamples);
}

// The whole picture again, in the capture writer's pieces (the last one the
// rest), into one open file: beside write_picture_1440 (one call a row) and
// write_391734 (one call), what the pieces cost on this card.
void time_picture_in_pieces() {
    constexpr std::uint32_t kPiece = zelk_bmp::kPieceBytes;
    std::uint32_t pictures[kPictures];
    for (int sample = 0; sample < kPictures; ++sample) {
        const SceUID fd = sceIoOpen(kBigFile, kWriteNew, 0777);
        if (fd < 0) {
            record_step_failed("write_picture_32768", fd);
            return;
        }
        const std::uint32_t start = now_us();
        for (std::uint32_t at = 0; at < kBigBytes; at += kPiece) {
            // The piece size, or whatever remains if that is less. For 70000 bytes in pieces of
            // 32768, the writes are 32768, 32768 and 4464.
            const std::uint32_t size = kBigBytes - at < kPiece ? kBigBytes - at : kPiece;
            const int written = sceIoWrite(fd, g_big_buffer + at, size);
            if (written != static_cast<int>(size)) {
                sceIoClose(fd);
                record_step_failed("write_picture_32768", written);
                return;
            }
        }
        pictures[sample] = now_us() - start;
        sceIoClose(fd);
    }
    record_time("write_picture_32768", pictures, kPictures);
}

}  // namespace

void run_timings() {
    // The first wait lines up with a vblank start. Each sample after it then spans one period from
    // one vblank start to the next, because `before` is carried over.
    int waited = sceDisplayWaitVblankStart();
    std::uint32_t before = now_us();
    // The series stops at the first wait that fails, and only the failure is recorded.
    for (int sample = 0; sample < kSamples && waited >= 0; ++sample) {
        waited = sceDisplayWaitVblankStart();
        const std::uint32_t after = now_us();
        g_samples[sample] = after - before;
        before = after;
    }
    if (waited < 0) {
        record_step_failed("vblank_period", waited);
    } else {
        record_time("vblank_period", g_samples, kSamples);
    }

    for (int sample = 0; sample < kSamples; ++sample) {
        const std::uint32_t start = now_us();
        // Only the create is timed; the delete that follows is not.
        const SceUID id = sceKernelCreateThread("ZelkCalTimed", returns_at_once, 0x30, 0x200, 0, nullptr);
        g_samples[sample] = now_us() - start;
        if (id < 0) {
            record_step_failed("create_thread", id);
            // A failed create ends the series before its last round, so create_thread is never
            // recorded.
            break;
        }
        // A failed delete is reported, but the series goes on, so create_thread can still be
        // recorded.
        if (const int deleted = sceKernelDeleteThread(id); deleted < 0) {
            record_step_failed("delete_thread", deleted);
        }
        if (sample == kSamples - 1) {
            record_time("create_thread", g_samples, kSamples);
        }
    }

    // Three delays of 100000 µs. Each sample is the whole time the call took to return.
    for (int sample = 0; sample < kPictures; ++sample) {
        const std::uint32_t start = now_us();
        sceKernelDelayThread(100'000);
        g_samples[sample] = now_us() - start;
    }
    record_time("delay_100000", g_samples, kPictures);

    // A delay of 1 µs lasts the kernel's shortest delay.
    for (int sample = 0; sample < kSamples; ++sample) {
        const std::uint32_t start = now_us();
        sceKernelDelayThread(1);
        g_samples[sample] = now_us() - start;
    }
    record_time("delay_1", g_samples, kSamples);
}

void run_card_timings() {
    // Fills the row buffer with each index cut to a byte (byte 300 holds 44). This buffer is the
    // data for the small file and for every row write.
    for (int i = 0; i < kRowBytes; ++i) {
        g_row_bytes[i] = static_cast<std::uint8_t>(i);
    }
    // open_existing needs the small file on the card first. If writing it fails, open, close and
    // open_missing are skipped, and the failure is reported as open_existing.
    if (const int written = card_write_file(kSmallFile, g_row_bytes, 1440); written < 0) {
        record_step_failed("open_existing", written);
    } else {
        time_open_and_close();
    }
    // mkdir and the row-by-row pictures run whether or not the small file was written.
    time_mkdir();
    time_picture("ms0:/ZELKCAL/PIC1440.BIN", 1440, "write_1440", "write_picture_1440");
    time_picture("ms0:/ZELKCAL/PIC2880.BIN", 2880, "write_2880", "write_picture_2880");
    // The whole-picture transfers need the big buffer and are skipped when it is null.
    if (g_big_buffer != nullptr) {
        time_big_transfers();
        time_picture_in_pieces();
    }
}

}  // namespace calibration
