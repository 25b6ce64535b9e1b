/*
 * Renders the panels of a run as one SVG document, and checks and writes the file that holds it.
 * Each panel is stacked below the last with its title, a note per frozen window, a row of vertical
 * blanks, a row of held buttons when there are any, one lane per thread with activity bars, card
 * calls and other calls, and a time axis; the legend closes the page. Drawing gathers the elements
 * as text, and timeline_svg wraps them in the document's header once the legend has fixed the
 * height. Besides pixels, elements carry exact microsecond times and names in zelk: attributes,
 * and details in title tooltips. panel_height and draw_panel must agree on the rows, as each
 * panel's top is the last one's bottom plus the gap.
 */
#include "tools/zelkshot/sim/timeline_svg.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string_view>

#include <unistd.h>

namespace zelkshot {

namespace {

// Layout, in pixels.
constexpr double kWidth = 1200;
constexpr double kRightMargin = 24;
constexpr double kPanelGap = 28;
constexpr double kTitleHeight = 26;
constexpr double kNoteHeight = 40;   // one frozen window's breakdown: two lines and its bracket
constexpr double kVblankHeight = 16;
constexpr double kHoldsHeight = 20;  // the row of the buttons held, in a panel that has any
// A lane stacks its rows in 38 pixels: the bar from 0 to 12, card calls from 15 to 23, other calls
// from 24 to 30, and the rule between lanes at 34.
constexpr double kLaneHeight = 38;
constexpr double kBarHeight = 12;    // the activity bar, at the top of a lane
constexpr double kCardTop = 15;      // under it, the row of card calls
constexpr double kCardHeight = 8;
constexpr double kTickTop = 24;      // and under that, the row of other calls
constexpr double kTickHeight = 6;
constexpr double kAxisHeight = 40;
constexpr double kLegendRowHeight = 22;
constexpr double kFontSize = 12;
// A generous width of one character of the font at kFontSize, to keep text from running into things.
constexpr double kCharWidth = 7.2;
// Pixels, the least distance tick_step allows between two labelled ticks of an axis.
constexpr double kMinTickSpacing = 90;
constexpr const char* kFont = "DejaVu Sans, Verdana, Arial, sans-serif";

// The Okabe-Ito palette.
constexpr const char* kGreen = "#009E73";
constexpr const char* kOrange = "#E69F00";
constexpr const char* kSkyBlue = "#56B4E9";
constexpr const char* kPurple = "#CC79A7";
constexpr const char* kBlue = "#0072B2";
constexpr const char* kVermillion = "#D55E00";

// How an activity is drawn: name serves as the span's CSS class and its tooltip word, colour as
// the fill.
struct Look {
    const char* name;
    const char* colour;
};

Look look_of(sim::Activity activity) {
    switch (activity) {
    case sim::Activity::Running: return {"running", kGreen};
    case sim::Activity::Ready: return {"ready", kOrange};
    case sim::Activity::Waiting: return {"waiting", kSkyBlue};
    case sim::Activity::Suspended: return {"suspended", kPurple};
    case sim::Activity::Dormant: break;
    }
    // A dormant span gets no fill, so it paints nothing in the bar while still carrying its times
    // and tooltip.
    return {"dormant", "none"};
}

// Text for the document. Names and paths come from the module and may hold
// any byte: control characters (which XML forbids) and bytes outside ASCII
// (which need not be UTF-8) are shown as '?'.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += byte < 0x20 || byte >= 0x7F ? '?' : c;
        }
    }
    return out;
}

