// IoFileMgrForKernel: the memory stick as a kernel caller reaches it.
#include "conformance/probe.h"
#include "kernel/errors.h"

namespace conformance {
namespace {

constexpr int kRead = psp::kIoRdOnly;
constexpr int kWrite = psp::kIoWrOnly;
constexpr auto kNotEmpty = static_cast<std::uint32_t>(psp::err::kNotEmpty);

// The length of the file at `path`, read through the kernel; negative on failure.
int file_length(const char* path) {
    // The file is opened read-only, so a path naming a folder or a missing file returns the open's
    // negative result unchanged.
    const SceUID fd = opened_file(sceIoOpen(path, kRead, 0));
    if (fd < 0) {
        return fd;
    }
    // A single read of up to 128 bytes gives the length only for files no longer than that; a
    // longer file reports 128.
    char buffer[128];
    // The count this one read returns is the value reported; the descriptor is closed before it is
    // returned.
    const int length = sceIoRead(fd, buffer, sizeof buffer);
    close_file(fd);
    return length;
}

// ---------------------------------------------------------------- sceIoOpen

void open_gives_a_descriptor() {
    // The mode 0777 is passed even though the open is read-only; the row expects the open to
    // succeed anyway.
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0777));
    ROW_EXPECT_TRUE(fd >= 0);
    ROW_EXPECT(close_file(fd), 0);
}

void open_of_a_missing_file() {
    // The read-only and write-only opens of missing.bin both expect kFileNotFound, because neither
    // carries CREAT.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/missing.bin", kRead, 0)), kFileNotFound);
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/missing.bin", kWrite, 0)), kFileNotFound);
    // CREAT creates only the last level of the path; the missing folder "nowhere" still gives
    // kFileNotFound.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/nowhere/new.bin", kWrite | psp::kIoCreat, 0777)),
               kFileNotFound);
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/nowhere/new.bin", kRead, 0)), kFileNotFound);
}

void open_exclusive_of_an_existing_file() {
    constexpr int kCreateNew = kWrite | psp::kIoCreat | psp::kIoExcl;
    // data.bin exists, so CREAT|EXCL must refuse it; fresh.bin does not exist, so the same flags
    // create it.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kCreateNew, 0777)), kFileExists);
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/fresh.bin", kCreateNew, 0777));
    ROW_EXPECT_TRUE(fd >= 0);
    close_file(fd);
}

void open_of_a_folder() {
    // The path names the folder DIR, and opening it as a file gives kFileNotFound, not a
    // descriptor.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/DIR", kRead, 0)), kFileNotFound);
}

void open_without_a_direction() {
    // Only CREAT is set, with neither the read bit nor the write bit, so no access direction is
    // given.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", psp::kIoCreat, 0777)), kInvalidArgument);
}

void append_writes_at_the_end() {
    // The file is opened read-write with APPEND and without TRUNC, so its existing kDataBytes
    // bytes are kept.
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", psp::kIoRdWr | psp::kIoAppend, 0777));
    ROW_EXPECT(sceIoWrite(fd, kDataText, kDataBytes), kDataBytes);
    close_file(fd);
    // The old contents plus the appended copy give twice kDataBytes, which is what file_length
    // should then report.
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/data.bin"), 2 * kDataBytes);
}

void truncation_waits_for_the_first_write() {
    // An open with TRUNC that is closed without any write must leave the file at its full
    // kDataBytes.
    SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kWrite | psp::kIoTrunc, 0777));
    ROW_EXPECT(close_file(fd), 0);
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/data.bin"), kDataBytes);
    // A second open with TRUNC, followed by a 3-byte write, must leave exactly those 3 bytes.
    fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kWrite | psp::kIoTrunc, 0777));
    ROW_EXPECT(sceIoWrite(fd, "abc", 3), 3);
    close_file(fd);
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/data.bin"), 3);
}

