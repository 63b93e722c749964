/*
 * Tests pin down the UI scale service: chooseAutomaticUiScale maps display facts to 1.25 or 1.5,
 * loadSavedUiScale reads the settings file and returns 0.0 when it holds no usable scale,
 * saveUiScale rewrites that file whole, getEffectiveUiScale prefers a saved scale over the
 * automatic one, and applyUiScale sets the desktop's global scale factor. Tests that touch the
 * file run under a hubtest::ScopedFolderRoot, and the settings folder starts absent under it.
 */
#include "services/UiScale.h"
#include "services/HubLog.h"
#include "support/RealInput.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

TEST (UiScale, AutomaticChoice)
{
    struct Case { bool hasDisplay; double scale; double dpi; int width; double expected; };
    // The rows fix the rule: no main display gives 1.25. With one, a system scale above 1.01 gives
    // 1.25; otherwise 120 DPI or more, or 2560 pixels wide or more, gives 1.5, so 119.9 DPI at
    // 2559 wide stays at 1.25.
    const Case cases[] = {
        { false, 1.0, 0.0, 0, 1.25 },
        { false, 1.0, 200.0, 3840, 1.25 },   // no main display: the numbers do not count
        { true, 1.0, 96.0, 3840, 1.5 },
        { true, 1.5, 96.0, 3840, 1.25 },     // already scaled by the system
        { true, 1.0, 96.0, 1920, 1.25 },
        { true, 1.0, 120.0, 1920, 1.5 },
        { true, 1.0, 119.9, 2559, 1.25 },
        { true, 1.0, 96.0, 2560, 1.5 },
        { true, 1.01, 120.0, 1920, 1.5 },    // the boundary still counts as unscaled
        { true, 1.0101, 120.0, 1920, 1.25 },
        { true, 1.25, 144.0, 3840, 1.25 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (chooseAutomaticUiScale (c.hasDisplay, c.scale, c.dpi, c.width), c.expected)
            << c.hasDisplay << " " << c.scale << " " << c.dpi << " " << c.width;
}

TEST (UiScale, SavedScaleFromTheSettingsFile)
{
    hubtest::ScopedFolderRoot root;
    // 0.0 stands for no saved scale.
    EXPECT_EQ (loadSavedUiScale(), 0.0) << "no file";

    // Readable objects: only a scale the settings offer (100% to 200%) counts.
    struct Case { const char* content; double expected; };
    // Only 1 to 2 inclusive is kept, so 0.99 and 3 give 0.0. A quoted number is read from its
    // leading digits, so "1.75x" gives 1.75, and true counts as 1. Null, arrays, objects and a
    // differently cased key give 0.0, while CRLF line ends and other keys are accepted.
    const Case cases[] = {
        { R"({"uiScale": 1.1})", 1.1 },
        { R"({"uiScale": 1})", 1.0 },
        { R"({"uiScale": 2})", 2.0 },
        { R"({"uiScale": 3})", 0.0 },
        { R"({"uiScale": 0.99})", 0.0 },
        { R"({"uiScale": 0})", 0.0 },
        { R"({"uiScale": -1})", 0.0 },
        { R"({"uiScale": 1e-300})", 0.0 },   // a float scale of 0
        { R"({"uiScale": 3e38})", 0.0 },
        { R"({"uiScale": 1e300})", 0.0 },
        { R"({"uiScale": "1.75"})", 1.75 },
        { R"({"uiScale": "1.75x"})", 1.75 },
        { R"({"uiScale": "abc"})", 0.0 },
        { R"({"uiScale": true})", 1.0 },
        { R"({"uiScale": false})", 0.0 },
        { R"({"uiScale": null})", 0.0 },
        { R"({"uiScale": [1.5]})", 0.0 },
        { R"({"uiScale": {"value": 1.5}})", 0.0 },
        { R"({"uiscale": 1.5})", 0.0 },
        { "{\r\n  \"uiScale\": 1.25,\r\n  \"other\": 1\r\n}", 1.25 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (getUiSettingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (getUiSettingsFile().replaceWithText (c.content));
        EXPECT_DOUBLE_EQ (loadSavedUiScale(), c.expected) << c.content;
        // Unusable values give 0.0 but keep the file, unlike the damaged files of the next test.
        EXPECT_TRUE (getUiSettingsFile().existsAsFile()) << "a readable file stays: " << c.content;
    }
}

TEST (UiScale, ADamagedSettingsFileIsKeptAsBadAndCountsAsNoScale)
{
    struct Case { const char* name; std::string content; };
    // The cases do not parse, parse to no object, nest 100 KiB of brackets, hold bytes that are
    // not valid UTF-8, or exceed 2 MiB (2 << 20 spaces).
    const std::vector<Case> cases {
        { "malformed", R"({"uiScale": )" },
        { "empty", "" },
        { "array", "[1.5]" },
        { "number", "1.5" },
        { "text", "\"1.5\"" },
        { "deeply nested", std::string (100 * 1024, '[') },
        { "not UTF-8", "{\"uiScale\": \"\xC0\x80\"}" },
        { "too large", "{\"uiScale\": 1.5" + std::string (2 << 20, ' ') + "}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh root per case keeps the previous case's .bad copy and saved scale out of this
        // one.
        hubtest::ScopedFolderRoot root;
        const auto file = getUiSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        {
            // A FileOutputStream writes the bytes exactly, invalid UTF-8 included, and the block
            // closes it before loading.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            out.write (c.content.data(), c.content.size());
        }

        // A damaged file counts as no scale, is renamed to ui_settings.json.bad with its size
        // unchanged, and logs its full path.
        EXPECT_EQ (loadSavedUiScale(), 0.0);
        EXPECT_FALSE (file.exists());
        const auto kept = file.getSiblingFile ("ui_settings.json.bad");
        EXPECT_EQ (kept.getSize(), (juce::int64) c.content.size());
        EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[settings] " + file.getFullPathName() + " cannot be read"));

        // Saving a scale afterwards writes a new file and leaves the kept one.
        saveUiScale (1.5);
        EXPECT_DOUBLE_EQ (loadSavedUiScale(), 1.5);
        EXPECT_EQ (kept.getSize(), (juce::int64) c.content.size());
    }
}

TEST (UiScale, SavedScaleWinsOverTheAutomaticChoice)
{
    hubtest::ScopedFolderRoot root;
    saveUiScale (1.1);
    EXPECT_DOUBLE_EQ (getEffectiveUiScale(), 1.1);

    // -1.0 is out of range, so the automatic choice shows through; which of its two values comes
    // back depends on the display the test runs on.
    saveUiScale (-1.0);
    const auto automatic = getEffectiveUiScale();
    EXPECT_TRUE (automatic == 1.25 || automatic == 1.5) << automatic;
}

TEST (UiScale, SavingReplacesTheWholeFileWithMultiLineJson)
{
    hubtest::ScopedFolderRoot root;
    const auto file = getUiSettingsFile();
    EXPECT_FALSE (file.getParentDirectory().exists());

    saveUiScale (1.25);   // creates the missing folders
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_DOUBLE_EQ (loadSavedUiScale(), 1.25);

    // The next save must drop the other keys written here, not merge with them.
    ASSERT_TRUE (file.replaceWithText (R"({"theme": "dark", "uiScale": 2, "window": {"w": 1000}})"));
    saveUiScale (1.5);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_EQ (text, "{\r\n  \"uiScale\": 1.5\r\n}");
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ ((double) parsed["uiScale"], 1.5);

    // No temporary file is left beside it.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                 | juce::File::ignoreHiddenFiles, "*"), 1);
    // Together with the single visible entry counted above, no dot-named file means no hidden
    // temporary copy was left.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

TEST (UiScale, ApplyingSetsTheDesktopScaleOnlyWhenItChanges)
{
    auto& desktop = juce::Desktop::getInstance();
    // Restored at the end so later tests keep the starting factor.
    const auto original = desktop.getGlobalScaleFactor();

    applyUiScale (1.25);
    EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.25f);

    // A window's size in physical pixels follows the scale; applying the
    // scale already in force leaves it laid out as it is.
    struct Counting : juce::Component
    {
        int resizes = 0;
        void resized() override { ++resizes; }
    } window;
    window.setSize (400, 300);
    window.addToDesktop (0);
    window.setVisible (true);
    // Waiting for the mapping and pumping messages first lets the resizes of the first showing
    // land before counting starts.
    ASSERT_TRUE (hubtest::waitUntilMapped (window));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    const auto resizesBefore = window.resizes;

    applyUiScale (1.25);
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (window.resizes, resizesBefore);
    EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.25f);

    window.removeFromDesktop();
    applyUiScale (original);
    EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), original);
}
