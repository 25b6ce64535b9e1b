// The record's text, built line by line in a static buffer with the kernel's
// formatter. A line that would not fit is dropped whole, so the end line's
// count always matches the lines written.
#include "calibration/calibration.h"
#include "kernel/sysclib.h"
#include "conformance/conformance.h"

namespace calibration {
namespace {

constexpr int kRecordBytes = 24 * 1024;
constexpr int kLongestLine = 256;  // service names and reasons are short words

char g_text[kRecordBytes];
int g_length = 0;
int g_lines = 0;
int g_body_length = 0;  // the length before the end line

// Where the next line goes, or null when it might not fit.
char* tail() { return g_length + kLongestLine < kRecordBytes ? g_text + g_length : nullptr; }

void commit(int length) {
    if (length > 0 && length < kLongestLine) {
        g_length += length;
        ++g_lines;
    }
}

void sort(std::uint32_t* values, int count) {
    for (int i = 1; i < count; ++i) {
        const std::uint32_t value = values[i];
        int j = i;
        for (; j > 0 && values[j - 1] > value; --j) {
            values[j] = values[j - 1];
        }
        values[j] = value;
    }
}

}  // namespace

void record_begin() {
    g_length = 0;
    g_lines = 0;
    if (char* at = tail()) {
        commit(sprintf(at, "zelkshot-calibration 3\n"));
    }
    if (char* at = tail()) {
        commit(sprintf(at, "rows %d 0x%08x\n", conformance_row_count(), conformance_fingerprint()));
    }
}

void record_row_pass(int index, const char* service) {
    if (char* at = tail()) {
        commit(sprintf(at, "row %d %s pass\n", index, service));
    }
}

void record_row_fail(int index, const char* service, int line, std::uint32_t got, std::uint32_t want) {
    if (char* at = tail()) {
        commit(sprintf(at, "row %d %s fail %d 0x%08x 0x%08x\n", index, service, line, got, want));
    }
}

void record_row_skipped(int index, const char* service, const char* reason) {
    if (char* at = tail()) {
        commit(sprintf(at, "row %d %s skipped %s\n", index, service, reason));
    }
}

void record_time(const char* name, std::uint32_t* samples, int count) {
    if (count <= 0) {
        return;
    }
    sort(samples, count);
    if (char* at = tail()) {
        commit(sprintf(at, "time %s %d %u %u %u\n", name, count, samples[0], samples[count / 2], samples[count - 1]));
    }
}

void record_cost(const char* name, std::uint32_t tenths) {
    if (char* at = tail()) {
        commit(sprintf(at, "cost %s %u.%u\n", name, tenths / 10, tenths % 10));
    }
}

void record_lock(const char* call, const char* outcome, std::uint32_t microseconds) {
    if (char* at = tail()) {
        commit(sprintf(at, "lock %s %s %u\n", call, outcome, microseconds));
    }
}

void record_step_failed(const char* name, int result) {
    if (char* at = tail()) {
        commit(sprintf(at, "step %s failed 0x%08x\n", name, static_cast<std::uint32_t>(result)));
    }
}

void record_memory(const char* name, std::uint32_t bytes) {
    if (char* at = tail()) {
        commit(sprintf(at, "memory %s %u\n", name, bytes));
    }
}

void record_step_kept(const char* name, std::uint32_t amount) {
    if (char* at = tail()) {
        commit(sprintf(at, "step %s kept 0x%08x\n", name, amount));
    }
}

void record_threads(const char* name, int count) {
    if (char* at = tail()) {
        commit(sprintf(at, "threads %s %d\n", name, count));
    }
}

void record_step_cut(const char* name) {
    if (char* at = tail()) {
        commit(sprintf(at, "step %s cut\n", name));
    }
}

void record_step_cleared(const char* name, std::uint32_t count) {
    if (char* at = tail()) {
        commit(sprintf(at, "step %s cleared 0x%08x\n", name, count));
    }
}

const char* record_finish(int& length) {
    // The buffer always keeps room for this last line.
    g_body_length = g_length;
    g_length += sprintf(g_text + g_length, "end %d\n", g_lines);
    length = g_length;
    return g_text;
}

void record_reopen() { g_length = g_body_length; }

}  // namespace calibration