void names_ignore_case() {
    // The paths vary the case of the device and of the file name, and one starts with three spaces
    // before "ms0:".
    for (const char* path : {"MS0:" ROW_CARD "/data.bin", "Ms0:" ROW_CARD "/DATA.BIN", "   ms0:" ROW_CARD "/Data.Bin",
                             "ms0:" ROW_CARD "/dir/INNER.TXT"}) {
        // A positive length proves the path reached a file that is not empty.
        ROW_EXPECT_TRUE(file_length(path) > 0);
    }
}

void devices() {
    // The device xy0 is unknown and gives kUnknownDevice; no path lookup is involved.
    ROW_EXPECT(opened_file(sceIoOpen("xy0:/data.bin", kRead, 0)), kUnknownDevice);
    // The device name is the 30 letters plus '0', 31 characters in all, the shortest length the
    // row calls too long.
    ROW_EXPECT(opened_file(sceIoOpen("abcdefghijklmnopqrstuvwxyzabcd0:/data.bin", kRead, 0)), kNameTooLong);
    // With no "device:" prefix the path would be taken relative to a current folder, and none is
    // set, so the open fails.
    ROW_EXPECT(opened_file(sceIoOpen("data.bin", kRead, 0)), kNoCurrentDirectory);
}

// The buffer lives at namespace scope, not on the stack of long_paths; only its first 1024 bytes
// are ever written.
char g_long_path[1100];

void long_paths() {
    constexpr char prefix[] = "ms0:" ROW_CARD "/";
    constexpr int kPrefix = sizeof prefix - 1;
    // The prefix is copied without its terminator; kPrefix is sizeof minus 1.
    for (int i = 0; i < kPrefix; ++i) {
        g_long_path[i] = prefix[i];
    }
    for (int i = kPrefix; i < 1023; ++i) {
        // Each index that is a multiple of 100 becomes '/', so past the prefix the path splits
        // into levels of 99 'a' characters.
        g_long_path[i] = (i % 100 == 0) ? '/' : 'a';
    }
    // Ending the string at index 1023 gives a path of exactly 1023 characters, which must give
    // kNameTooLong.
    g_long_path[1023] = 0;
    ROW_EXPECT(opened_file(sceIoOpen(g_long_path, kRead, 0)), kNameTooLong);
    // Moving the end to index 1022 leaves 1022 characters; that is short enough, so the lookup
    // runs and finds nothing.
    g_long_path[1022] = 0;
    ROW_EXPECT(opened_file(sceIoOpen(g_long_path, kRead, 0)), kFileNotFound);
}

void separators_and_dots() {
    for (const char* path :
         {"ms0:\\ZELKCAL\\ROWS\\data.bin", "ms0:" ROW_CARD "/DIR\\inner.txt", "ms0:" ROW_CARD "/./data.bin",
          "ms0:" ROW_CARD "/missing/../data.bin", "ms0:/" ROW_CARD "//DIR//inner.txt"}) {
        ROW_EXPECT_TRUE(file_length(path) > 0);
    }
}

void climbing_above_the_root() {
    // The ".." comes right after the root, so it has no level to drop, and the row expects the
    // lookup to fail.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:/.." ROW_CARD "/data.bin", kRead, 0)), kFileNotFound);
}

void names_fat_refuses() {
    // Every name contains one of the characters * ? < | and a double quote; each open is a write
    // with CREAT.
    for (const char* path : {"ms0:" ROW_CARD "/a*b.bin", "ms0:" ROW_CARD "/a?b.bin", "ms0:" ROW_CARD "/a<b.bin",
                             "ms0:" ROW_CARD "/a|b.bin", "ms0:" ROW_CARD "/a\"b.bin"}) {
        const SceUID fd = opened_file(sceIoOpen(path, kWrite | psp::kIoCreat, 0777));
        if (fd >= 0) {
            made_name(path);  // a file of a name the rows' card never holds otherwise
        }
        // The check runs even when the open succeeded, so a name that was accepted still fails the
        // row.
        ROW_EXPECT(fd, kInvalidArgument);
    }
}

