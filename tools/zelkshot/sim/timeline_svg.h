// `zelkshot sim --timeline`: the panels of harness/timeline.h drawn as one plain SVG
// 1.1 document (no scripts, no external references), panels one below the
// other and a legend at the bottom.
//
// Each panel: its title; above the lanes, the breakdown of each frozen window
// on a bracket that spans it; a strip of vertical-blank ticks; one lane per
// thread (an activity bar; under it, the thread's card calls as bars as long
// as they lasted; under those, its other kernel calls as ticks; each call
// with a <title> naming it, its arguments and result); the frozen windows
// shaded behind all lanes; a time axis in milliseconds. Colours are from the
// Okabe-Ito palette, which stays distinct for colour-blind readers.
//
// Every span, call and frozen window also carries its exact times in
// microseconds as attributes of its own namespace (zelk:from, zelk:to), so
// that a program can read the file back without measuring pixels.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/timeline.h"

namespace zelkshot {

inline constexpr const char* kTimelineNamespace = "urn:zelkshot:timeline";

std::string timeline_svg(const std::vector<harness::Panel>& panels);

// Why the timeline cannot be written to `file` (its folder is missing or not
// writable, or it is a folder), or nothing. Creates nothing.
std::optional<std::string> timeline_file_problem(const std::filesystem::path& file);
// Writes the panels to `file`; the reason on failure.
std::optional<std::string> write_timeline_svg(const std::filesystem::path& file,
                                              const std::vector<harness::Panel>& panels);

}  // namespace zelkshot
