// The line `zelkshot sim` prints for each screenshot:
// "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes  frozen 482.0 ms: settle 100.0 ms,
// card I/O 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms" ("computation not modelled"
// for the desktop build).
#pragma once

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {

struct ShotLine {
    double seconds = 0;
    std::string path;
    unsigned long long bytes = 0;
    double frozen_ms = 0;
    double settle_ms = 0;
    double io_ms = 0;
    std::optional<double> computation_ms;  // nothing: not modelled
    double vblank_ms = 0;
};

// The lines of `out`, each in exactly the format above; nothing if any line is not.
inline std::optional<std::vector<ShotLine>> parse_shot_lines(const std::string& out) {
    static const std::regex kLine(
        R"(^(\d+\.\d{3}) s  (\S+)  (\d+) bytes  frozen (\d+\.\d) ms: settle (\d+\.\d) ms, card I/O (\d+\.\d) ms, )"
        R"(computation (not modelled|\d+\.\d ms), vertical blank (\d+\.\d) ms$)");
    std::vector<ShotLine> shots;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) {
            return std::nullopt;
        }
        ShotLine shot;
        shot.seconds = std::stod(match[1]);
        shot.path = match[2];
        shot.bytes = std::stoull(match[3]);
        shot.frozen_ms = std::stod(match[4]);
        shot.settle_ms = std::stod(match[5]);
        shot.io_ms = std::stod(match[6]);
        if (match[7] != "not modelled") {
            shot.computation_ms = std::stod(match[7]);
        }
        shot.vblank_ms = std::stod(match[8]);
        shots.push_back(shot);
    }
    if (!out.empty() && out.back() != '\n') {
        return std::nullopt;
    }
    return shots;
}

}  // namespace zelk::test