void no_card() {
    // The table runs this row with kCardPulled, so each of the four calls on the card must report
    // kNoDevice.
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0)), kNoDevice);
    ROW_EXPECT(opened_folder(sceIoDopen("ms0:" ROW_CARD "/DIR")), kNoDevice);
    ROW_EXPECT(sceIoMkdir("ms0:" ROW_CARD "/NEW", 0777), kNoDevice);
    ROW_EXPECT(sceIoRemove("ms0:" ROW_CARD "/data.bin"), kNoDevice);
}

// ---------------------------------------------------------------- sceIoRead

void read_counts_what_it_read() {
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    char buffer[64];
    // The row expects a 36-byte file: a 26-byte read fills the buffer and its first byte is '0'.
    ROW_EXPECT(sceIoRead(fd, buffer, 26), 26);
    ROW_EXPECT(buffer[0], '0');
    // Only 10 bytes remain, so a request for 64 returns 10, and the last of them, buffer[9], is
    // 'z'.
    ROW_EXPECT(sceIoRead(fd, buffer, 64), 10);
    ROW_EXPECT(buffer[9], 'z');
    // At the end of the file a further read returns 0, not an error.
    ROW_EXPECT(sceIoRead(fd, buffer, 64), 0);
    close_file(fd);
}

void read_needs_a_readable_descriptor() {
    char buffer[8];
    // The file is opened write-only without CREAT or TRUNC, so data.bin is neither created nor
    // cut.
    const SceUID writer = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kWrite, 0));
    ROW_EXPECT(sceIoRead(writer, buffer, 8), kBadFd);
    close_file(writer);
    // Once closed, the same descriptor value is just as invalid as one that was never opened.
    ROW_EXPECT(sceIoRead(writer, buffer, 8), kBadFd);
    // -1, 0 and 9999 are used as descriptors that are expected not to be open.
    for (SceUID fd : {-1, 0, 9999}) {
        ROW_EXPECT(sceIoRead(fd, buffer, 8), kBadFd);
    }
}

