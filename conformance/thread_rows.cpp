// ThreadManForKernel: creating, starting, waiting for, delaying, listing,
// suspending and resuming threads, and who runs next.
#include "conformance/probe.h"

namespace conformance {
namespace {

// ---------------------------------------------------------------- sceKernelCreateThread

void create_gives_a_dormant_thread() {
    // The helper is more urgent, so it would run the moment it became ready. The 1000 us delay
    // gives it the chance, and an event count of 0 shows it never started.
    const SceUID id = make_thread(notes_one, kMoreUrgent);
    ROW_EXPECT_TRUE(id > 0);
    sceKernelDelayThread(1000);
    ROW_EXPECT(g_probe.event_count, 0);
    std::uint32_t timeout = 1000;
    // A dormant target answers with kDormant at once, not with a time-out after 1000 us.
    ROW_EXPECT(sceKernelWaitThreadEnd(id, &timeout), kDormant);
}

void create_refuses_a_null_name() {
    // made_thread wraps the call so that an unexpected success is still given back by the driver.
    ROW_EXPECT(made_thread(sceKernelCreateThread(nullptr, returns_five, kLessUrgent, kStack, 0, nullptr)), kError);
}

void create_accepts_empty_and_duplicate_names() {
    ROW_EXPECT_TRUE(made_thread(sceKernelCreateThread("", returns_five, kLessUrgent, kStack, 0, nullptr)) > 0);
    const SceUID first = made_thread(sceKernelCreateThread("twin", returns_five, kLessUrgent, kStack, 0, nullptr));
    const SceUID second = made_thread(sceKernelCreateThread("twin", returns_five, kLessUrgent, kStack, 0, nullptr));
    // Both twins must succeed and receive distinct ids.
    ROW_EXPECT_TRUE(first > 0 && second > 0 && first != second);
}

void create_checks_the_priority() {
    // The two ends of the accepted range; the second loop tries values just outside it, plus 0 and
    // -1.
    for (int priority : {0x08, 0x77}) {
        ROW_EXPECT_TRUE(made_thread(sceKernelCreateThread("p", returns_five, priority, kStack, 0, nullptr)) > 0);
    }
    for (int priority : {0, 0x07, 0x78, -1}) {
        ROW_EXPECT(made_thread(sceKernelCreateThread("p", returns_five, priority, kStack, 0, nullptr)),
                   kIllegalPriority);
    }
}

void create_refuses_small_stacks() {
    // 0x1FF is one byte below 0x200, the smallest size that is then shown to be accepted.
    for (int size : {0, 1, 0x1FF}) {
        ROW_EXPECT(made_thread(sceKernelCreateThread("s", returns_five, kLessUrgent, size, 0, nullptr)),
                   kIllegalStackSize);
    }
    ROW_EXPECT_TRUE(made_thread(sceKernelCreateThread("s", returns_five, kLessUrgent, 0x200, 0, nullptr)) > 0);
}

void create_refuses_huge_stacks() {
    for (std::uint32_t size : {0xFFFF'FFFFu, 0xFFFF'0000u, 0x2000'0000u}) {
        // Cast to int, 0xFFFFFFFF is -1 and 0xFFFF0000 is negative, while 0x20000000 stays
        // positive; all three expect kNoMemory.
        const int stack = static_cast<int>(size);
        ROW_EXPECT(made_thread(sceKernelCreateThread("s", returns_five, kLessUrgent, stack, 0, nullptr)), kNoMemory);
    }
}

void create_accepts_a_null_entry() {
    // The thread is never started, so the null entry is never called.
    ROW_EXPECT_TRUE(made_thread(sceKernelCreateThread("n", nullptr, kLessUrgent, kStack, 0, nullptr)) > 0);
}

void create_refuses_an_unmapped_entry() {
    // The row is flagged kConsoleAddressesOnly; this value serves only as an address outside
    // mapped memory.
    const auto entry = reinterpret_cast<SceKernelThreadEntry>(static_cast<std::uintptr_t>(0xDEADBEEFu));
    ROW_EXPECT(made_thread(sceKernelCreateThread("u", entry, kLessUrgent, kStack, 0, nullptr)), kIllegalAddr);
}

void fresh_stack_layout() {
    // 0x7F1 bytes are rounded up to the kStack bytes record_arguments assumes.
    const SceUID id =
        made_thread(sceKernelCreateThread("layout", record_arguments, kMoreUrgent, kStack - 0xF, 0, nullptr));
    // Eight bytes, so record_arguments meets its arglen >= 8 condition and reads the stack words.
    char block[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0};
    // The helper is more urgent, so it runs and fills g_probe before the start returns.
    ROW_EXPECT(sceKernelStartThread(id, sizeof block, block), 0);
    ROW_EXPECT(g_probe.own_id, id);
    ROW_EXPECT(g_probe.stack_words[0], id);
    // The word above the id shows the fill of a fresh stack.
    ROW_EXPECT(g_probe.stack_words[1], 0xFFFF'FFFFu);
}

// A more urgent thread whose delay ends while the creation takes its time
// runs before the creation returns; a failing creation takes no time.
void create_takes_time_and_reschedules() {
    g_probe.delay_us = 1000;
    start_thread(delays_then_returns_five, kMoreUrgent);  // runs until its delay
    sceKernelDelayThread(900);                           // wakes 100 us before it
    // A failing creation must not give the helper's remaining 100 us time to end, so no event may
    // appear yet.
    ROW_EXPECT(made_thread(sceKernelCreateThread(nullptr, returns_five, kLessUrgent, kStack, 0, nullptr)), kError);
    ROW_EXPECT(g_probe.event_count, 0);
    // A successful creation outlasts those 100 us: the helper wakes and, being more urgent, notes
    // 1 before the creation returns.
    ROW_EXPECT_TRUE(make_thread(returns_five, kLessUrgent) > 0);
    ROW_EXPECT(g_probe.event_count, 1);
}

// ---------------------------------------------------------------- sceKernelStartThread

void start_refuses_bad_ids() {
    ROW_EXPECT(sceKernelStartThread(0, 0, nullptr), kIllegalThid);
    // Id 0 gives kIllegalThid, while ids that name no thread give kUnknownThid.
    ROW_EXPECT(sceKernelStartThread(static_cast<SceUID>(0xDEADBEEFu), 0, nullptr), kUnknownThid);
    ROW_EXPECT(sceKernelStartThread(-1, 0, nullptr), kUnknownThid);
}

void start_refuses_a_live_thread() {
    // Being less urgent, the helper has not run yet and is ready; the row's own thread is running.
    // Neither is dormant.
    const SceUID ready = start_thread(returns_five, kLessUrgent);
    ROW_EXPECT(sceKernelStartThread(ready, 0, nullptr), kNotDormant);
    ROW_EXPECT(sceKernelStartThread(sceKernelGetThreadId(), 0, nullptr), kNotDormant);
}

void start_refuses_a_negative_length() {
    const SceUID id = make_thread(returns_five, kLessUrgent);
    char block[4] = {1, 2, 3, 4};
    // Both lengths have the top bit set and so are negative as signed values; the block itself is
    // valid, so the length alone is refused.
    ROW_EXPECT(sceKernelStartThread(id, 0x8000'0000u, block), kIllegalAddr);
    ROW_EXPECT(sceKernelStartThread(id, 0xFFFF'FFFFu, block), kIllegalAddr);
}

void start_copies_the_arguments() {
    // The helper is less urgent, so it cannot run until the row yields, by which point the block
    // is overwritten.
    const SceUID id = make_thread(record_arguments, kLessUrgent);
    char block[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0};
    ROW_EXPECT(sceKernelStartThread(id, sizeof block, block), 0);
    for (char& c : block) {
        c = 'x';  // the caller's buffer is free at once
    }
    // Yields so that the less urgent helper runs and records what it was given.
    sceKernelDelayThread(0);
    ROW_EXPECT(g_probe.arglen, 8);
    // A pointer different from the caller's buffer proves that the kernel passed a copy.
    ROW_EXPECT_TRUE(g_probe.argp != nullptr && g_probe.argp != reinterpret_cast<std::uint8_t*>(block));
    // Little-endian words of the copy: "ABCD" gives 0x44434241 and "EFG\0" gives 0x00474645. These
    // bytes survive only in the copy, since block now holds 'x'.
    ROW_EXPECT(g_probe.argument_bytes[0], 0x44434241u);
    ROW_EXPECT(g_probe.argument_bytes[1], 0x00474645u);
    // The copy lies 0x800 - 0x100 - 0x10 bytes above the stack's lowest word, which holds the id.
    ROW_EXPECT(g_probe.stack_words[0], id);
}

void start_without_a_block_passes_nothing() {
    char block[4] = {1, 2, 3, 4};
    const SceUID null_block = make_thread(record_arguments, kMoreUrgent);
    // Both helpers are more urgent, so each records during its own start. A length of 5 with a
    // null block must still arrive as 0.
    ROW_EXPECT(sceKernelStartThread(null_block, 5, nullptr), 0);
    ROW_EXPECT(g_probe.arglen, 0);
    ROW_EXPECT_TRUE(g_probe.argp == nullptr);
    // Set to 99 so that the second helper must overwrite it; a 0 left over from the first helper
    // could not pass for it.
    g_probe.arglen = 99;
    const SceUID zero_length = make_thread(record_arguments, kMoreUrgent);
    ROW_EXPECT(sceKernelStartThread(zero_length, 0, block), 0);
    ROW_EXPECT(g_probe.arglen, 0);
    ROW_EXPECT_TRUE(g_probe.argp == nullptr);
}

void start_runs_a_more_urgent_thread_at_once() {
    const SceUID urgent = make_thread(notes_one, kMoreUrgent);
    ROW_EXPECT(sceKernelStartThread(urgent, 0, nullptr), 0);
    // The urgent helper ran inside the start: 1 event.
    ROW_EXPECT(g_probe.event_count, 1);
    const SceUID equal = make_thread(notes_two, kRowPriority);
    const SceUID less = make_thread(notes_two, kLessUrgent);
    ROW_EXPECT(sceKernelStartThread(equal, 0, nullptr), 0);
    ROW_EXPECT(sceKernelStartThread(less, 0, nullptr), 0);
    // Equal and less urgent helpers do not preempt the row, so the count is still 1. The delay of
    // 0 then lets both run, giving 3.
    ROW_EXPECT(g_probe.event_count, 1);
    sceKernelDelayThread(0);
    ROW_EXPECT(g_probe.event_count, 3);
}

void start_again_after_the_end() {
    const SceUID id = make_thread(notes_one, kMoreUrgent);
    ROW_EXPECT(sceKernelStartThread(id, 0, nullptr), 0);
    // The helper is more urgent, so it runs to its end inside the first start. The second start
    // therefore finds it dormant again, and each run notes one event.
    ROW_EXPECT(sceKernelStartThread(id, 0, nullptr), 0);
    ROW_EXPECT(g_probe.event_count, 2);
}

// ---------------------------------------------------------------- sceKernelWaitThreadEnd

void wait_returns_the_exit_status() {
    g_probe.delay_us = 10'000;
    // The helper delays 10000 us and returns 5; a null time-out must wait through that delay.
    const SceUID id = start_thread(delays_then_returns_five, kLessUrgent);
    ROW_EXPECT(sceKernelWaitThreadEnd(id, nullptr), 5);
    ROW_EXPECT(g_probe.event_count, 1);
}

void wait_times_out_and_zeroes_the_word() {
    // delays_long never ends until it is released, so a 1000 us wait has to time out.
    const SceUID id = start_thread(delays_long, kLessUrgent);
    std::uint32_t timeout = 1000;
    ROW_EXPECT(sceKernelWaitThreadEnd(id, &timeout), kWaitTimeout);
    ROW_EXPECT(timeout, 0);
}

void wait_writes_back_the_time_left() {
    // The helper delays 1000 us before returning, so about 10000 - 1000 = 9000 us remain. The
    // range allows up to 1000 us more for scheduling.
    g_probe.delay_us = 1000;
    const SceUID id = start_thread(delays_then_returns_five, kLessUrgent);
    std::uint32_t timeout = 10'000;
    ROW_EXPECT(sceKernelWaitThreadEnd(id, &timeout), 5);
    ROW_EXPECT_RANGE(timeout, 8000u, 9000u);
}

void wait_on_a_dormant_thread_answers_at_once() {
    // A created thread that was never started is dormant.
    const SceUID never = make_thread(returns_five, kLessUrgent);
    std::uint32_t timeout = 1234;
    const std::uint32_t before = now_us();
    ROW_EXPECT(sceKernelWaitThreadEnd(never, &timeout), kDormant);
    // The word must be untouched, not decremented.
    ROW_EXPECT(timeout, 1234);
    // The more urgent helper runs to its end inside start_thread, so it is dormant by the first
    // wait.
    const SceUID ended = start_thread(returns_five, kMoreUrgent);
    for (int i = 0; i < 2; ++i) {
        ROW_EXPECT(sceKernelWaitThreadEnd(ended, &timeout), 5);
        ROW_EXPECT(timeout, 1234);
    }
    // The range covers the creation and start, and leaves no room for a wait of 1234 us.
    ROW_EXPECT_RANGE(now_us() - before, 0u, 500u);  // the creation's time, no waiting
}

// Bounded: a kernel that let a thread wait for itself would never wake it.
void wait_refuses_bad_ids() {
    std::uint32_t timeout = kHelperWaitUs;
    ROW_EXPECT(sceKernelWaitThreadEnd(0, &timeout), kIllegalThid);
    // The caller's own id counts as illegal (kIllegalThid), not as an unknown thread.
    ROW_EXPECT(sceKernelWaitThreadEnd(sceKernelGetThreadId(), &timeout), kIllegalThid);
    ROW_EXPECT(sceKernelWaitThreadEnd(-1, &timeout), kUnknownThid);
    ROW_EXPECT(sceKernelWaitThreadEnd(static_cast<SceUID>(0xDEADBEEFu), &timeout), kUnknownThid);
}

void wait_on_a_suspended_thread_times_out() {
    // The helper is less urgent and has not yet run, so it is suspended before its delay and never
    // gets to note or return.
    g_probe.delay_us = 0;
    const SceUID id = start_thread(delays_then_returns_five, kLessUrgent);
    ROW_EXPECT(sceKernelSuspendThread(id), 0);
    std::uint32_t timeout = 5000;
    ROW_EXPECT(sceKernelWaitThreadEnd(id, &timeout), kWaitTimeout);
    ROW_EXPECT(g_probe.event_count, 0);
}

// Reads the target id from the copied argument block and notes the wait's result: 5 when the
// target ended, otherwise the error code.
int waits_for_the_first_thread(SceSize, void* argp) {
    const SceUID target = *static_cast<const SceUID*>(argp);
    std::uint32_t timeout = kHelperWaitUs;
    note(sceKernelWaitThreadEnd(target, &timeout));
    return 0;
}

void every_waiter_is_released_with_the_status() {
    // The target (less urgent) delays 2000 us. The waiter (more urgent) starts at once and blocks
    // on it, then the row blocks on it too.
    g_probe.delay_us = 2000;
    SceUID target = start_thread(delays_then_returns_five, kLessUrgent);
    const SceUID other = make_thread(waits_for_the_first_thread, kMoreUrgent);
    ROW_EXPECT(sceKernelStartThread(other, sizeof target, &target), 0);
    std::uint32_t timeout = kHelperWaitUs;
    ROW_EXPECT(sceKernelWaitThreadEnd(target, &timeout), 5);
    // The waiter's note may come after the row wakes, so the row yields before comparing. The
    // target notes 1 before returning 5, then the waiter notes 5.
    sceKernelDelayThread(0);
    const int expected[] = {1, 5};
    ROW_EXPECT_TRUE(events_are(expected, 2));
}

// ---------------------------------------------------------------- sceKernelDelayThread

void delay_waits_at_least_the_time_asked() {
    const std::uint32_t before = now_us();
    ROW_EXPECT(sceKernelDelayThread(5000), 0);
    // At least the 5000 us asked for, with 100 us of slack.
    ROW_EXPECT_RANGE(now_us() - before, 5000u, 5100u);
}

void delay_of_zero_yields() {
    // The less urgent helper stays ready until the row yields.
    start_thread(notes_one, kLessUrgent);
    ROW_EXPECT(g_probe.event_count, 0);
    ROW_EXPECT(sceKernelDelayThread(0), 0);
    ROW_EXPECT(g_probe.event_count, 1);
}

void delay_lasts_at_least_200_us() {
    // Each request below 200 us is expected to take between 200 and 300 us.
    for (std::uint32_t asked : {0u, 1u, 199u}) {
        const std::uint32_t before = now_us();
        sceKernelDelayThread(asked);
        ROW_EXPECT_RANGE(now_us() - before, 200u, 300u);
    }
}

// ---------------------------------------------------------------- sceKernelGetSystemTimeLow

// The system clock and the controller's timestamps are one clock, and it
// moves by the time a delay took.
void system_time_counts_microseconds_with_the_controller() {
    const std::uint32_t before = sceKernelGetSystemTimeLow();
    // The controller timestamp, read right after the system time, must lie within 100 us of it.
    ROW_EXPECT_RANGE(now_us() - before, 0u, 100u);
    ROW_EXPECT(sceKernelDelayThread(5000), 0);
    ROW_EXPECT_RANGE(sceKernelGetSystemTimeLow() - before, 5000u, 5200u);
}

// ---------------------------------------------------------------- sceKernelGetThreadId

int notes_its_id(SceSize, void*) {
    g_probe.own_id = sceKernelGetThreadId();
    return 0;
}

void get_thread_id_is_the_creators_id() {
    const SceUID me = sceKernelGetThreadId();
    ROW_EXPECT_TRUE(me > 0);
    // The more urgent helper runs inside start_thread, so own_id is already set when start_thread
    // returns.
    const SceUID id = start_thread(notes_its_id, kMoreUrgent);
    ROW_EXPECT(g_probe.own_id, id);
    ROW_EXPECT_TRUE(id != me);
}

// ---------------------------------------------------------------- sceKernelGetThreadmanIdList

// Room for every thread: a fresh simulated console has a handful, a console
// at its system menu many more, and the calibration module runs the rows one
// after the other, their threads left behind.
constexpr int kListRoom = 256;

void list_of_threads_counts_them_all() {
    // a is dormant and b blocks in its long delay; together with the row's thread, at least three
    // threads exist.
    const SceUID a = make_thread(returns_five, kLessUrgent);
    const SceUID b = start_thread(delays_long, kMoreUrgent);
    SceUID ids[kListRoom];
    int count = -1;
    // Called directly, rather than through list_ids, so that the result and the count can be
    // compared.
    const int result = sceKernelGetThreadmanIdList(psp::kIdListThread, ids, kListRoom, &count);
    ROW_EXPECT_TRUE(count >= 3);
    ROW_EXPECT(result, count);
    ROW_EXPECT_TRUE(listed(a, ids, count) && listed(b, ids, count) && listed(sceKernelGetThreadId(), ids, count));
}

void list_counts_what_does_not_fit() {
    SceUID ids[kListRoom];
    // The total comes from a full listing taken just before; nothing is created in between.
    const int total = list_ids(psp::kIdListThread, ids, kListRoom);
    // small[2] is a sentinel that a write past the room of 2 would overwrite.
    SceUID small[3] = {-7, -7, -7};
    int count = -1;
    const int result = sceKernelGetThreadmanIdList(psp::kIdListThread, small, 2, &count);
    ROW_EXPECT(count, total);
    ROW_EXPECT(result, 2);
    ROW_EXPECT(small[2], -7);
}

void list_refuses_unknown_kinds() {
    // Values just outside the accepted ranges 1..14 and 0x40..0x43 (15, 0x3F, 0x44), plus other
    // values.
    for (int kind : {-1, 0, 15, 24, 0x3F, 0x44, 0x80, 0x1000}) {
        SceUID ids[4];
        int count = -7;
        ROW_EXPECT(sceKernelGetThreadmanIdList(kind, ids, 4, &count), kIllegalType);
        ROW_EXPECT(count, -7);
    }
}

void list_accepts_every_object_kind() {
    for (int kind = 1; kind <= 14; ++kind) {
        SceUID ids[kListRoom];
        // list_ids returns a negative error code for a refused kind; as unsigned it is huge and
        // fails the range.
        ROW_EXPECT_RANGE(list_ids(kind, ids, kListRoom), 0u, static_cast<std::uint32_t>(kListRoom));
    }
    for (int kind = 0x40; kind <= 0x43; ++kind) {
        SceUID ids[kListRoom];
        ROW_EXPECT_RANGE(list_ids(kind, ids, kListRoom), 0u, static_cast<std::uint32_t>(kListRoom));
    }
}

void list_of_delaying_threads() {
    // The more urgent delays_long runs into its delay. The more urgent waiter then blocks in
    // sceKernelWaitThreadEnd on it, and the less urgent thread stays ready.
    const SceUID delaying = start_thread(delays_long, kMoreUrgent);
    const SceUID waiting = make_thread(waits_for_the_first_thread, kMoreUrgent);
    SceUID target = delaying;
    sceKernelStartThread(waiting, sizeof target, &target);
    const SceUID ready = start_thread(returns_five, kLessUrgent);
    SceUID ids[kListRoom];
    const int count = list_ids(0x41, ids, kListRoom);
    ROW_EXPECT_TRUE(listed(delaying, ids, count));
    ROW_EXPECT_TRUE(!listed(waiting, ids, count));
    ROW_EXPECT_TRUE(!listed(ready, ids, count));
    ROW_EXPECT_TRUE(!listed(sceKernelGetThreadId(), ids, count));
}

void list_of_suspended_and_dormant_threads() {
    const SceUID waiting = start_thread(delays_long, kMoreUrgent);
    const SceUID ready = start_thread(returns_five, kLessUrgent);
    const SceUID never = make_thread(returns_five, kLessUrgent);
    // The more urgent returns_five ends inside start_thread, so it is dormant.
    const SceUID ended = start_thread(returns_five, kMoreUrgent);
    // waiting is blocked in its delay when suspended, so it is both waiting and suspended.
    ROW_EXPECT(sceKernelSuspendThread(waiting), 0);
    SceUID ids[kListRoom];
    int count = list_ids(0x42, ids, kListRoom);
    ROW_EXPECT_TRUE(listed(waiting, ids, count) && !listed(ready, ids, count));
    count = list_ids(0x43, ids, kListRoom);
    ROW_EXPECT_TRUE(listed(never, ids, count) && listed(ended, ids, count));
    ROW_EXPECT_TRUE(!listed(ready, ids, count) && !listed(waiting, ids, count));
    ROW_EXPECT_TRUE(!listed(sceKernelGetThreadId(), ids, count));
}

void list_pointers() {
    SceUID ids[kListRoom];
    // A null count pointer with a non-null list still succeeds.
    ROW_EXPECT_TRUE(sceKernelGetThreadmanIdList(psp::kIdListThread, ids, kListRoom, nullptr) > 0);
    int count = -1;
    // A null list with room 0 writes nothing, returns 0 and still reports the count.
    ROW_EXPECT(sceKernelGetThreadmanIdList(psp::kIdListThread, nullptr, 0, &count), 0);
    ROW_EXPECT_TRUE(count > 0);
    count = -7;
    // The count keeps its sentinel -7 when the room is refused.
    ROW_EXPECT(sceKernelGetThreadmanIdList(psp::kIdListThread, ids, -1, &count), kIllegalAddr);
    ROW_EXPECT(count, -7);
}

void list_in_creation_order() {
    // Assumes the kind 1 list ends with the two newest threads, in the order they were made.
    const SceUID first = make_thread(returns_five, kLessUrgent);
    const SceUID second = make_thread(returns_five, kLessUrgent);
    SceUID ids[kListRoom];
    const int count = list_ids(psp::kIdListThread, ids, kListRoom);
    ROW_EXPECT_TRUE(count >= 2);
    ROW_EXPECT(ids[count - 2], first);
    ROW_EXPECT(ids[count - 1], second);
}

// ---------------------------------------------------------------- sceKernelSuspendThread / sceKernelResumeThread

void suspend_and_resume_refuse_bad_ids() {
    // Both the suspend and the resume call give kIllegalThid for id 0 and for the caller.
    for (SceUID id : {0, sceKernelGetThreadId()}) {
        ROW_EXPECT(sceKernelSuspendThread(id), kIllegalThid);
        ROW_EXPECT(sceKernelResumeThread(id), kIllegalThid);
    }
    ROW_EXPECT(sceKernelSuspendThread(static_cast<SceUID>(0xDEADBEEFu)), kUnknownThid);
    ROW_EXPECT(sceKernelResumeThread(static_cast<SceUID>(0xDEADBEEFu)), kUnknownThid);
}

void suspend_and_resume_a_dormant_thread() {
    const SceUID never = make_thread(returns_five, kLessUrgent);
    // The more urgent helper runs to its end inside start_thread, so it is dormant like never.
    const SceUID ended = start_thread(returns_five, kMoreUrgent);
    for (SceUID id : {never, ended}) {
        ROW_EXPECT(sceKernelSuspendThread(id), kDormant);
        ROW_EXPECT(sceKernelResumeThread(id), kNotSuspend);
    }
}

void suspend_and_resume_a_live_thread() {
    // ready is less urgent and has not run; waiting is more urgent and runs into its long delay.
    const SceUID ready = start_thread(notes_one, kLessUrgent);
    const SceUID waiting = start_thread(delays_long, kMoreUrgent);
    for (SceUID id : {ready, waiting}) {
        ROW_EXPECT(sceKernelResumeThread(id), kNotSuspend);
        ROW_EXPECT(sceKernelSuspendThread(id), 0);
    }
    // ready would have run during this delay had it not been suspended.
    sceKernelDelayThread(1000);
    ROW_EXPECT(g_probe.event_count, 0);  // a suspended ready thread does not run
}

void suspend_does_not_nest() {
    // The less urgent helper is still ready when it is suspended twice and resumed twice; after
    // the delay of 0 it runs exactly once.
    const SceUID id = start_thread(notes_one, kLessUrgent);
    ROW_EXPECT(sceKernelSuspendThread(id), 0);
    ROW_EXPECT(sceKernelSuspendThread(id), kSuspend);
    ROW_EXPECT(sceKernelResumeThread(id), 0);
    ROW_EXPECT(sceKernelResumeThread(id), kNotSuspend);
    sceKernelDelayThread(0);
    ROW_EXPECT(g_probe.event_count, 1);
}

void a_suspended_wait_still_ends() {
    g_probe.delay_us = 1000;
    // The more urgent helper runs into its 1000 us delay inside start_thread and is suspended
    // while delaying.
    const SceUID id = start_thread(delays_then_returns_five, kMoreUrgent);
    ROW_EXPECT(sceKernelSuspendThread(id), 0);
    sceKernelDelayThread(5000);  // its delay is over, but it stays off the CPU
    ROW_EXPECT(g_probe.event_count, 0);
    ROW_EXPECT(sceKernelResumeThread(id), 0);  // more urgent: it runs at once
    ROW_EXPECT(g_probe.event_count, 1);
}

void resuming_an_equal_thread_does_not_preempt() {
    // An equal-priority helper waits behind the row. After suspend and resume it must still wait
    // until the row yields.
    const SceUID id = start_thread(notes_one, kRowPriority);
    ROW_EXPECT(sceKernelSuspendThread(id), 0);
    ROW_EXPECT(sceKernelResumeThread(id), 0);
    ROW_EXPECT(g_probe.event_count, 0);
    sceKernelDelayThread(0);
    ROW_EXPECT(g_probe.event_count, 1);
}

// ---------------------------------------------------------------- sceKernelDeleteThread

void delete_takes_a_dormant_thread() {
    const SceUID never = make_thread(returns_five, kLessUrgent);
    const SceUID ended = start_thread(returns_five, kMoreUrgent);
    for (SceUID id : {never, ended}) {
        // After a successful delete the id is forgotten, so the driver does not delete it a second
        // time. The id must then be unknown to delete, to start and to the kind 1 list.
        ROW_EXPECT(sceKernelDeleteThread(id), 0);
        forget_thread(id);
        ROW_EXPECT(sceKernelDeleteThread(id), kUnknownThid);
        ROW_EXPECT(sceKernelStartThread(id, 0, nullptr), kUnknownThid);
        SceUID ids[kListRoom];
        const int count = list_ids(psp::kIdListThread, ids, kListRoom);
        ROW_EXPECT_TRUE(count > 0 && !listed(id, ids, count));
    }
}

void delete_refuses_a_live_thread_and_bad_ids() {
    // waiting is blocked in its long delay and ready is less urgent and has not run; neither is
    // dormant.
    const SceUID waiting = start_thread(delays_long, kMoreUrgent);
    const SceUID ready = start_thread(returns_five, kLessUrgent);
    ROW_EXPECT(sceKernelDeleteThread(waiting), kNotDormant);
    ROW_EXPECT(sceKernelDeleteThread(ready), kNotDormant);
    ROW_EXPECT(sceKernelDeleteThread(0), kIllegalThid);
    ROW_EXPECT(sceKernelDeleteThread(sceKernelGetThreadId()), kIllegalThid);
    ROW_EXPECT(sceKernelDeleteThread(static_cast<SceUID>(0xDEADBEEFu)), kUnknownThid);
}

// ---------------------------------------------------------------- who runs next

void a_preempted_thread_goes_first_among_its_peers() {
    start_thread(notes_two, kRowPriority);   // ready behind the caller
    start_thread(returns_five, kMoreUrgent);  // takes the CPU and ends
    note(1);                                  // the caller goes on before its peer
    sceKernelDelayThread(0);
    const int expected[] = {1, 2};
    ROW_EXPECT_TRUE(events_are(expected, 2));
}

void equal_threads_take_turns_in_order() {
    // Both are less urgent, so they run in start order once the row yields.
    start_thread(notes_one, kLessUrgent);
    start_thread(notes_two, kLessUrgent);
    sceKernelDelayThread(0);
    const int expected[] = {1, 2};
    ROW_EXPECT_TRUE(events_are(expected, 2));
}

// conformance_fingerprint hashes each row's service and statement text, so editing either changes
// the fingerprint. The run function is what conformance_run calls.
constexpr Row kRows[] = {
    {"sceKernelCreateThread", "returns a positive id; the thread is dormant (exit status 0x800201A2) and does not run until started",
     Basis::Hardware, 0, create_gives_a_dormant_thread, KernelCaller::ValidArguments},
    {"sceKernelCreateThread", "a null name is refused with 0x80020001", Basis::Hardware, 0, create_refuses_a_null_name, KernelCaller::ImpossibleArgument},
    {"sceKernelCreateThread", "an empty name and a duplicate name are accepted", Basis::Hardware, 0,
     create_accepts_empty_and_duplicate_names, KernelCaller::ValidArguments},
    {"sceKernelCreateThread",
     "priorities 0x08 to 0x77 are accepted, 0, 7, 0x78 and -1 refused with 0x80020193 (the user range; the kernel's own is not established)",
     Basis::Unverified, 0, create_checks_the_priority, KernelCaller::UserCallerOnly},
    {"sceKernelCreateThread", "a stack below 0x200 bytes (0, 1, 0x1FF) is refused with 0x80020194", Basis::Hardware, 0,
     create_refuses_small_stacks, KernelCaller::UserCallerOnly},
    {"sceKernelCreateThread", "a negative or huge stack (0xFFFFFFFF, 0xFFFF0000, 0x20000000) is refused with 0x80020190",
     Basis::Hardware, 0, create_refuses_huge_stacks, KernelCaller::ImpossibleArgument},
    {"sceKernelCreateThread", "a null entry is accepted", Basis::Hardware, 0, create_accepts_a_null_entry, KernelCaller::ImpossibleArgument},
    {"sceKernelCreateThread", "an entry outside mapped memory (0xDEADBEEF) is refused with 0x800200D3", Basis::Hardware,
     kConsoleAddressesOnly, create_refuses_an_unmapped_entry, KernelCaller::ImpossibleArgument},
    {"sceKernelCreateThread",
     "the stack size is rounded up to 0x100 bytes; a fresh stack is filled with 0xFF and its lowest word holds the thread's id",
     Basis::Hardware, 0, fresh_stack_layout, KernelCaller::ValidArguments},
    {"sceKernelCreateThread",
     "a successful creation takes long enough for a more urgent thread whose delay ends meanwhile to run before it returns; a failing one does not",
     Basis::Hardware, 0, create_takes_time_and_reschedules, KernelCaller::ValidArguments},
    {"sceKernelStartThread", "id 0 is refused with 0x80020197, an unknown id with 0x80020198", Basis::Hardware, 0,
     start_refuses_bad_ids, KernelCaller::CheckedByLookup},
    {"sceKernelStartThread", "a thread that is not dormant (ready, or the caller) is refused with 0x800201A4",
     Basis::Hardware, 0, start_refuses_a_live_thread, KernelCaller::CheckedByLookup},
    {"sceKernelStartThread", "a negative argument length is refused with 0x800200D3", Basis::Hardware, 0,
     start_refuses_a_negative_length, KernelCaller::ImpossibleArgument},
    {"sceKernelStartThread",
     "the argument block is copied just under the stack's reserved top 0x100 bytes, 16-byte aligned; the entry gets (length, copy) and the caller's buffer is free at once",
     Basis::Hardware, 0, start_copies_the_arguments, KernelCaller::ValidArguments},
    {"sceKernelStartThread", "a null block (whatever the length) or a zero length gives the entry (0, NULL)",
     Basis::Hardware, 0, start_without_a_block_passes_nothing, KernelCaller::ValidArguments},
    {"sceKernelStartThread",
     "a more urgent thread runs before the start returns; one of equal or lower urgency waits until the caller gives up the CPU",
     Basis::Hardware, 0, start_runs_a_more_urgent_thread_at_once, KernelCaller::ValidArguments},
    {"sceKernelStartThread", "a thread that has ended can be started again", Basis::Hardware, 0, start_again_after_the_end, KernelCaller::ValidArguments},
    {"sceKernelWaitThreadEnd", "returns the target's exit status (the entry's return value); a null time-out waits until the end",
     Basis::Hardware, kWaitsWithoutTimeOut, wait_returns_the_exit_status, KernelCaller::ValidArguments},
    {"sceKernelWaitThreadEnd", "when the time runs out: 0x800201A8, and 0 is written into the time-out word",
     Basis::Hardware, 0, wait_times_out_and_zeroes_the_word, KernelCaller::ValidArguments},
    {"sceKernelWaitThreadEnd", "when the target ends in time, the time left is written into the time-out word",
     Basis::Emulator, 0, wait_writes_back_the_time_left, KernelCaller::ValidArguments},
    {"sceKernelWaitThreadEnd",
     "a dormant target answers at once with its exit status (0x800201A2 if never started, its status on every call after its end), leaving the time-out word alone",
     Basis::Hardware, 0, wait_on_a_dormant_thread_answers_at_once, KernelCaller::ValidArguments},
    {"sceKernelWaitThreadEnd", "id 0 and the caller's own id are refused with 0x80020197; -1 and 0xDEADBEEF with 0x80020198",
     Basis::Hardware, 0, wait_refuses_bad_ids, KernelCaller::CheckedByLookup},
    {"sceKernelWaitThreadEnd", "waiting on a suspended thread just waits: it times out", Basis::Hardware, 0,
     wait_on_a_suspended_thread_times_out, KernelCaller::ValidArguments},
    {"sceKernelWaitThreadEnd", "every thread waiting on the same target is released with its exit status",
     Basis::Emulator, 0, every_waiter_is_released_with_the_status, KernelCaller::ValidArguments},
    {"sceKernelDelayThread", "returns 0 after the time asked, in microseconds of system time", Basis::Hardware, 0,
     delay_waits_at_least_the_time_asked, KernelCaller::ValidArguments},
    {"sceKernelDelayThread", "even a delay of 0 gives up the CPU: a less urgent ready thread runs", Basis::Hardware, 0,
     delay_of_zero_yields, KernelCaller::ValidArguments},
    {"sceKernelDelayThread", "a delay never ends sooner than 200 microseconds", Basis::Emulator, 0,
     delay_lasts_at_least_200_us, KernelCaller::ValidArguments},
    {"sceKernelGetSystemTimeLow", "counts microseconds of the clock that stamps the controller's samples",
     Basis::Unverified, 0, system_time_counts_microseconds_with_the_controller, KernelCaller::ValidArguments},
    {"sceKernelGetThreadId", "returns the caller's id, the one its creator was given", Basis::Hardware, 0,
     get_thread_id_is_the_creators_id, KernelCaller::ValidArguments},
    {"sceKernelGetThreadmanIdList",
     "kind 1 lists every thread, the caller included; with room for all, the result equals the count", Basis::Hardware,
     0, list_of_threads_counts_them_all, KernelCaller::ValidArguments},
    {"sceKernelGetThreadmanIdList",
     "the count is the total even when not all fit; the result is then the number written (not established) and nothing is written past the room",
     Basis::Unverified, 0, list_counts_what_does_not_fit, KernelCaller::ValidArguments},
    {"sceKernelGetThreadmanIdList", "an unknown kind (-1, 0, 15, 24, 0x3F, 0x44, 0x80, 0x1000) is refused with 0x800201BB, the count left alone",
     Basis::Hardware, 0, list_refuses_unknown_kinds, KernelCaller::CheckedByLookup},
    {"sceKernelGetThreadmanIdList", "kinds 1 to 14 and 0x40 to 0x43 are accepted", Basis::Hardware, 0,
     list_accepts_every_object_kind, KernelCaller::ValidArguments},
    {"sceKernelGetThreadmanIdList", "kind 0x41 lists the threads blocked in sceKernelDelayThread and no others",
     Basis::Hardware, 0, list_of_delaying_threads, KernelCaller::ValidArguments},
    {"sceKernelGetThreadmanIdList",
     "kind 0x42 lists suspended threads, waiting ones included; 0x43 lists dormant ones (never started or ended); ready and running threads show only under kind 1",
     Basis::Hardware, 0, list_of_suspended_and_dormant_threads, KernelCaller::ValidArguments},
    {"sceKernelGetThreadmanIdList",
     "a null count pointer is allowed; a null list with room 0 gives the count; a negative room is refused with 0x800200D3",
     Basis::Hardware, 0, list_pointers, KernelCaller::ImpossibleArgument},
    {"sceKernelGetThreadmanIdList", "ids come in creation order", Basis::Unverified, 0, list_in_creation_order, KernelCaller::ValidArguments},
    {"sceKernelSuspendThread", "id 0 and the caller's own id: 0x80020197 for both calls; an unknown id: 0x80020198",
     Basis::Hardware, 0, suspend_and_resume_refuse_bad_ids, KernelCaller::CheckedByLookup},
    {"sceKernelSuspendThread", "a thread never started or ended: suspend 0x800201A2, resume 0x800201A5", Basis::Hardware,
     0, suspend_and_resume_a_dormant_thread, KernelCaller::CheckedByLookup},
    {"sceKernelSuspendThread", "a ready or waiting thread: resume 0x800201A5, suspend 0; a suspended ready thread does not run",
     Basis::Hardware, 0, suspend_and_resume_a_live_thread, KernelCaller::ValidArguments},
    {"sceKernelResumeThread", "suspension does not nest: a second suspend gives 0x800201A3 and one resume clears it",
     Basis::Hardware, 0, suspend_does_not_nest, KernelCaller::ValidArguments},
    {"sceKernelResumeThread",
     "a suspended thread's wait still ends, but it stays off the CPU until resumed; a more urgent one then runs at once",
     Basis::Hardware, 0, a_suspended_wait_still_ends, KernelCaller::ValidArguments},
    {"sceKernelResumeThread", "resuming a thread of equal priority does not preempt the caller", Basis::Hardware, 0,
     resuming_an_equal_thread_does_not_preempt, KernelCaller::ValidArguments},
    {"sceKernelDeleteThread",
     "a dormant thread (never started, or ended) is deleted with 0; it is then unknown (0x80020198) and no longer listed",
     Basis::Unverified, 0, delete_takes_a_dormant_thread, KernelCaller::ValidArguments},
    {"sceKernelDeleteThread",
     "a waiting or ready thread is refused with 0x800201A4; id 0 and the caller's own id with 0x80020197; an unknown id with 0x80020198",
     Basis::Unverified, 0, delete_refuses_a_live_thread_and_bad_ids, KernelCaller::CheckedByLookup},
    {"scheduling", "a thread preempted by a more urgent one goes back before its peers of equal priority",
     Basis::Emulator, 0, a_preempted_thread_goes_first_among_its_peers, KernelCaller::ValidArguments},
    {"scheduling", "threads of equal priority run in the order they became ready", Basis::Hardware, 0,
     equal_threads_take_turns_in_order, KernelCaller::ValidArguments},
};

}  // namespace

// The count is taken from the array's size, and __FILE__ becomes the name that
// conformance_row_file returns for these rows.
extern const RowTable kThreadRows = {kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]), __FILE__};

}  // namespace conformance