std::string number(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value;
    std::string shown = text.str();
    // The fixed format always has a point, so only fractional zeros go: 12.50 becomes "12.5", and
    // 3.00 becomes "3" once the bare point is dropped.
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

std::string ms(sim::Micros time) {
    std::ostringstream text;
    // Microseconds as milliseconds to three places: 1500 gives "1.500 ms".
    text << std::fixed << std::setprecision(3) << static_cast<double>(time) / 1000.0 << " ms";
    return text.str();
}

// An estimate from the byte count, which matches the text as escaped shows it, one '?' per byte
// outside ASCII.
double text_width(std::string_view text) { return static_cast<double>(text.size()) * kCharWidth; }

// Where the times of a panel go across the page.
struct Scale {
    harness::TimeWindow window;
    double left;
    double right;

    double x(sim::Micros time) const {
        // The span is at least one microsecond, so an empty window cannot divide by zero, and
        // times outside the window land on its edges. With window 1000 to 3000, left 200 and right
        // 1176, time 2000 gives 200 + 976 × 1000 / 2000 = 688.
        const auto span = static_cast<double>(std::max<sim::Micros>(1, window.to - window.from));
        const auto clamped = std::clamp(time, window.from, window.to);
        return left + (right - left) * static_cast<double>(clamped - window.from) / span;
    }
};

// The axis step in microseconds: 1, 2 or 5 times a power of ten, at least kMinTickSpacing apart.
sim::Micros tick_step(const Scale& scale) {
    // For a window of 800000 microseconds over 976 pixels, per_pixel is about 819.7 and wanted
    // about 73770; 50000 falls short, so the step is 100000, ticks 100 ms apart.
    const double per_pixel = static_cast<double>(scale.window.to - scale.window.from) / (scale.right - scale.left);
    const double wanted = per_pixel * kMinTickSpacing;
    for (double decade = 1;; decade *= 10) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            if (decade * factor >= wanted) {
                return static_cast<sim::Micros>(decade * factor);
            }
        }
    }
}

// Gathers SVG elements as text in the order drawn, so later ones paint over earlier ones.
// Attribute strings go in as given, so callers pass any name through escaped; a non-empty title
// becomes a child title element, which viewers show as a tooltip.
class Drawing {
public:
    void rect(double x, double y, double w, double h, const std::string& attributes, const std::string& title = {}) {
        out_ << "<rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\"" << number(w) << "\" height=\""
             << number(h) << "\" " << attributes;
        close(title, "rect");
    }
    void line(double x1, double y1, double x2, double y2, const std::string& attributes,
              const std::string& title = {}) {
        out_ << "<line x1=\"" << number(x1) << "\" y1=\"" << number(y1) << "\" x2=\"" << number(x2) << "\" y2=\""
             << number(y2) << "\" " << attributes;
        close(title, "line");
    }
    void text(double x, double y, std::string_view content, const std::string& attributes = {}) {
        out_ << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\"" << (attributes.empty() ? "" : " ")
             << attributes << ">" << escaped(content) << "</text>\n";
    }
    // Writes the element string, attributes included, as an opening tag; close_group always closes
    // a g, so only groups are opened this way.
    void open(const std::string& element) { out_ << "<" << element << ">\n"; }
    void close_group() { out_ << "</g>\n"; }
    std::string str() const { return out_.str(); }

private:
    void close(const std::string& title, const char* element) {
        if (title.empty()) {
            out_ << "/>\n";
        } else {
            out_ << "><title>" << escaped(title) << "</title></" << element << ">\n";
        }
    }
    std::ostringstream out_;
};

// The exact microsecond bounds as zelk: attributes, so a reader of the file need not turn pixels
// back into times.
std::string times(sim::Micros from, sim::Micros to) {
    return "zelk:from=\"" + std::to_string(from) + "\" zelk:to=\"" + std::to_string(to) + "\"";
}

std::string call_title(const harness::CallMark& call) {
    // With result -1, called at 1000, begin 3500 and end 4000 on a card call, this gives "... = -1
    // (0xffffffff), called at 1.000 ms, waited 2.500 ms for the card, then at 3.500 ms, 0.500 ms".
    std::string title = call.service + "(" + call.args + ") = " + std::to_string(call.result);
    if (call.result < 0) {
        std::ostringstream code;
        code << " (0x" << std::hex << static_cast<std::uint32_t>(call.result) << ")";
        title += code.str();
    }
    if (call.called) {
        title += ", called at " + ms(*call.called) + ", waited " + ms(call.begin - *call.called) +
                 " for the card, then at " + ms(call.begin);
    } else {
        title += " at " + ms(call.begin);
    }
    if (call.card) {
        title += ", " + ms(call.end - call.begin);
    }
    return title;
}