void read_of_a_negative_size() {
    char buffer[8];
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    // 0x80000000 has its top bit set, so taken as a signed 32-bit count it is the most negative
    // size.
    ROW_EXPECT(sceIoRead(fd, buffer, 0x8000'0000u), kIllegalAddr);
    close_file(fd);
}

// ---------------------------------------------------------------- sceIoWrite

void write_counts_what_it_wrote() {
    // new.bin is created by this open; at most 10 bytes of kDataText are written to it.
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/new.bin", kWrite | psp::kIoCreat, 0777));
    ROW_EXPECT(sceIoWrite(fd, kDataText, 10), 10);
    // A write of zero bytes returns 0 and leaves the position at 10.
    ROW_EXPECT(sceIoWrite(fd, kDataText, 0), 0);
    close_file(fd);
    // The file then holds exactly the 10 bytes from the first write.
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/new.bin"), 10);
}

void write_needs_a_writable_descriptor() {
    const SceUID reader = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    ROW_EXPECT(sceIoWrite(reader, "x", 1), kBadFd);
    close_file(reader);
    ROW_EXPECT(sceIoWrite(reader, "x", 1), kBadFd);
    for (SceUID fd : {-1, 0, 9999}) {
        ROW_EXPECT(sceIoWrite(fd, "x", 1), kBadFd);
    }
    // The file keeps its full kDataBytes length, which shows that none of the refused writes
    // changed it.
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/data.bin"), kDataBytes);
}

void write_of_a_negative_size() {
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kWrite, 0));
    // The negative size is checked before any byte is copied; the buffer holds a single byte.
    ROW_EXPECT(sceIoWrite(fd, "x", 0x8000'0000u), kIllegalAddr);
    close_file(fd);
}

void write_to_a_full_card() {
    // The row runs with kCardFull: the open with CREAT must still succeed even though the card is
    // full.
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/new.bin", kWrite | psp::kIoCreat, 0777));
    ROW_EXPECT_TRUE(fd >= 0);
    // Only the write fails, with kNoSpace, rather than returning a short count.
    ROW_EXPECT(sceIoWrite(fd, kDataText, 10), kNoSpace);
    close_file(fd);
}

// ---------------------------------------------------------------- sceIoClose

void close_once() {
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    ROW_EXPECT(close_file(fd), 0);
    // A second close of the same descriptor is refused the same way as the never-opened 9999 and
    // -1.
    ROW_EXPECT(close_file(fd), kBadFd);
    ROW_EXPECT(close_file(9999), kBadFd);
    ROW_EXPECT(close_file(-1), kBadFd);
}

void close_of_a_folder() {
    const SceUID dir = opened_folder(sceIoDopen("ms0:" ROW_CARD "/DIR"));
    // The close of a file must refuse the folder id; had it closed the folder, the close_folder
    // call after it would fail.
    ROW_EXPECT(close_file(dir), kBadFd);
    ROW_EXPECT(close_folder(dir), 0);
}

// ---------------------------------------------------------------- sceIoDopen / sceIoDclose

void dopen_of_folders() {
    // Both spellings of the folder must open, "DIR" and "dir/" with a trailing slash, and so must
    // the root written as "ms0:/" and as "ms0:".
    for (const char* path : {"ms0:" ROW_CARD "/DIR", "ms0:" ROW_CARD "/dir/", "ms0:/", "ms0:"}) {
        const SceUID dir = opened_folder(sceIoDopen(path));
        ROW_EXPECT_TRUE(dir >= 0);
        ROW_EXPECT(close_folder(dir), 0);
    }
    ROW_EXPECT(opened_folder(sceIoDopen("ms0:" ROW_CARD "/missing")), kFileNotFound);
    // A path below the missing folder fails with the same code as the missing folder itself.
    ROW_EXPECT(opened_folder(sceIoDopen("ms0:" ROW_CARD "/missing/DIR")), kFileNotFound);
}

// sceIoDopen on a regular file is refused with kFileNotFound, just as a missing path is.
void dopen_of_a_file() { ROW_EXPECT(opened_folder(sceIoDopen("ms0:" ROW_CARD "/data.bin")), kFileNotFound); }

void dclose_once() {
    const SceUID dir = opened_folder(sceIoDopen("ms0:" ROW_CARD "/DIR"));
    ROW_EXPECT(close_folder(dir), 0);
    ROW_EXPECT(close_folder(dir), kBadFd);
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    // A file descriptor passed to close_folder is refused, and it stays open, as the close_file
    // after it returns 0.
    ROW_EXPECT(close_folder(fd), kBadFd);
    ROW_EXPECT(close_file(fd), 0);
}

// Runs on the helper thread: argp points to the folder id handed to sceKernelStartThread, and the
// result of the close is noted as an event.
int closes_the_folder(SceSize, void* argp) {
    note(close_folder(*static_cast<const SceUID*>(argp)));
    return 0;
}

void a_folder_belongs_to_its_thread() {
    SceUID dir = opened_folder(sceIoDopen("ms0:" ROW_CARD "/DIR"));
    const SceUID other = make_thread(closes_the_folder, kMoreUrgent);
    // The id's bytes are passed as the thread's argument; the helper never opened this folder.
    sceKernelStartThread(other, sizeof dir, &dir);
    std::uint32_t timeout = kHelperWaitUs;
    // The wait must end with 0 within kHelperWaitUs; the timeout is passed by pointer.
    ROW_EXPECT(sceKernelWaitThreadEnd(other, &timeout), 0);
    // Exactly one event, the helper's kBadFd, shows that its close was refused.
    ROW_EXPECT(g_probe.event_count, 1);
    ROW_EXPECT(g_probe.events[0], kBadFd);
    // The folder is still open for the thread that opened it, so its own close returns 0.
    ROW_EXPECT(close_folder(dir), 0);
}

// ---------------------------------------------------------------- sceIoMkdir / sceIoRemove

void mkdir_once() {
    ROW_EXPECT(sceIoMkdir("ms0:" ROW_CARD "/NEW", 0777), 0);
    // "new" differs from "NEW" only in case, so the name counts as taken.
    ROW_EXPECT(sceIoMkdir("ms0:" ROW_CARD "/new", 0777), kFileExists);
    // A name held by a file counts as taken too, not only a name held by a folder.
    ROW_EXPECT(sceIoMkdir("ms0:" ROW_CARD "/data.bin", 0777), kFileExists);
    // Opening the new folder confirms that the first mkdir really made it.
    const SceUID dir = opened_folder(sceIoDopen("ms0:" ROW_CARD "/NEW"));
    ROW_EXPECT_TRUE(dir >= 0);
    close_folder(dir);
}

// Like sceIoOpen with CREAT, mkdir does not create a missing parent folder.
void mkdir_needs_the_parent() { ROW_EXPECT(sceIoMkdir("ms0:" ROW_CARD "/nowhere/NEW", 0777), kFileNotFound); }

void remove_once() {
    ROW_EXPECT(sceIoRemove("ms0:" ROW_CARD "/data.bin"), 0);
    // A second remove of the same file fails, and so does an open of it, both with kFileNotFound.
    ROW_EXPECT(sceIoRemove("ms0:" ROW_CARD "/data.bin"), kFileNotFound);
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0)), kFileNotFound);
    ROW_EXPECT(sceIoRemove("ms0:" ROW_CARD "/nowhere/data.bin"), kFileNotFound);
}

