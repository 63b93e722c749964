// webhelper.log, with the real helper: kept at 4 MiB, the lines before in
// webhelper-previous.log.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"

namespace
{
using producttest::ContainedProductPageTest;

class HelperLogTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (HelperLogTest, theHelpersLogMovesAsideAt4MiBAndANewOneBegins)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto& first = addPage (producttest::pagePath, true);
    ASSERT_TRUE (waitUntilShown (first));
    const auto log = getHubDataFolder().getChildFile ("webhelper.log");
    const auto previous = getHubDataFolder().getChildFile ("webhelper-previous.log");
    ASSERT_TRUE (log.loadFileAsString().contains ("ready (process")) << log.loadFileAsString();
    EXPECT_FALSE (previous.exists());

    // The file is brought to just under 4 MiB (as a long run would); the
    // helper's next line passes it.
    constexpr juce::int64 limit = 4 * 1024 * 1024;
    {
        juce::FileOutputStream out (log);   // appends
        ASSERT_TRUE (out.openedOk());
        const juce::String filler = "filler line to bring the log near its size limit ........................\n";
        while (out.getPosition() + filler.length() < limit - 8)
            out << filler;
        out << juce::String::repeatedString ("f", (int) (limit - 8 - out.getPosition() - 1)) << "\n";
        ASSERT_EQ (out.getPosition(), limit - 8);
    }
    first.setVisible (false);
    auto& second = addPage (producttest::featuresPath, true);
    ASSERT_TRUE (waitUntilShown (second));

    // The helper writes its own lines at once: "view 2 made" came before
    // the view was shown.
    ASSERT_TRUE (previous.existsAsFile());
    const auto before = previous.loadFileAsString();
    const auto now = log.loadFileAsString();
    EXPECT_LE (previous.getSize(), limit);
    EXPECT_TRUE (before.contains ("filler line")) << previous.getSize();
    EXPECT_TRUE (before.contains ("ready (process"));
    EXPECT_TRUE (now.startsWith ("quorvelle-webhelper: webhelper.log reached 4 MiB; the lines before are in webhelper-previous.log"))
        << now.substring (0, 400);
    EXPECT_TRUE (now.contains ("view 2 made")) << now.substring (0, 2000);
    EXPECT_FALSE (now.contains ("filler line"));
    EXPECT_LT (log.getSize(), 64 * 1024);
}

TEST_F (HelperLogTest, theEnginesLinesAndTheHelpersOwnAreNeverJoined)
{
    RUN_ON_OWN_DISPLAY();
    // Every library's debug messages, written by the engine's processes
    // through one pipe, beside the helper's own lines written at once.
    hubtest::ScopedEnvironmentVariable chatty ("G_MESSAGES_DEBUG", "all");
    openWindow();
    auto& first = addPage (producttest::pagePath, true);
    ASSERT_TRUE (waitUntilShown (first));
    for (int i = 0; i < 6; ++i)
    {
        auto& next = addPage (i % 2 == 0 ? producttest::featuresPath : producttest::pagePath, true);
        ASSERT_TRUE (waitUntilShown (next));
    }
    pages.clear();
    ASSERT_TRUE (hubtest::pumpUntil ([] { return producttest::helperProcesses().empty(); }));

    const auto text = getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
    const auto lines = juce::StringArray::fromLines (text);
    int helperLines = 0, joined = 0;
    juce::String firstJoined;
    for (const auto& line : lines)
    {
        const auto at = line.indexOf ("quorvelle-webhelper [");
        helperLines += at == 0 ? 1 : 0;
        if (at > 0 || (at == 0 && line.indexOf (1, "quorvelle-webhelper [") > 0))
        {
            if (joined++ == 0)
                firstJoined = line;
        }
    }
    std::cout << "[          ] " << lines.size() << " lines, " << helperLines << " of the helper's own" << std::endl;
    EXPECT_GT (lines.size() - helperLines, 50) << "the engine wrote lines of its own";
    EXPECT_GT (helperLines, 7);
    EXPECT_EQ (joined, 0) << firstJoined;
}