double label_width(const std::vector<harness::Panel>& panels) {
    // At least the length of the "vertical blank" row label, which sits in the same column as the
    // lane names.
    std::size_t longest = 14;  // "vertical blank"
    for (const auto& panel : panels) {
        for (const auto& lane : panel.lanes) {
            longest = std::max(longest, lane.name.size());
        }
    }
    // The column's right edge, where labels end: a 20-character name gives 144 + 24 = 168 pixels,
    // and the plot starts 12 pixels further right.
    return text_width(std::string(longest, 'x')) + 24;
}

double panel_height(const harness::Panel& panel) {
    // Must add up the same rows draw_panel lays out, since it sets where the next panel begins.
    return kTitleHeight + static_cast<double>(panel.frozen.size()) * kNoteHeight + kVblankHeight +
           (panel.holds.empty() ? 0.0 : kHoldsHeight) +
           static_cast<double>(panel.lanes.size()) * kLaneHeight + kAxisHeight;
}

// The breakdown of each frozen window above the lanes, one window per row,
// on a bracket that spans the window; the text is kept inside the plot.
void draw_notes(Drawing& svg, const harness::Panel& panel, const Scale& scale, double top) {
    for (std::size_t i = 0; i < panel.frozen.size(); ++i) {
        const harness::FrozenWindow& frozen = panel.frozen[i];
        const double y = top + static_cast<double>(i) * kNoteHeight;
        // The breakdown splits at its first ": " into a bold head and the figures under it;
        // without one, the head is all of it and the figures line is empty.
        const auto colon = frozen.breakdown.find(": ");
        std::string head = frozen.breakdown.substr(0, colon);
        // no_file is tested first, so a window with both flags is told as one with no file.
        head += frozen.no_file ? "; no file was made" : frozen.called_off ? "; the capture was called off" : "";
        const std::string figures = colon == std::string::npos ? "" : frozen.breakdown.substr(colon + 2);
        const double from = scale.x(frozen.from);
        const double to = scale.x(frozen.to);
        const double width = std::max(text_width(head), text_width(figures));
        // Starts at the window but moves left to keep the wider line inside the plot; text wider
        // than the plot starts at its left edge, as the max comes last.
        const double x = std::max(scale.left, std::min(from, scale.right - width));
        svg.text(x, y + 12, head, "font-weight=\"bold\"");
        svg.text(x, y + 26, figures);
        // The bracket at 33 with its 5-pixel ends reaches 38, inside the 40 of a note.
        const double bracket = y + 33;
        const std::string stroke = std::string("stroke=\"") + (frozen.called_off || frozen.no_file ? kVermillion : "#333") + "\"";
        svg.line(from, bracket, to, bracket, stroke);
        svg.line(from, bracket, from, bracket + 5, stroke);
        svg.line(to, bracket, to, bracket + 5, stroke);
    }
}

// The buttons held, each a bar over its time with the combination beside it,
// and for a hold that took no picture, why, in the colour of a capture called off.
void draw_holds(Drawing& svg, const harness::Panel& panel, const Scale& scale, double top, double label_x) {
    if (panel.holds.empty()) {
        return;
    }
    svg.text(label_x, top + 12, "buttons held", "text-anchor=\"end\" fill=\"#555\"");
    for (const harness::HeldButtons& hold : panel.holds) {
        // Only the bar is cut to the panel's window; its tooltip and zelk: times keep the whole
        // hold.
        const sim::Micros from = std::max(hold.from, panel.window.from);
        const sim::Micros to = std::min(hold.to, panel.window.to);
        const double x = scale.x(from);
        const bool missed = !hold.no_picture.empty();
        const std::string label =
            "held " + hold.buttons + (missed ? ": no picture, as " + hold.no_picture : "");
        svg.rect(x, top + 3, std::max(1.0, scale.x(to) - x), 5,
                 std::string("class=\"hold") + (missed ? " no-picture" : "") + "\" fill=\"" +
                     (missed ? kVermillion : "#555") + "\" " + times(hold.from, hold.to),
                 label + " (from " + ms(hold.from) + " to " + ms(hold.to) + ")");
        // Cut to the plot's width; the whole of it is in the bar's tooltip.
        const auto room = static_cast<std::size_t>((scale.right - scale.left) / kCharWidth);
        const std::string shown = label.size() <= room ? label : label.substr(0, room - 3) + "...";
        svg.text(std::max(scale.left, std::min(x, scale.right - text_width(shown))), top + 16, shown,
                 missed ? std::string("fill=\"") + kVermillion + "\"" : std::string());
    }
}

