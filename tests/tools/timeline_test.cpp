// `zelkshot sim --timeline`: the panels agree with the scheduler's and the
// trace's records, and the file is an SVG document that reads back the same.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <string_view>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/game.h"
#include "harness/timeline.h"
#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/sim/report.h"
#include "tools/zelkshot/sim/run.h"
#include "tools/zelkshot/sim/timeline_svg.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using zelkshot::TimeWindow;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

sim::Micros duration_of(const std::vector<harness::ActivitySpan>& spans, sim::Activity activity, TimeWindow within) {
    sim::Micros total = 0;
    for (const auto& span : spans) {
        if (span.activity == activity) {
            const sim::Micros begin = std::max(span.begin, within.from);
            const sim::Micros end = std::min(span.end, within.to);
            total += end > begin ? end - begin : 0;
        }
    }
    return total;
}

std::string build_name(const ::testing::TestParamInfo<ModuleBuild>& build) {
    return build.param == ModuleBuild::Desktop ? "Desktop" : "Console";
}

// ---------------------------------------------------------------- the option

TEST(TimelineWindowOption, ReadsMillisecondsAndRefusesTheRest) {
    const auto window = zelkshot::parse_time_window("1500:2300.5");
    ASSERT_TRUE(std::holds_alternative<TimeWindow>(window));
    EXPECT_EQ(std::get<TimeWindow>(window).from, 1'500'000);
    EXPECT_EQ(std::get<TimeWindow>(window).to, 2'300'500);
    const std::vector<std::pair<const char*, const char*>> refused{
        {"1500", "is not FROM_MS:TO_MS"},     {"1500-2300", "is not FROM_MS:TO_MS"},
        {":2300", "is not FROM_MS:TO_MS"},    {"-5:10", "is not FROM_MS:TO_MS"},
        {"1:nan", "is not FROM_MS:TO_MS"},    {"0:3600001", "from 0 to 3600000"},
        {"2300:1500", "ends before it begins"}, {"7:7", "is empty: it ends where it begins"},
    };
    for (const auto& [text, message] : refused) {
        const auto parsed = zelkshot::parse_time_window(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_TRUE(contains(std::get<std::string>(parsed), message)) << std::get<std::string>(parsed);
    }
}

TEST(TimelineOptions, WrongOnesAreRefusedBeforeTheCardIsTouched) {
    TempDir files;
    const std::string card = (files.path() / "card").string();
    const std::string svg = (files.path() / "t.svg").string();
    const std::vector<std::pair<std::vector<std::string>, std::pair<int, std::string>>> cases{
        {{"--timeline-window", "1500:2000"}, {2, "give --timeline too"}},
        {{"--timeline", svg, "--timeline-window", "2000:1500"}, {2, "ends before it begins"}},
        {{"--timeline", svg, "--timeline-window", "3700:4000"}, {2, "the timeline window starts at 3.700 s"}},
        {{"--timeline", (files.path() / "none" / "t.svg").string()}, {1, "there is no folder"}},
        {{"--timeline", files.path().string()}, {2, "it is a folder, where a file belongs; name a file in it"}},
    };
    for (const auto& [options, expected] : cases) {
        std::vector<std::string> args{"sim", "--ms0", card};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult result = run_zelkshot(args);
        EXPECT_EQ(result.status, expected.first) << options.back();
        EXPECT_TRUE(contains(result.err, expected.second)) << result.err;
        EXPECT_FALSE(fs::exists(card)) << options.back();
        EXPECT_FALSE(fs::exists(svg)) << options.back();
    }
}

// ---------------------------------------------------------------- the model

class TimelineModel : public SimTest, public ::testing::WithParamInterface<ModuleBuild> {};

// A capture of the game, followed by the recorder as the command follows it,
// with nothing forgotten so that every record can be checked against.
TEST_P(TimelineModel, LanesAgreeWithTheSchedulersRecords) {
    sim::Console& console = boot();
    harness::TimelineRecorder recorder(console.scheduler(), std::nullopt);
    for (const auto& thread : console.scheduler().threads()) {
        recorder.not_the_plugin(thread.id);
    }
    console.observe_calls([&](const sim::TraceEntry& entry) { recorder.on_call(entry); });
    const std::int32_t start = modules().load(module_file(GetParam()));
    ASSERT_GT(start, 0) << modules().load_problem();
    ASSERT_TRUE(console.run_until_ended(start, 10'000'000));
    const auto before_game = console.scheduler().threads();
    harness::Game game(console, harness::GameSettings{});
    std::map<std::int32_t, std::string> game_threads;
    for (const auto& thread : console.scheduler().threads()) {
        if (std::ranges::none_of(before_game, [&](const auto& old) { return old.id == thread.id; })) {
            recorder.not_the_plugin(thread.id);
            game_threads[thread.id] = thread.name;
        }
    }
    console.controller().hold(1'500'000, 200'000, zelkshot::kDefaultTriggerMask);
    console.run_until(3'000'000);
    const auto captures = zelkshot::captures_of(capture_log(), modules().is_emulated());
    ASSERT_EQ(captures.size(), 1u);
    const zelkshot::Capture& capture = captures.front();
    ASSERT_LT(capture.frozen_since, capture.thawed_at);
    const std::vector<harness::Panel> panels = recorder.finish(captures, console.now());
    ASSERT_EQ(panels.size(), 1u);
    const harness::Panel& panel = panels.front();

    // The panel: 100 ms either side of the freeze, which is shaded to the microsecond.
    EXPECT_EQ(panel.window.from, capture.frozen_since - 100'000);
    EXPECT_EQ(panel.window.to, capture.thawed_at + 100'000);
    ASSERT_EQ(panel.frozen.size(), 1u);
    EXPECT_EQ(panel.frozen[0].from, capture_log().captures()[0].frozen_since);
    EXPECT_EQ(panel.frozen[0].to, capture_log().captures()[0].thawed_at);
    EXPECT_EQ(panel.frozen[0].breakdown, harness::frozen_breakdown(capture));
    EXPECT_FALSE(panel.vblanks.empty());

    std::map<std::int32_t, const harness::Lane*> lanes;
    for (const auto& lane : panel.lanes) {
        lanes[lane.thread] = &lane;
        EXPECT_EQ(lane.plugin, !game_threads.contains(lane.thread) && lane.name.rfind("SceFirmware", 0) != 0)
            << lane.name;
    }
    // The plugin's lanes come first.
    EXPECT_TRUE(std::is_partitioned(panel.lanes.begin(), panel.lanes.end(), [](const auto& l) { return l.plugin; }));

    // Each game thread is suspended from the freezer's suspend of it to its resume, to the microsecond.
    const auto suspends = console.trace().calls("sceKernelSuspendThread");
    const auto resumes = console.trace().calls("sceKernelResumeThread");
    for (const auto& [id, name] : game_threads) {
        ASSERT_TRUE(lanes.contains(id)) << name;
        const auto suspend = std::ranges::find_if(suspends, [id](const auto& e) { return e.word(0) == static_cast<std::uint32_t>(id); });
        const auto resume = std::ranges::find_if(resumes, [id](const auto& e) { return e.word(0) == static_cast<std::uint32_t>(id); });
        ASSERT_NE(suspend, suspends.end()) << name;
        ASSERT_NE(resume, resumes.end()) << name;
        std::vector<harness::ActivitySpan> suspended;
        std::ranges::copy_if(lanes[id]->spans, std::back_inserter(suspended),
                             [](const auto& span) { return span.activity == sim::Activity::Suspended; });
        ASSERT_EQ(suspended.size(), 1u) << name;
        EXPECT_EQ(suspended[0].begin, suspend->time) << name;
        EXPECT_EQ(suspended[0].end, resume->time) << name;
    }

    // The capturing thread's frozen time: its waits and its computation as the scheduler counts them.
    ASSERT_TRUE(lanes.contains(capture.thread));
    const harness::Lane& worker = *lanes[capture.thread];
    EXPECT_TRUE(worker.plugin);
    const TimeWindow frozen{capture.frozen_since, capture.thawed_at};
    const sim::TimeSpent spent = console.scheduler().time_spent(capture.thread, frozen.from, frozen.to);
    EXPECT_EQ(duration_of(worker.spans, sim::Activity::Waiting, frozen),
              spent.delay + spent.io + spent.vblank + spent.other);
    EXPECT_EQ(duration_of(worker.spans, sim::Activity::Running, frozen), spent.computation);
    // The writer is dormant until the worker starts it inside the freeze and
    // again once it has ended, before the worker thaws (microseconds on the
    // emulated CPU, whose calls are charged: the thaw holds each listed
    // thread against the boot snapshot, the kernel's two dozen threads
    // included); a dormant thread has no span. In between it is always doing
    // something.
    const auto first = std::ranges::find_if(worker.spans, [&](const auto& span) { return span.end > frozen.from; });
    ASSERT_NE(first, worker.spans.end());
    const auto last = std::find_if(worker.spans.rbegin(), worker.spans.rend(),
                                   [&](const auto& span) { return span.begin < frozen.to; });
    ASSERT_NE(last, worker.spans.rend());
    const TimeWindow active{std::max(frozen.from, first->begin), std::min(frozen.to, last->end)};
    EXPECT_LE(active.from - frozen.from, 10);
    EXPECT_LE(frozen.to - active.to, 30);
    EXPECT_EQ(duration_of(worker.spans, sim::Activity::Running, active) +
                  duration_of(worker.spans, sim::Activity::Waiting, active) +
                  duration_of(worker.spans, sim::Activity::Ready, active),
              active.to - active.from);
    // Its card calls last as long as its waits in the card.
    sim::Micros card_time = 0;
    bool wrote = false;
    for (const auto& call : worker.calls) {
        EXPECT_EQ(call.card, call.service.starts_with("sceIo")) << call.service;
        if (call.card && call.begin >= frozen.from && call.end <= frozen.to) {
            card_time += call.end - call.begin;
        }
        wrote = wrote || (call.service == "sceIoWrite" && call.result > 0 && call.end > call.begin);
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(card_time, spent.io);

    // One thread at a time holds the CPU, and it did hold it.
    std::vector<std::pair<harness::ActivitySpan, std::int32_t>> running;
    for (const auto& lane : panel.lanes) {
        sim::Micros last_end = panel.window.from;
        for (const auto& span : lane.spans) {
            EXPECT_LE(last_end, span.begin) << lane.name;
            EXPECT_LT(span.begin, span.end) << lane.name;
            last_end = span.end;
            if (span.activity == sim::Activity::Running) {
                running.emplace_back(span, lane.thread);
                EXPECT_TRUE(console.scheduler().ran_between(lane.thread, span.begin, span.end)) << lane.name;
            }
        }
        EXPECT_LE(last_end, panel.window.to) << lane.name;
    }
    std::ranges::sort(running, {}, [](const auto& r) { return r.first.begin; });
    for (std::size_t i = 1; i < running.size(); ++i) {
        EXPECT_LE(running[i - 1].first.end, running[i].first.begin);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, TimelineModel, ::testing::Values(ModuleBuild::Desktop, ModuleBuild::Console),
                         build_name);

// ---------------------------------------------------------------- the file

struct Read {
    tinyxml2::XMLDocument document;
    std::vector<const tinyxml2::XMLElement*> elements;  // all of them, in document order
};

void collect(const tinyxml2::XMLElement* element, std::vector<const tinyxml2::XMLElement*>& out) {
    for (; element != nullptr; element = element->NextSiblingElement()) {
        out.push_back(element);
        collect(element->FirstChildElement(), out);
    }
}

sim::Micros micros(const tinyxml2::XMLElement* element, const char* name) {
    return element->Int64Attribute(name, -1);
}

bool has_class(const tinyxml2::XMLElement* element, const std::string& name) {
    std::istringstream classes(element->Attribute("class") != nullptr ? element->Attribute("class") : "");
    std::string word;
    while (classes >> word) {
        if (word == name) {
            return true;
        }
    }
    return false;
}

std::string title_of(const tinyxml2::XMLElement* element) {
    const auto* title = element->FirstChildElement("title");
    return title != nullptr && title->GetText() != nullptr ? title->GetText() : "";
}

class TimelineFile : public ::testing::TestWithParam<ModuleBuild> {
protected:
    TempDir card_;
    TempDir files_;
};

// The command's own run (forgetting as it goes) of either build: the file
// parses, is self-contained, and shows the capture the trace framed.
TEST_P(TimelineFile, ReadsBackAsTheRunWas) {
    zelkshot::SimOptions options;
    options.ms0 = card_.path();
    options.module = module_file(GetParam());
    options.timeline = files_.path() / "timeline.svg";
    std::vector<harness::Capture> spans;
    zelkshot::SimHooks hooks;
    hooks.finished = [&spans](sim::Console&, const harness::CaptureLog& log) { spans = log.captures(); };
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(zelkshot::run_sim(options, out, err, hooks), 0) << err.str();
    ASSERT_EQ(spans.size(), 1u);

    Read svg;
    ASSERT_EQ(svg.document.LoadFile(options.timeline->c_str()), tinyxml2::XML_SUCCESS) << svg.document.ErrorStr();
    const auto* root = svg.document.RootElement();
    ASSERT_STREQ(root->Name(), "svg");
    EXPECT_STREQ(root->Attribute("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_STREQ(root->Attribute("version"), "1.1");
    collect(root, svg.elements);
    std::vector<std::string> texts;
    for (const auto* element : svg.elements) {
        // Nothing that runs or fetches: no scripts, no links, no foreign content.
        EXPECT_STRNE(element->Name(), "script");
        EXPECT_STRNE(element->Name(), "foreignObject");
        for (const auto* attribute = element->FirstAttribute(); attribute != nullptr; attribute = attribute->Next()) {
            EXPECT_FALSE(contains(attribute->Name(), "href")) << attribute->Name();
            EXPECT_FALSE(contains(attribute->Value(), "url(")) << attribute->Value();
        }
        if (std::string(element->Name()) == "text" && element->GetText() != nullptr) {
            texts.emplace_back(element->GetText());
        }
    }

    std::vector<const tinyxml2::XMLElement*> panels;
    std::ranges::copy_if(svg.elements, std::back_inserter(panels), [](auto* e) { return has_class(e, "panel"); });
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(micros(panels[0], "zelk:from"), spans[0].frozen_since - 100'000);
    EXPECT_EQ(micros(panels[0], "zelk:to"), spans[0].thawed_at + 100'000);

    std::vector<const tinyxml2::XMLElement*> frozen;
    std::ranges::copy_if(svg.elements, std::back_inserter(frozen), [](auto* e) { return has_class(e, "frozen"); });
    ASSERT_EQ(frozen.size(), 1u);
    EXPECT_EQ(micros(frozen[0], "zelk:from"), spans[0].frozen_since);
    EXPECT_EQ(micros(frozen[0], "zelk:to"), spans[0].thawed_at);
    EXPECT_STREQ(frozen[0]->Attribute("zelk:path"), spans[0].path.c_str());

    // The breakdown beside it is the one the command printed.
    const auto head = std::ranges::find_if(texts, [](const auto& t) { return t.starts_with("frozen "); });
    ASSERT_NE(head, texts.end());
    ASSERT_NE(head + 1, texts.end());
    EXPECT_TRUE(contains(out.str(), *head + ": " + *(head + 1))) << out.str();

    // The lanes: the plugin's first; the game's threads suspended from the
    // freeze's first suspend to its last resume; the capture's card calls
    // named with their arguments and results.
    std::vector<const tinyxml2::XMLElement*> lanes;
    std::ranges::copy_if(svg.elements, std::back_inserter(lanes), [](auto* e) { return has_class(e, "lane"); });
    ASSERT_GE(lanes.size(), 4u);
    EXPECT_STREQ(lanes.front()->Attribute("zelk:plugin"), "yes");
    bool freeze_begins = false;
    bool freeze_ends = false;
    std::vector<std::string> card_titles;
    for (const auto* lane : lanes) {
        const std::string name = lane->Attribute("zelk:name");
        sim::Micros last_end = spans[0].frozen_since - 100'000;
        for (const auto* child = lane->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
            if (has_class(child, "span")) {
                EXPECT_LE(last_end, micros(child, "zelk:from")) << name;
                EXPECT_LT(micros(child, "zelk:from"), micros(child, "zelk:to")) << name;
                last_end = micros(child, "zelk:to");
                EXPECT_TRUE(contains(title_of(child), name + ": ")) << title_of(child);
            }
            if (has_class(child, "suspended") && name.starts_with("Game")) {
                freeze_begins = freeze_begins || micros(child, "zelk:from") == spans[0].frozen_since;
                freeze_ends = freeze_ends || micros(child, "zelk:to") == spans[0].thawed_at;
            }
            if (has_class(child, "card")) {
                card_titles.push_back(title_of(child));
            }
        }
        EXPECT_LE(last_end, spans[0].thawed_at + 100'000) << name;
    }
    EXPECT_TRUE(freeze_begins);
    EXPECT_TRUE(freeze_ends);
    EXPECT_TRUE(std::ranges::any_of(card_titles, [&](const auto& t) {
        return t.starts_with("sceIoOpen(\"" + spans[0].path + "\", 0xa02, 0777) = ");
    })) << (card_titles.empty() ? "" : card_titles.front());
    EXPECT_TRUE(std::ranges::any_of(card_titles, [](const auto& t) { return contains(t, "sceIoWrite("); }));
}

// A card so slow (1 byte a second) that the game is let go at the bound with
// the writer inside a card call: the call is drawn on to the thaw and beyond,
// not as a moment, and the hold that began the capture is drawn too.
TEST_P(TimelineFile, DrawsACallStillRunningAtTheThaw) {
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = "zelkshot-settings 1\nio.write_bytes_per_second = 1\n";
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
    const fs::path svg_file = files_.path() / "timeline.svg";
    const CliResult result =
        run_zelkshot({"sim", "--ms0", card_.path().string(), "--settings", settings.string(), "--hold", "CIRCLE@1.5",
                      "--seconds", "4.5", "--timeline", svg_file.string(), "--module", module_file(GetParam()).string()});
    ASSERT_TRUE(fs::exists(svg_file)) << result.err;
    Read svg;
    ASSERT_EQ(svg.document.LoadFile(svg_file.c_str()), tinyxml2::XML_SUCCESS) << svg.document.ErrorStr();
    collect(svg.document.RootElement(), svg.elements);
    const auto frozen = std::ranges::find_if(svg.elements, [](auto* e) { return has_class(e, "frozen"); });
    ASSERT_NE(frozen, svg.elements.end());
    const sim::Micros thaw = micros(*frozen, "zelk:to");
    EXPECT_NEAR(static_cast<double>(thaw - micros(*frozen, "zelk:from")), 2.4e6, 20'000) << "let go at the bound";
    EXPECT_TRUE(std::ranges::any_of(svg.elements, [thaw](auto* e) {
        return has_class(e, "card") && micros(e, "zelk:from") < thaw &&
               micros(e, "zelk:to") > thaw && contains(title_of(e), "sceIoWrite(");
    })) << "a card write running across the thaw";
    EXPECT_TRUE(std::ranges::any_of(svg.elements, [](auto* e) {
        return has_class(e, "hold") && micros(e, "zelk:from") == 1'500'000 && title_of(e).starts_with("held CIRCLE (");
    }));
}

INSTANTIATE_TEST_SUITE_P(Builds, TimelineFile, ::testing::Values(ModuleBuild::Desktop, ModuleBuild::Console),
                         build_name);

// A panel made by hand: names with bytes XML cannot hold, a capture the
// plugin called off, frozen up to the panel's right edge, and the holds, one
// that took no picture with why.
TEST(TimelineDrawing, OddNamesStayReadableAndACalledOffCaptureIsShadedApart) {
    harness::Panel panel;
    panel.window = TimeWindow{1'000'000, 1'700'000};
    panel.title = "Capture 1: ms0:/a&b.bmp";
    panel.lanes.push_back(harness::Lane{
        7, "w\x01<r>&\xff", true, {{1'000'000, 1'700'000, sim::Activity::Waiting}},
        {{1'200'000, 1'250'000, true, "sceIoOpen", "\"ms0:/a.bmp\"", 3, 1'100'000},
         {1'650'000, 1'690'000, true, "sceIoWrite", "fd 3, 512", -2147418083, std::nullopt}}});
    panel.frozen.push_back(harness::FrozenWindow{
        1'600'000, 1'700'000, "ms0:/a&b.bmp",
        "frozen 100.0 ms: settle 100.0 ms, card I/O 0.0 ms, computation not modelled, vertical blank 0.0 ms", true});
    panel.holds.push_back(harness::HeldButtons{1'500'000, 1'700'000, "CIRCLE", ""});
    panel.holds.push_back(harness::HeldButtons{
        1'100'000, 1'150'000, "L+R",
        "the combination was released before the next 100 ms sample (the plugin sampled the buttons at 1.0 s and "
        "1.1 s), which is more than the plot can hold in one line of text, so it is cut there"});
    const std::string text = zelkshot::timeline_svg({panel});

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << document.ErrorStr();
    Read svg;
    collect(document.RootElement(), svg.elements);
    bool lane_named = false;
    bool card_named = false;
    bool called_off = false;
    bool wait_drawn = false;
    bool held = false;
    bool missed = false;
    for (const auto* element : svg.elements) {
        // A card call that waited for the card: the wait apart from the transfer, both told in the tooltip.
        wait_drawn = wait_drawn || (has_class(element, "card-wait") && micros(element, "zelk:from") == 1'100'000 &&
                                    micros(element, "zelk:to") == 1'200'000 &&
                                    title_of(element) == "sceIoOpen(\"ms0:/a.bmp\") = 3, called at 1100.000 ms, "
                                                         "waited 100.000 ms for the card, then at 1200.000 ms, 50.000 ms");
        const std::string name = element->Name();
        lane_named = lane_named || (has_class(element, "lane") && std::string(element->Attribute("zelk:name")) == "w?<r>&?");
        card_named = card_named || (has_class(element, "card") &&
                                    title_of(element) == "sceIoWrite(fd 3, 512) = -2147418083 (0x8001001d) at "
                                                         "1650.000 ms, 40.000 ms");
        called_off = called_off || (has_class(element, "called-off") && micros(element, "zelk:to") == 1'700'000);
        held = held || (has_class(element, "hold") && !has_class(element, "no-picture") &&
                        micros(element, "zelk:from") == 1'500'000 && title_of(element) == "held CIRCLE (from 1500.000 ms to 1700.000 ms)");
        missed = missed || (has_class(element, "no-picture") && micros(element, "zelk:to") == 1'150'000 &&
                            title_of(element).starts_with("held L+R: no picture, as the combination was released"));
        // Text is kept inside the page's width (a generous 7.2 pixels a character at 12 pixels).
        if (name == "text" && element->GetText() != nullptr && element->Attribute("text-anchor") == nullptr) {
            EXPECT_LE(element->DoubleAttribute("x") + 7.2 * static_cast<double>(std::strlen(element->GetText())),
                      document.RootElement()->DoubleAttribute("width"))
                << element->GetText();
        }
    }
    EXPECT_TRUE(lane_named);
    EXPECT_TRUE(card_named);
    EXPECT_TRUE(called_off);
    EXPECT_TRUE(wait_drawn);
    EXPECT_TRUE(held);
    EXPECT_TRUE(missed);
    EXPECT_TRUE(contains(text, "called off")) << text;
    EXPECT_FALSE(contains(text, "given up")) << text;
}

// A game that saves to the card: its save file is no capture, so the only
// panel, and the only frozen window, are the screenshot's.
TEST(TimelineCaptures, AreThePluginsOnly) {
    TempDir card;
    TempDir files;
    zelkshot::SimOptions options;
    options.ms0 = card.path();
    options.module = desktop_module();
    options.game_card = harness::GameCard::Save;
    options.holds = {zelkshot::Hold{zelkshot::kDefaultTriggerMask, 2'800'000, 200'000}};
    options.seconds = 8;
    options.timeline = files.path() / "timeline.svg";
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(zelkshot::run_sim(options, out, err), 0) << err.str();
    EXPECT_EQ(std::ranges::count(out.str(), '\n'), 1) << out.str();

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(options.timeline->c_str()), tinyxml2::XML_SUCCESS);
    Read svg;
    collect(document.RootElement(), svg.elements);
    std::size_t panels = 0;
    for (const auto* element : svg.elements) {
        panels += has_class(element, "panel") ? 1 : 0;
        if (has_class(element, "frozen")) {
            EXPECT_STREQ(element->Attribute("zelk:path"), "ms0:/PICTURE/Vantelor/frmbuf000.bmp");
        }
    }
    EXPECT_EQ(panels, 1u);
}

// A capture whose card a frozen streaming game holds: the game's card call
// that holds it is drawn across the freeze in the game's lane (the reader is
// handed the card as the game freezes, and keeps it until it runs again), and the panel
// runs on to the file's close, after the thaw, so every card call of the
// writer is inside it. A freeze that made no file has a panel of its own.
TEST(TimelineCaptures, ShowWhatHeldTheCardTheFilesCloseAndFreezesWithoutAFile) {
    TempDir card;
    TempDir files;
    zelkshot::SimOptions options;
    options.ms0 = card.path();
    options.module = desktop_module();
    options.game_card = harness::GameCard::Stream;
    options.holds = {zelkshot::Hold{zelkshot::kDefaultTriggerMask, 1'500'000, 200'000}};
    options.seconds = 3.5;
    options.timeline = files.path() / "timeline.svg";
    std::vector<harness::Capture> captures;
    zelkshot::SimHooks hooks;
    hooks.finished = [&captures](sim::Console&, const harness::CaptureLog& log) { captures = log.captures(); };
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(zelkshot::run_sim(options, out, err, hooks), 0) << err.str();
    ASSERT_EQ(captures.size(), 1u);
    ASSERT_TRUE(captures[0].closed_at);
    ASSERT_GT(*captures[0].closed_at, captures[0].thawed_at) << "the file is finished after the thaw";

    Read svg;
    ASSERT_EQ(svg.document.LoadFile(options.timeline->c_str()), tinyxml2::XML_SUCCESS);
    collect(svg.document.RootElement(), svg.elements);
    const auto panel = std::ranges::find_if(svg.elements, [](auto* e) { return has_class(e, "panel"); });
    ASSERT_NE(panel, svg.elements.end());
    EXPECT_GT(micros(*panel, "zelk:to"), *captures[0].closed_at);
    bool holder_drawn = false;
    for (const auto* lane : svg.elements) {
        if (!has_class(lane, "lane") || std::string(lane->Attribute("zelk:plugin")) != "no") {
            continue;
        }
        std::vector<const tinyxml2::XMLElement*> calls;
        collect(lane->FirstChildElement(), calls);
        for (const auto* call : calls) {
            // Handed the card as the game froze, the reader keeps it until it runs again.
            const bool card_call = has_class(call, "card") || has_class(call, "card-wait");
            holder_drawn = holder_drawn || (card_call && micros(call, "zelk:from") < captures[0].frozen_since &&
                                            micros(call, "zelk:to") >= captures[0].thawed_at);
        }
    }
    EXPECT_TRUE(holder_drawn) << "no other thread's card call spans the freeze";

    // The plugin's folder is a file: the freeze makes no file and still has its panel, shaded.
    TempDir blocked;
    write_file(blocked.path() / "PICTURE" / "Vantelor", {'x'});
    options.ms0 = blocked.path();
    options.game_card = harness::GameCard::None;
    ASSERT_EQ(zelkshot::run_sim(options, out, err), 1) << err.str();
    Read failed;
    ASSERT_EQ(failed.document.LoadFile(options.timeline->c_str()), tinyxml2::XML_SUCCESS);
    collect(failed.document.RootElement(), failed.elements);
    EXPECT_EQ(std::ranges::count_if(failed.elements, [](auto* e) { return has_class(e, "panel"); }), 1);
    EXPECT_EQ(std::ranges::count_if(failed.elements, [](auto* e) { return has_class(e, "frozen"); }), 1);
}

// A chosen window far from the start of a long run: one panel of it, with
// both captures inside shaded, while the scheduler's records stay as short
// as those of a run without a timeline.
TEST(TimelineWindow, AChosenWindowLateInALongRunIsDrawnWithBoundedRecords) {
    TempDir card;
    TempDir files;
    const auto kept = [&](std::optional<TimeWindow> window) {
        zelkshot::SimOptions options;
        options.ms0 = card.path();
        options.module = desktop_module();
        options.holds = {zelkshot::Hold{zelkshot::kDefaultTriggerMask, 1'500'000, 200'000},
                         zelkshot::Hold{zelkshot::kDefaultTriggerMask, 40'000'000, 200'000},
                         zelkshot::Hold{zelkshot::kDefaultTriggerMask, 41'000'000, 200'000}};
        options.seconds = 45;
        if (window) {
            options.timeline = files.path() / "window.svg";
            options.timeline_window = window;
        }
        std::size_t records = 0;
        zelkshot::SimHooks hooks;
        hooks.finished = [&records](sim::Console& console, const harness::CaptureLog&) {
            records = console.scheduler().activity_changes().size() +
                      console.scheduler().time_spans(0, sim::kNever).size();
        };
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(zelkshot::run_sim(options, out, err, hooks), 0) << err.str();
        return records;
    };
    const std::size_t without = kept(std::nullopt);
    const std::size_t with = kept(TimeWindow{39'900'000, 42'000'000});
    EXPECT_LT(with, 2 * without + 100);

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile((files.path() / "window.svg").c_str()), tinyxml2::XML_SUCCESS);
    Read svg;
    collect(document.RootElement(), svg.elements);
    std::vector<const tinyxml2::XMLElement*> panels;
    std::vector<const tinyxml2::XMLElement*> frozen;
    std::size_t spans = 0;
    for (const auto* element : svg.elements) {
        if (has_class(element, "panel")) {
            panels.push_back(element);
        } else if (has_class(element, "frozen")) {
            frozen.push_back(element);
        } else if (has_class(element, "span")) {
            ++spans;
            EXPECT_GE(micros(element, "zelk:from"), 39'900'000);
            EXPECT_LE(micros(element, "zelk:to"), 42'000'000);
        }
    }
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(micros(panels[0], "zelk:from"), 39'900'000);
    EXPECT_EQ(micros(panels[0], "zelk:to"), 42'000'000);
    EXPECT_EQ(frozen.size(), 2u);
    // Every lane has its spans from the window's very start: nothing was
    // forgotten too early. The plugin's writer is dormant until a capture
    // starts it, and a dormant thread has no span.
    EXPECT_GT(spans, 0u);
    for (const auto* element : svg.elements) {
        if (has_class(element, "lane") && std::string_view(element->Attribute("zelk:name")) != "Zelk_writer") {
            const auto* first = element->FirstChildElement("rect");
            ASSERT_NE(first, nullptr) << element->Attribute("zelk:name");
            EXPECT_EQ(micros(first, "zelk:from"), 39'900'000) << element->Attribute("zelk:name");
        }
    }
}

}  // namespace
}  // namespace zelk::test