void remove_of_a_folder() {
    // sceIoRemove does not delete folders; the sceIoDopen after it confirms that DIR is still
    // there.
    ROW_EXPECT(sceIoRemove("ms0:" ROW_CARD "/DIR"), kFileNotFound);
    const SceUID dir = opened_folder(sceIoDopen("ms0:" ROW_CARD "/DIR"));
    ROW_EXPECT_TRUE(dir >= 0);
    close_folder(dir);
}

// ---------------------------------------------------------------- sceIoRmdir

void rmdir_of_an_empty_folder() {
    ROW_EXPECT(sceIoMkdir("ms0:" ROW_CARD "/NEW", 0777), 0);
    // The folder is removed under the lower-case spelling of the name it was made with.
    ROW_EXPECT(sceIoRmdir("ms0:" ROW_CARD "/new"), 0);
    ROW_EXPECT(opened_folder(sceIoDopen("ms0:" ROW_CARD "/NEW")), kFileNotFound);
    // After the removal, opening or removing the folder again both give kFileNotFound.
    ROW_EXPECT(sceIoRmdir("ms0:" ROW_CARD "/NEW"), kFileNotFound);
    // A file given to sceIoRmdir is refused with kFileNotFound and is not removed.
    ROW_EXPECT(sceIoRmdir("ms0:" ROW_CARD "/data.bin"), kFileNotFound);
}

void rmdir_of_a_folder_in_use() {
    // DIR holds inner.txt, so it cannot be removed; the open after it confirms that it stays.
    ROW_EXPECT(sceIoRmdir("ms0:" ROW_CARD "/DIR"), kNotEmpty);
    const SceUID dir = opened_folder(sceIoDopen("ms0:" ROW_CARD "/DIR"));
    ROW_EXPECT_TRUE(dir >= 0);
    close_folder(dir);
}

// ---------------------------------------------------------------- sceIoRename

void rename_in_the_folder() {
    ROW_EXPECT(sceIoRename("ms0:" ROW_CARD "/data.bin", "ms0:" ROW_CARD "/new.bin"), 0);
    // The renamed file keeps its contents, kDataBytes bytes.
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/new.bin"), kDataBytes);
    ROW_EXPECT(opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0)), kFileNotFound);
    // The old name is gone, so a second rename from it fails.
    ROW_EXPECT(sceIoRename("ms0:" ROW_CARD "/data.bin", "ms0:" ROW_CARD "/fresh.bin"), kFileNotFound);
}