void draw_lane(Drawing& svg, const harness::Lane& lane, const Scale& scale, double y, double label_x) {
    // A rule between lanes, so that a row of calls is read with its own thread.
    const double rule = y + kLaneHeight - 4;
    // Drawn before the lane's group opens, and from the page's left margin, so it runs under the
    // name as well.
    svg.line(16, rule, scale.right, rule, "stroke=\"#ddd\"");
    svg.open("g class=\"lane\" zelk:thread=\"" + std::to_string(lane.thread) + "\" zelk:name=\"" +
             escaped(lane.name) + "\" zelk:plugin=\"" + (lane.plugin ? "yes" : "no") + "\"");
    svg.text(label_x, y + kBarHeight - 1, lane.name,
             std::string("text-anchor=\"end\"") + (lane.plugin ? " font-weight=\"bold\"" : ""));
    for (const harness::ActivitySpan& span : lane.spans) {
        const Look look = look_of(span.activity);
        const double x = scale.x(span.begin);
        // At least half a pixel wide, so a span shorter than a pixel still shows.
        svg.rect(x, y, std::max(0.5, scale.x(span.end) - x), kBarHeight,
                 std::string("class=\"span ") + look.name + "\" fill=\"" + look.colour + "\" " +
                     times(span.begin, span.end),
                 lane.name + ": " + look.name + " from " + ms(span.begin) + " to " + ms(span.end) + " (" +
                     ms(span.end - span.begin) + ")");
    }
    for (const harness::CallMark& call : lane.calls) {
        const double x = scale.x(call.begin);
        const std::string data = times(call.begin, call.end) + " zelk:service=\"" + escaped(call.service) + "\"";
        // Only card calls with a recorded call time get the outline, from that time to the start
        // of the work, one pixel inset above and below the transfer's row.
        if (call.card && call.called) {
            // The wait for the card before the call's own work: an outline, apart from the transfer.
            const double from = scale.x(*call.called);
            svg.rect(from, y + kCardTop + 1, std::max(1.0, x - from), kCardHeight - 2,
                     std::string("class=\"call card-wait\" fill=\"none\" stroke=\"") + kBlue +
                         "\" stroke-dasharray=\"3 2\" " + times(*call.called, call.begin) + " zelk:service=\"" +
                         escaped(call.service) + "\"",
                     call_title(call));
        }
        if (call.card) {
            svg.rect(x, y + kCardTop, std::max(1.5, scale.x(call.end) - x), kCardHeight,
                     std::string("class=\"call card\" fill=\"") + kBlue + "\" " + data, call_title(call));
        } else {
            // Any other call is a tick at its start; its end is kept only in the zelk:to
            // attribute.
            svg.line(x, y + kTickTop, x, y + kTickTop + kTickHeight,
                     "class=\"call\" stroke=\"#000\" stroke-width=\"1.5\" " + data, call_title(call));
        }
    }
    svg.close_group();
}

