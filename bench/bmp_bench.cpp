// How long the capture writer takes for a 480 x 272 frame, per pixel, for
// each pixel format: whole, and with every write refused at once by the fault
// plan (the writer still converts, inverts and restores every pixel, but the
// simulated card costs nothing), which leaves the pixel work nearly alone.
// Beside them, what the simulated memory-stick calls alone cost (the same
// open, writes and close without any pixel work) and a plain memcpy of the
// same frame, the floor for touching every pixel once.
//
// write_bmp calls kernel services, so it runs on a simulated thread. The time
// reported (manual timing) is the CPU time of that host thread around the call
// alone: the pixel work plus the simulator's own work in each service (trace,
// host file writes), but not the waits while the CPU is handed over at every
// blocking call, which depend mostly on the load of the machine; those show in
// the wall-clock counter. The I/O-only benchmark measures the simulator's
// share, so write_bmp minus I/O-only is the cost of the pixel loop.
//
// These are host figures of the desktop build: its code cannot be counted as
// the console's CPU would run it (the simulated console charges it no time).
// What a capture costs on the console is measured on the console module by
// zelk_emu_figures.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/errors.h"
#include "sim/console.h"
#include "sim/module_host.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kBufferWidth = 512;
constexpr double kPixels = double{kWidth} * kHeight;
constexpr sim::Micros kLimit = 600'000'000;

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timing {
    double cpu = 0;   // CPU time of the thread that ran the body
    double wall = 0;  // wall-clock time, waits included
};

int bytes_per_pixel(int format) { return format == 3 ? 4 : 2; }

// A host folder standing in for the card, removed at the end.
class CardFolder {
public:
    CardFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for the card");
        }
        path_ = pattern;
    }
    ~CardFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    CardFolder(const CardFolder&) = delete;
    CardFolder& operator=(const CardFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A console with the plugin opened and a picture of varied colours on screen.
class Bench {
public:
    explicit Bench(int format) {
        sim::ConsoleSettings settings;
        settings.ms0 = card_.path();
        console_ = std::make_unique<sim::Console>(settings);
        modules_ = std::make_unique<sim::ModuleHost>(*console_);
        modules_->open(ZELK_PLUGIN_MODULE);
        show_picture(format);
    }

    sim::Console& console() { return *console_; }
    sim::ModuleHost& modules() { return *modules_; }

    // Runs `body` on a simulated thread; returns the time it took there.
    Timing run_timed(const std::function<void()>& body) {
        Timing timing;
        const std::int32_t id = console_->spawn("bench", 0x20, [&] {
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_seconds();
            body();
            timing.cpu = thread_cpu_seconds() - cpu_start;
            timing.wall = std::chrono::duration<double>(Clock::now() - start).count();
            return 0;
        });
        if (!console_->run_until_ended(id, kLimit)) {
            throw std::runtime_error("the benchmark thread did not end");
        }
        return timing;
    }

private:
    void show_picture(int format) {
        const int bytes = bytes_per_pixel(format);
        const auto size = static_cast<std::uint32_t>(kBufferWidth * kHeight * bytes);
        std::uint8_t* frame = console_->memory().host(sim::kVramBase, size);
        for (std::uint32_t i = 0; i < size; ++i) {
            frame[i] = static_cast<std::uint8_t>(i * 0x9E3779B1u >> 24);
        }
        console_->display().set_mode(0, kWidth, kHeight);
        console_->display().set_frame_buffer(0, sim::FrameBufferSlot{sim::kVramBase, kBufferWidth, format});
    }

    CardFolder card_;
    std::unique_ptr<sim::Console> console_;
    std::unique_ptr<sim::ModuleHost> modules_;  // goes first: it switches the console off
};

void report_per_pixel(benchmark::State& state, const Timing& total) {
    const double pixels = kPixels * static_cast<double>(state.iterations());
    state.counters["ns_per_pixel"] = benchmark::Counter(total.cpu * 1e9 / pixels);
    state.counters["wall_ns_per_pixel"] = benchmark::Counter(total.wall * 1e9 / pixels);
}

// Runs `body` once per iteration on a simulated thread of `bench`.
void run(benchmark::State& state, Bench& bench, const std::function<void()>& body) {
    Timing total;
    for (auto _ : state) {
        const Timing once = bench.run_timed(body);
        state.SetIterationTime(once.cpu);
        total.cpu += once.cpu;
        total.wall += once.wall;
    }
    report_per_pixel(state, total);
}

// With `card_io` 0, every sceIoWrite is refused at once (an I/O error) and costs no card time.
void refuse_writes_unless(std::int64_t card_io, sim::Console& console) {
    if (card_io == 0) {
        console.faults().fail_call("sceIoWrite", 1, psp::err::kIo, true);
    }
}

void BM_WriteBmp(benchmark::State& state) {
    Bench bench(static_cast<int>(state.range(0)));
    refuse_writes_unless(state.range(1), bench.console());
    auto* write_bmp = bench.modules().function<void(const char*)>("write_bmp");
    run(state, bench, [write_bmp] { write_bmp("ms0:/bench.bmp"); });
}

// The same kernel calls write_bmp makes for a 480-wide frame, with no pixel work.
void BM_SimIoOnly(benchmark::State& state) {
    Bench bench(3);
    sim::Console& console = bench.console();
    refuse_writes_unless(state.range(0), console);
    constexpr std::uint32_t kStride = kWidth * 3;
    const std::vector<std::uint8_t> row(kStride, 0x5A);
    run(state, bench, [&] {
        const int fd = console.io_open("ms0:/bench.bmp", 0x0602, 0777);
        console.io_write(fd, row.data(), 2);
        console.io_write(fd, row.data(), 12);
        console.io_write(fd, row.data(), 40);
        for (int y = 0; y < kHeight; ++y) {
            console.io_write(fd, row.data(), kStride);
        }
        console.io_close(fd);
    });
}

void BM_MemcpyFrame(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(kWidth * kHeight * state.range(0));
    std::vector<std::uint8_t> from(size, 0x5A);
    std::vector<std::uint8_t> to(size);
    Timing total;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const double cpu = thread_cpu_seconds() - cpu_start;
        state.SetIterationTime(cpu);
        total.cpu += cpu;
        total.wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    report_per_pixel(state, total);
}

// Every iteration is a new simulated thread, and the console keeps each
// ended thread's stack: a fixed count keeps well within its kernel partition.
constexpr int kCaptures = 100;
BENCHMARK(BM_WriteBmp)
    ->ArgNames({"format", "card_io"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Iterations(kCaptures)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimIoOnly)->ArgName("card_io")->Arg(1)->Arg(0)->Iterations(kCaptures)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrame)->ArgName("bytes_per_pixel")->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("desktop build",
                                "host time; not the console's cost (see zelk_emu_figures for the console module)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
