// The plugin lists as text: what install and uninstall make of each list a
// card may hold, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tools/zelkshot/card/plugin_list.h"

namespace zelk::test {
namespace {

using zelkshot::EditedList;
using zelkshot::ListChange;
using zelkshot::PluginContext;

// Each value names one call that apply makes. The two remove values differ in scope:
// remove_plugins passes no context and drops our enabled lines of every context, while remove_pops
// drops only the pops line.
enum class Edit { enable_context, enable_game, enable_pops, remove_context, remove_plugins, remove_pops };

// One row of the table. The edit is applied to before, and the result must equal after and report
// change; why is printed when the row fails.
struct ListCase {
    const char* why;
    Edit edit;
    // Compared byte for byte, so line endings, a missing final newline and a leading byte-order
    // mark all count.
    std::string before;
    std::string after;
    ListChange change;
};

// Maps each Edit onto the library call it stands for, so a table row can name its edit as data.
EditedList apply(Edit edit, const std::string& text) {
    switch (edit) {
    case Edit::enable_context:
        return zelkshot::enable_in_context_list(text);
    case Edit::enable_game:
        return zelkshot::enable_in_plugins_txt(text, PluginContext::game);
    case Edit::enable_pops:
        return zelkshot::enable_in_plugins_txt(text, PluginContext::pops);
    case Edit::remove_context:
        return zelkshot::remove_from_context_list(text);
    case Edit::remove_plugins:
        return zelkshot::remove_from_plugins_txt(text);
    case Edit::remove_pops:
        return zelkshot::remove_from_plugins_txt(text, PluginContext::pops);
    }
    // Reached only if edit holds a value that no case names; it gives a default-constructed
    // EditedList.
    return {};
}

class PluginListEdit : public ::testing::TestWithParam<ListCase> {};

// Besides the expected text and change, each row must be idempotent. Running the same edit on its
// own output must change nothing. After an add, the enabled line of ours is found; after a remove,
// none is left that is on.
TEST_P(PluginListEdit, GivesTheExpectedText) {
    const ListCase& c = GetParam();
    const EditedList edited = apply(c.edit, c.before);
    EXPECT_EQ(edited.text, c.after) << c.why;
    EXPECT_EQ(edited.change, c.change) << c.why;
    // A second run finds nothing to do.
    const EditedList again = apply(c.edit, edited.text);
    EXPECT_EQ(again.text, edited.text) << c.why;
    EXPECT_EQ(again.change, ListChange::unchanged) << c.why;
}

// Our enabled line in the per-context list format: path, then flag 1. The table shows that the
// same path with flag 0, with no flag, behind a comment sign or with a suffix is not taken as ours
// enabled.
const std::string kOurs = "ms0:/seplugins/zelkshot.prx 1";
// The UTF-8 byte-order mark. Rows check that it stays in front of the first line and is never
// taken as part of it.
const std::string kBom = "\xEF\xBB\xBF";

// Rows for the per-context lists come first, then rows for PLUGINS.TXT, whose lines are context,
// path and state separated by commas. An added line takes the ending the file already uses. For
// example, enable_game on "vsh, ms0:/SEPLUGINS/zelkshot.prx, on\r\n" keeps that line and appends
// the game line ending in CR LF.
INSTANTIATE_TEST_SUITE_P(Table, PluginListEdit, ::testing::Values(
    // game.txt, vsh.txt, pops.txt
    ListCase{"a missing or empty list gets our line", Edit::enable_context, "", kOurs + "\n", ListChange::added},
    ListCase{"other lines and CR LF endings stay", Edit::enable_context,
             "ms0:/seplugins/other.prx 1\r\nms0:/seplugins/off.prx 0\r\n",
             "ms0:/seplugins/other.prx 1\r\nms0:/seplugins/off.prx 0\r\n" + kOurs + "\r\n", ListChange::added},
    ListCase{"an unterminated last line is ended first; ours is then the unterminated one", Edit::enable_context,
             "ms0:/seplugins/other.prx 1", "ms0:/seplugins/other.prx 1\n" + kOurs, ListChange::added},
    ListCase{"our disabled line, in capitals, is the owner's: it stays, ours follows", Edit::enable_context,
             "ms0:/a.prx 1\r\nMS0:/SEPLUGINS/ZELKSHOT.PRX   0   \r\nms0:/b.prx 0\r\n",
             "ms0:/a.prx 1\r\nMS0:/SEPLUGINS/ZELKSHOT.PRX   0   \r\nms0:/b.prx 0\r\n" + kOurs + "\r\n",
             ListChange::added},
    ListCase{"our line without a flag does not load the module: it stays", Edit::enable_context,
             "ms0:/seplugins/zelkshot.prx\n", "ms0:/seplugins/zelkshot.prx\n" + kOurs + "\n", ListChange::added},
    ListCase{"an enabled line of ours leaves the file as it is", Edit::enable_context,
             "ms0:/seplugins/zelkshot.prx 0\n" + kOurs + "\n", "ms0:/seplugins/zelkshot.prx 0\n" + kOurs + "\n",
             ListChange::unchanged},
    ListCase{"a comment and a look-alike are not ours; the byte-order mark stays", Edit::enable_context,
             kBom + "# " + kOurs + "\nms0:/seplugins/zelkshot.prx.old 1\n",
             kBom + "# " + kOurs + "\nms0:/seplugins/zelkshot.prx.old 1\n" + kOurs + "\n", ListChange::added},
    ListCase{"the byte-order mark stays in front; an unended line of ours that is off stays unended", Edit::enable_context,
             kBom + "ms0:/seplugins/zelkshot.prx 0", kBom + "ms0:/seplugins/zelkshot.prx 0\n" + kOurs, ListChange::added},
    ListCase{"uninstall removes only our lines that are on, with their endings", Edit::remove_context,
             "ms0:/a.prx 1\r\n" + kOurs + "\r\nms0:/seplugins/ZELKSHOT.prx 0\r\nms0:/b.prx 1",
             "ms0:/a.prx 1\r\nms0:/seplugins/ZELKSHOT.prx 0\r\nms0:/b.prx 1", ListChange::removed},
    ListCase{"uninstall leaves a list without our line alone", Edit::remove_context, "ms0:/a.prx 1\n",
             "ms0:/a.prx 1\n", ListChange::unchanged},
    // PLUGINS.TXT
    ListCase{"an empty single list gets a game line", Edit::enable_game, "",
             "game, ms0:/SEPLUGINS/zelkshot.prx, on\n", ListChange::added},
    ListCase{"our line of another context does not count", Edit::enable_game,
             "vsh, ms0:/SEPLUGINS/zelkshot.prx, on\r\n",
             "vsh, ms0:/SEPLUGINS/zelkshot.prx, on\r\ngame, ms0:/SEPLUGINS/zelkshot.prx, on\r\n",
             ListChange::added},
    ListCase{"a line of ours that is off stays, in any letter case", Edit::enable_game,
             "GAME,ms0:/seplugins/ZELKSHOT.prx,OFF\nvsh, ms0:/x.prx, off\n",
             "GAME,ms0:/seplugins/ZELKSHOT.prx,OFF\nvsh, ms0:/x.prx, off\ngame, ms0:/SEPLUGINS/zelkshot.prx, on\n",
             ListChange::added},
    ListCase{"a numeric state counts as on", Edit::enable_pops, "pops, ms0:/SEPLUGINS/zelkshot.prx, 1 \n",
             "pops, ms0:/SEPLUGINS/zelkshot.prx, 1 \n", ListChange::unchanged},
    ListCase{"uninstall removes our lines that are on, of every context", Edit::remove_plugins,
             "game, ms0:/SEPLUGINS/zelkshot.prx, on\nvsh, ms0:/seplugins/x.prx, on\npops,ms0:/seplugins/zelkshot.prx,off",
             "vsh, ms0:/seplugins/x.prx, on\npops,ms0:/seplugins/zelkshot.prx,off", ListChange::removed},
    ListCase{"uninstall takes the unended last line of ours, and the line before ends unended again",
             Edit::remove_plugins, "a, ms0:/x.prx, on\r\ngame, ms0:/SEPLUGINS/zelkshot.prx, ON",
             "a, ms0:/x.prx, on", ListChange::removed},
    ListCase{"uninstall of one context keeps our lines of the others", Edit::remove_pops,
             "game, ms0:/SEPLUGINS/zelkshot.prx, on\r\npops, ms0:/SEPLUGINS/zelkshot.prx, on\r\n",
             "game, ms0:/SEPLUGINS/zelkshot.prx, on\r\n", ListChange::removed}));

// Uninstalling what install added gives back the list's very bytes, lines
// of ours that are off included.
TEST(PluginListEdit, RemovingOurLineGivesBackTheBytesFound) {
    // The edge cases for the round trip: an empty list, unended lines, CR LF endings, a lone
    // byte-order mark, a comment with a blank line, and lines of ours that are off, which must
    // survive both edits.
    const std::string lists[] = {
        "", "ms0:/a.prx 1", "ms0:/a.prx 1\n", "ms0:/a.prx 1\r\nms0:/b.prx 0", "ms0:/a.prx 1\r\nms0:/b.prx 0\r\n",
        kBom, kBom + "ms0:/a.prx 1", "# a comment\n\n", "ms0:/seplugins/ZELKSHOT.PRX 0",
        "game, ms0:/SEPLUGINS/zelkshot.prx, off\r\nvsh,ms0:/seplugins/zelkshot.prx,0",
    };
    // Enabling and then removing must return the original bytes exactly. For "ms0:/a.prx 1", the
    // add writes "\n" before our line, and the removal must take that newline away again.
    for (const std::string& before : lists) {
        const EditedList added = zelkshot::enable_in_context_list(before);
        EXPECT_EQ(zelkshot::remove_from_context_list(added.text).text, before) << added.text;
        // Enabling game and then vsh adds two lines of ours that are on, one per context.
        const EditedList both = zelkshot::enable_in_plugins_txt(
            zelkshot::enable_in_plugins_txt(before, PluginContext::game).text, PluginContext::vsh);
        EXPECT_EQ(zelkshot::remove_from_plugins_txt(both.text).text, before) << both.text;
        // A removal without a context takes both added lines. It must report exactly 2, so lines
        // of ours that were already off are neither removed nor counted.
        const EditedList removed = zelkshot::remove_from_plugins_txt(both.text);
        EXPECT_EQ(removed.lines_removed, 2u) << both.text;
    }
}

}  // namespace
}  // namespace zelk::test