void draw_axis(Drawing& svg, const Scale& scale, double y) {
    svg.line(scale.left, y, scale.right, y, "stroke=\"#000\"");
    const sim::Micros step = tick_step(scale);
    // Places enough for the step in milliseconds: a step of 200 microseconds labels 0.2, 0.4 and
    // so on, and one of 1000 or more labels whole milliseconds.
    const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : step >= 10 ? 2 : 3;
    // The first tick is the window's start rounded up to a multiple of the step: from 1234 with
    // step 500, (1234 + 499) / 500 × 500 = 1500.
    for (sim::Micros tick = (scale.window.from + step - 1) / step * step; tick <= scale.window.to; tick += step) {
        const double x = scale.x(tick);
        svg.line(x, y, x, y + 5, "stroke=\"#000\"");
        std::ostringstream label;
        label << std::fixed << std::setprecision(decimals) << static_cast<double>(tick) / 1000.0;
        // Labels at the very ends stay inside the plot.
        const double half = text_width(label.str()) / 2;
        svg.text(std::clamp(x, scale.left + half, scale.right - half), y + 18, label.str(),
                 "text-anchor=\"middle\"");
    }
    svg.text(scale.right, y + 34, "virtual time since the console started (ms)", "text-anchor=\"end\"");
}

double draw_panel(Drawing& svg, const harness::Panel& panel, double top, double label_x) {
    // The plot runs from 12 pixels right of the label column to kWidth - kRightMargin, 1176 pixels
    // across the page.
    const Scale scale{panel.window, label_x + 12, kWidth - kRightMargin};
    svg.open("g class=\"panel\" " + times(panel.window.from, panel.window.to));
    svg.text(16, top + 17, panel.title, "font-size=\"14\" font-weight=\"bold\"");
    const double notes_top = top + kTitleHeight;
    draw_notes(svg, panel, scale, notes_top);
    const double vblank_top = notes_top + static_cast<double>(panel.frozen.size()) * kNoteHeight;
    const double holds_top = vblank_top + kVblankHeight;
    const double lanes_top = holds_top + (panel.holds.empty() ? 0.0 : kHoldsHeight);
    const double lanes_bottom = lanes_top + static_cast<double>(panel.lanes.size()) * kLaneHeight;
    // The frozen windows first, so that everything else is drawn over the shade, not under it.
    for (const harness::FrozenWindow& frozen : panel.frozen) {
        const double x = scale.x(frozen.from);
        // The shade reaches from the vertical blank row down to the last lane, over the held
        // buttons too.
        svg.rect(x, vblank_top, std::max(1.0, scale.x(frozen.to) - x), lanes_bottom - vblank_top,
                 std::string("class=\"frozen") + (frozen.called_off ? " called-off" : "") + "\" fill=\"" +
                     (frozen.called_off ? kVermillion : "#000") + "\" fill-opacity=\"" +
                     (frozen.called_off ? "0.16" : "0.09") + "\" " + times(frozen.from, frozen.to) +
                     " zelk:path=\"" + escaped(frozen.path) + "\"",
                 frozen.path + ": " + frozen.breakdown + (frozen.called_off ? " (called off)" : ""));
    }
    svg.text(label_x, vblank_top + 11, "vertical blank", "text-anchor=\"end\" fill=\"#555\"");
    for (const sim::Micros vblank : panel.vblanks) {
        const double x = scale.x(vblank);
        svg.line(x, vblank_top + 3, x, vblank_top + kVblankHeight - 2,
                 "class=\"vblank\" stroke=\"#555\" zelk:at=\"" + std::to_string(vblank) + "\"",
                 "vertical blank at " + ms(vblank));
    }
    draw_holds(svg, panel, scale, holds_top, label_x);
    for (std::size_t i = 0; i < panel.lanes.size(); ++i) {
        draw_lane(svg, panel.lanes[i], scale, lanes_top + static_cast<double>(i) * kLaneHeight, label_x);
    }
    draw_axis(svg, scale, lanes_bottom + 4);
    svg.close_group();
    return top + panel_height(panel) + kPanelGap;
}

