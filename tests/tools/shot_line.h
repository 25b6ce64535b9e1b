// The line `zelkshot sim` prints for each screenshot:
// "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes  frozen 402.3 ms".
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
};

// The lines of `out`, each in exactly the format above; nothing if any line is not.
inline std::optional<std::vector<ShotLine>> parse_shot_lines(const std::string& out) {
    std::vector<ShotLine> shots;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        ShotLine shot;
        char path[256] = {};
        if (std::sscanf(line.c_str(), "%lf s %255s %llu bytes frozen %lf ms", &shot.seconds, path, &shot.bytes,
                        &shot.frozen_ms) != 4) {
            return std::nullopt;
        }
        shot.path = path;
        // Printed again in the expected format, the line must come out the same.
        char again[400];
        std::snprintf(again, sizeof again, "%.3f s  %s  %llu bytes  frozen %.1f ms", shot.seconds, path, shot.bytes,
                      shot.frozen_ms);
        if (line != again) {
            return std::nullopt;
        }
        shots.push_back(shot);
    }
    if (!out.empty() && out.back() != '\n') {
        return std::nullopt;
    }
    return shots;
}

}  // namespace zelk::test
