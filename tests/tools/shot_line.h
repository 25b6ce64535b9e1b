// The line `zelkshot sim` prints for each screenshot:
// "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes  frozen 482.0 ms: settle 100.0 ms,
// card I/O 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms[, other threads and the kernel 0.3 ms]"
// ("computation not modelled" for the desktop build). With nothing frozen: "... bytes  nothing frozen, written in 451.0 ms: settle ...".
// A capture whose file was finished after the thaw ends with "; the file was finished after the game ran again".
#pragma once

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {

struct ShotLine {
    double seconds = 0;
    std::string path;
    unsigned long long bytes = 0;
    double frozen_ms = 0;
    double written_ms = 0;  // "nothing frozen, written in N ms" (a still picture)
    double settle_ms = 0;
    double io_ms = 0;
    std::optional<double> computation_ms;  // nothing: not modelled
    double vblank_ms = 0;
    double other_ms = 0;  // ", other threads and the kernel N ms", when printed
    bool finished_after_thaw = false;

    // The parts, which add up to the frozen (or written) time as printed.
    double parts_ms() const { return settle_ms + io_ms + computation_ms.value_or(0) + vblank_ms + other_ms; }
};

// One line in the format above, or nothing. (sscanf rather than std::regex:
// GCC 12 reports a false maybe-uninitialized inside <regex> under the
// sanitizers.)
inline std::optional<ShotLine> parse_shot_line(const std::string& line) {
    ShotLine shot;
    char path[256] = {};
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%lf s  %255s  %llu bytes  frozen %lf ms: settle %lf ms, card I/O %lf ms, computation %n",
                    &shot.seconds, path, &shot.bytes, &shot.frozen_ms, &shot.settle_ms, &shot.io_ms, &consumed) != 6 ||
        consumed == 0) {
        consumed = 0;
        if (std::sscanf(line.c_str(),
                        "%lf s  %255s  %llu bytes  nothing frozen, written in %lf ms: settle %lf ms, card I/O %lf ms, "
                        "computation %n",
                        &shot.seconds, path, &shot.bytes, &shot.written_ms, &shot.settle_ms, &shot.io_ms,
                        &consumed) != 6 ||
            consumed == 0) {
            return std::nullopt;
        }
    }
    shot.path = path;
    std::string tail = line.substr(static_cast<std::size_t>(consumed));
    const std::string finished = "; the file was finished after the game ran again";
    if (tail.ends_with(finished)) {
        shot.finished_after_thaw = true;
        tail.resize(tail.size() - finished.size());
    }
    // The time the capture's threads leave to others, when there is any.
    const std::string other = ", other threads and the kernel ";
    if (const auto at = tail.rfind(other); at != std::string::npos) {
        int used = 0;
        if (std::sscanf(tail.c_str() + at + other.size(), "%lf ms%n", &shot.other_ms, &used) != 1 ||
            at + other.size() + static_cast<std::size_t>(used) != tail.size()) {
            return std::nullopt;
        }
        tail.resize(at);
    }
    const char* rest = tail.c_str();
    int end = 0;
    double computation = 0;
    if (std::sscanf(rest, "not modelled, vertical blank %lf ms%n", &shot.vblank_ms, &end) == 1 && rest[end] == '\0') {
        return shot;
    }
    end = 0;
    if (std::sscanf(rest, "%lf ms, vertical blank %lf ms%n", &computation, &shot.vblank_ms, &end) == 2 &&
        rest[end] == '\0') {
        shot.computation_ms = computation;
        return shot;
    }
    return std::nullopt;
}

// The lines of `out`, each in exactly the format above; nothing if any line is not.
inline std::optional<std::vector<ShotLine>> parse_shot_lines(const std::string& out) {
    std::vector<ShotLine> shots;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto shot = parse_shot_line(line);
        if (!shot) {
            return std::nullopt;
        }
        shots.push_back(*shot);
    }
    if (!out.empty() && out.back() != '\n') {
        return std::nullopt;
    }
    return shots;
}

}  // namespace zelk::test