// The legend, in as many rows as it needs.
double draw_legend(Drawing& svg, double top) {
    struct Item {
        const char* label;
        std::string swatch;  // attributes of the swatch
        bool tick;
    };
    const auto fill = [](const char* colour, const char* opacity = "1") {
        return std::string("fill=\"") + colour + "\" fill-opacity=\"" + opacity + "\"";
    };
    const std::array items{
        Item{"running", fill(kGreen), false},
        Item{"ready", fill(kOrange), false},
        Item{"waiting", fill(kSkyBlue), false},
        Item{"suspended", fill(kPurple), false},
        Item{"card call", fill(kBlue), false},
        Item{"card call waiting for the card", std::string("fill=\"none\" stroke=\"") + kBlue +
                                                  "\" stroke-dasharray=\"3 2\"", false},
        Item{"other kernel call", "stroke=\"#000\" stroke-width=\"1.5\"", true},
        Item{"vertical blank", "stroke=\"#555\"", true},
        Item{"game frozen", fill("#000", "0.09"), false},
        Item{"capture called off", fill(kVermillion, "0.16"), false},
    };
    svg.open("g class=\"legend\"");
    double x = 16;
    double y = top;
    for (const Item& item : items) {
        // An item's width is its 16-pixel swatch, 6 pixels, the label and 18 pixels of space; an
        // item that would pass the right margin starts a new row.
        const double width = 22 + text_width(item.label) + 18;
        if (x + width > kWidth - kRightMargin) {
            x = 16;
            y += kLegendRowHeight;
        }
        if (item.tick) {
            // Kinds drawn as ticks in the lanes get a vertical stroke for a swatch rather than a
            // box.
            svg.line(x + 7, y, x + 7, y + 12, item.swatch);
        } else {
            svg.rect(x, y, 16, 12, item.swatch);
        }
        svg.text(x + 22, y + 11, item.label);
        x += width;
    }
    svg.close_group();
    // The bottom of the last row, from which the page's height is taken.
    return y + kLegendRowHeight;
}

}  // namespace

std::string timeline_svg(const std::vector<harness::Panel>& panels) {
    const double label_x = label_width(panels);
    Drawing svg;
    double y = 12;
    for (const harness::Panel& panel : panels) {
        y = draw_panel(svg, panel, y, label_x);
    }
    // With no panel, a line says so, so the page is not just a legend.
    if (panels.empty()) {
        svg.text(16, y + 20, "No capture was taken in this run.", "font-size=\"14\"");
        y += 40;
    }
    // The legend goes last because its bottom, plus 8 pixels, is the height the header must state
    // before the elements.
    const double height = draw_legend(svg, y) + 8;
    std::ostringstream document;
    // The header needs the height, so the elements gathered so far go in after it; the white
    // rectangle behind them all gives the page a white ground, and the zelk prefix is bound to
    // kTimelineNamespace.
    document << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:zelk=\"" << kTimelineNamespace
             << "\" version=\"1.1\" width=\"" << number(kWidth) << "\" height=\"" << number(height)
             << "\" viewBox=\"0 0 " << number(kWidth) << " " << number(height) << "\" font-family=\"" << kFont
             << "\" font-size=\"" << number(kFontSize) << "\">\n"
             << "<title>zelkshot sim: timeline</title>\n"
             << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
             << svg.str() << "</svg>\n";
    return document.str();
}

std::optional<std::string> timeline_file_problem(const std::filesystem::path& file) {
    std::error_code error;
    // A bare file name has no parent, so its folder is the working directory: "timeline.svg" is
    // checked against ".".
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // The error_code forms answer false on failure instead of throwing, so a folder that cannot be
    // inspected fails the folder test below.
    if (std::filesystem::is_directory(file, error)) {
        return "cannot write the timeline to " + file.string() + ": it is a folder, where a file belongs; name a "
               "file in it, e.g. " + (file / "timeline.svg").string();
    }
    if (!std::filesystem::is_directory(folder, error)) {
        return "cannot write the timeline to " + file.string() + ": there is no folder " + folder.string();
    }
    // Making a new entry in a folder needs both write and search permission on it; strerror gives
    // the reason access refused.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot write the timeline into " + folder.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

std::optional<std::string> write_timeline_svg(const std::filesystem::path& file,
                                              const std::vector<harness::Panel>& panels) {
    // trunc replaces an earlier timeline at the same path.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << timeline_svg(panels);
    out.close();
    // Tested after close, so a failure to open, to write or to flush on closing each gives the
    // message.
    if (!out) {
        return "cannot write the timeline to " + file.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace zelkshot