void rename_into_another_folder() {
    // The target inner.txt already exists, and the rename must fail without replacing it, since
    // inner.txt keeps its 5 bytes.
    ROW_EXPECT(sceIoRename("ms0:" ROW_CARD "/data.bin", "ms0:" ROW_CARD "/DIR/inner.txt"), kFileExists);
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/DIR/inner.txt"), 5);
    // A free target name in another folder works, and the moved file keeps its length.
    ROW_EXPECT(sceIoRename("ms0:" ROW_CARD "/data.bin", "ms0:" ROW_CARD "/DIR/new.bin"), 0);
    ROW_EXPECT(file_length("ms0:" ROW_CARD "/DIR/new.bin"), kDataBytes);
}

// ---------------------------------------------------------------- the card's driver

int opens_the_data_file(SceSize, void*) {
    // Runs on the opener thread: its descriptor goes into g_probe so the row can check it and
    // close it, and event 1 marks the return of its open.
    g_probe.descriptor = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    note(1);
    return 0;
}

int resumes_the_target_later(SceSize, void*) {
    // Waits g_probe.delay_us, notes event 2, then resumes g_probe.target; both fields are set
    // before this thread starts.
    sceKernelDelayThread(g_probe.delay_us);
    note(2);
    sceKernelResumeThread(g_probe.target);
    return 0;
}

// The opener is suspended inside its open (the call takes 500 us, the row
// wakes after 200): the row's own open gets the card only after the opener
// has been resumed 10 ms later and its call has returned. An opener that
// keeps the card keeps every card user waiting, the system menu included:
// without a thread to resume it, it is resumed at once, before the row's own
// card call; whatever check fails later, the resumer still resumes it.
void a_thread_suspended_in_a_card_call_keeps_the_card() {
    const SceUID opener = start_thread(opens_the_data_file, kLessUrgent);
    // After 200 us the opener's open, which takes 500 us, has not yet returned, so no event may be
    // noted.
    sceKernelDelayThread(200);
    ROW_EXPECT(g_probe.event_count, 0);
    ROW_EXPECT(sceKernelSuspendThread(opener), 0);
    // target and delay_us are stored before the resumer is made, because the resumer reads them
    // once it runs.
    g_probe.target = opener;
    g_probe.delay_us = 10'000;
    const SceUID resumer = make_thread(resumes_the_target_later, kLessUrgent);
    // If make_thread failed, its negative id stands as the result and no start is tried.
    const int started = resumer < 0 ? resumer : sceKernelStartThread(resumer, 0, nullptr);
    if (started < 0) {
        sceKernelResumeThread(opener);
    }
    ROW_EXPECT(started, 0);
    const std::uint32_t before = now_us();
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    // The unsigned subtraction still gives the right elapsed time if now_us wraps around between
    // the two reads.
    const std::uint32_t waited = now_us() - before;
    ROW_EXPECT_TRUE(fd >= 0);
    // The row's own open must have waited at least the resumer's 10 000 us delay.
    ROW_EXPECT_TRUE(waited >= 10'000);
    // Event 2, the resumer's, must come before event 1, the opener's return; this shows the
    // opener's call stayed held until it was resumed.
    const int resumed_then_returned[] = {2, 1};
    ROW_EXPECT_TRUE(events_are(resumed_then_returned, 2));
    ROW_EXPECT_TRUE(g_probe.descriptor >= 0);
    // The opener's descriptor is closed by the row, because the opener thread never closes it.
    close_file(g_probe.descriptor);
    close_file(fd);
}

// The host plans a 20 ms stall of the first read (kCardStall).
void a_stalled_call_completes_late() {
    const SceUID fd = opened_file(sceIoOpen("ms0:" ROW_CARD "/data.bin", kRead, 0));
    ROW_EXPECT_TRUE(fd >= 0);
    char bytes[4] = {};
    const std::uint32_t before = now_us();
    // Only the first read is planned to stall; it must still return all 4 bytes.
    ROW_EXPECT(sceIoRead(fd, bytes, sizeof bytes), sizeof bytes);
    // The elapsed time must cover at least the planned stall, kCardStallUs.
    ROW_EXPECT_TRUE(now_us() - before >= kCardStallUs);
    // Byte 3 must equal kDataText[3], so the late read still delivered the right data.
    ROW_EXPECT(bytes[3], kDataText[3]);
    ROW_EXPECT(close_file(fd), 0);
}

// Each row gives the call it checks, what is expected, the Basis of that expectation, flags such
// as kCardPulled, kCardFull or kCardStall (0 for none), the function that runs it, and the kind of
// kernel caller.
constexpr Row kRows[] = {
    {"sceIoOpen", "an existing file opens with a non-negative descriptor (a kernel caller gets an id, not a small index)",
     Basis::Firmware, 0, open_gives_a_descriptor, KernelCaller::ValidArguments},
    {"sceIoOpen", "a missing file without CREAT, or a missing parent folder with or without CREAT: 0x80010002",
     Basis::Hardware, 0, open_of_a_missing_file, KernelCaller::ValidArguments},
    {"sceIoOpen", "CREAT|EXCL on an existing file: 0x80010011 (one emulator; the other says 0x80010002)", Basis::Emulator,
     0, open_exclusive_of_an_existing_file, KernelCaller::ValidArguments},
    {"sceIoOpen", "a folder: 0x80010002", Basis::Hardware, 0, open_of_a_folder, KernelCaller::ValidArguments},
    {"sceIoOpen", "neither the read nor the write bit: 0x80010016", Basis::Emulator, 0, open_without_a_direction, KernelCaller::ValidArguments},
    {"sceIoOpen", "with APPEND every write goes to the end of the file", Basis::Hardware, 0, append_writes_at_the_end, KernelCaller::ValidArguments},
    {"sceIoOpen", "TRUNC cuts the file where the first write lands: an open with TRUNC and no write keeps the contents",
     Basis::Emulator, 0, truncation_waits_for_the_first_write, KernelCaller::ValidArguments},
    {"sceIoOpen", "device names and FAT names match without regard to case; leading spaces are skipped",
     Basis::Firmware, 0, names_ignore_case, KernelCaller::ValidArguments},
    {"sceIoOpen",
     "an unknown device: 0x80020321; a device name of 31 characters or more: 0x8002032D; no device and no current folder: 0x8002032C",
     Basis::Firmware, 0, devices, KernelCaller::ValidArguments},
    {"sceIoOpen", "a path of 1023 characters or more: 0x8002032D", Basis::Firmware, 0, long_paths, KernelCaller::ValidArguments},
    {"sceIoOpen", "'\\' separates levels like '/', empty levels and '.' are dropped, '..' drops the level before it, before any lookup",
     Basis::Emulator, 0, separators_and_dots, KernelCaller::ValidArguments},
    {"sceIoOpen", "'..' above the root: 0x80010002 (emulators ignore it; the card's root stays closed)", Basis::Unverified,
     0, climbing_above_the_root, KernelCaller::ValidArguments},
    {"sceIoOpen", "a name with a character FAT refuses (* ? < > | \"): 0x80010016", Basis::Unverified, 0,
     names_fat_refuses, KernelCaller::ValidArguments},
    {"sceIoOpen", "with no card, every card call answers 0x80010013", Basis::Unverified, kCardPulled, no_card, KernelCaller::ValidArguments},
    {"sceIoRead", "returns the bytes read: fewer than asked at the end of the file, then 0", Basis::Hardware, 0,
     read_counts_what_it_read, KernelCaller::ValidArguments},
    {"sceIoRead", "a write-only, closed, never-opened or negative descriptor: 0x80020323", Basis::Hardware, 0,
     read_needs_a_readable_descriptor, KernelCaller::CheckedByLookup},
    {"sceIoRead", "a negative size: 0x800200D3", Basis::Emulator, 0, read_of_a_negative_size, KernelCaller::ImpossibleArgument},
    {"sceIoWrite", "returns the bytes written, and the file holds them", Basis::Hardware, 0, write_counts_what_it_wrote, KernelCaller::ValidArguments},
    {"sceIoWrite", "a read-only, closed, never-opened or negative descriptor: 0x80020323, nothing written",
     Basis::Hardware, 0, write_needs_a_writable_descriptor, KernelCaller::CheckedByLookup},
    {"sceIoWrite", "a negative size: 0x800200D3", Basis::Emulator, 0, write_of_a_negative_size, KernelCaller::ImpossibleArgument},
    {"sceIoWrite", "a full card: 0x8001001C", Basis::Unverified, kCardFull, write_to_a_full_card, KernelCaller::ValidArguments},
    {"sceIoClose", "0 once; then, and for an unknown or negative descriptor: 0x80020323", Basis::Hardware, 0, close_once, KernelCaller::CheckedByLookup},
    {"sceIoClose", "a folder descriptor is refused with 0x80020323 (it takes sceIoDclose)", Basis::Firmware, 0,
     close_of_a_folder, KernelCaller::CheckedByLookup},
    {"sceIoDopen", "a folder opens (also the root, 'ms0:' and 'ms0:/'); a missing one or a missing parent: 0x80010002",
     Basis::Hardware, 0, dopen_of_folders, KernelCaller::ValidArguments},
    {"sceIoDopen", "a file: 0x80010002", Basis::Emulator, 0, dopen_of_a_file, KernelCaller::ValidArguments},
    {"sceIoDclose", "0 once, then 0x80020323; a file descriptor: 0x80020323", Basis::Firmware, 0, dclose_once, KernelCaller::CheckedByLookup},
    {"sceIoDclose", "a folder descriptor belongs to the thread that opened it: another thread gets 0x80020323",
     Basis::Firmware, 0, a_folder_belongs_to_its_thread, KernelCaller::CheckedByLookup},
    {"sceIoMkdir", "0 for a new folder; a name already taken, whatever its case: 0x80010011", Basis::Emulator, 0,
     mkdir_once, KernelCaller::ValidArguments},
    {"sceIoMkdir", "a missing parent folder: 0x80010002", Basis::Unverified, 0, mkdir_needs_the_parent, KernelCaller::ValidArguments},
    {"sceIoRemove", "0 once; then, or with a missing parent: 0x80010002", Basis::Hardware, 0, remove_once, KernelCaller::ValidArguments},
    {"sceIoRemove", "a folder: 0x80010002, and it stays", Basis::Unverified, 0, remove_of_a_folder, KernelCaller::ValidArguments},
    {"sceIoRmdir", "0 for an empty folder, whatever the case of its name; then, or for a file: 0x80010002",
     Basis::Unverified, 0, rmdir_of_an_empty_folder, KernelCaller::ValidArguments},
    {"sceIoRmdir", "a folder that holds a file: 0x8001005A (FAT's ENOTEMPTY), and it stays", Basis::Unverified, 0,
     rmdir_of_a_folder_in_use, KernelCaller::ValidArguments},
    {"sceIoRename", "a file takes a new name in its folder; then, or for a missing file: 0x80010002",
     Basis::Unverified, 0, rename_in_the_folder, KernelCaller::ValidArguments},
    {"sceIoRename", "a file moves into another folder under a new name; a name already taken: 0x80010011, both files kept",
     Basis::Unverified, 0, rename_into_another_folder, KernelCaller::ValidArguments},
    {"sceIoOpen",
     "the card's driver holds the card from a call's start to its return: a thread suspended inside a call keeps it "
     "until it is resumed and its call returns, and other callers wait",
     Basis::Unverified, 0, a_thread_suspended_in_a_card_call_keeps_the_card, KernelCaller::ValidArguments},
    {"sceIoRead", "a card call can hang inside the driver for a while (a stall the host plans) and then completes "
                  "normally",
     Basis::Unverified, kCardStall, a_stalled_call_completes_late, KernelCaller::ValidArguments},
};

}  // namespace

// The row count comes from the array's size, so the count stays right when rows are added;
// __FILE__ names this file.
extern const RowTable kIoRows = {kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]), __FILE__};

}  // namespace conformance
