// webhelper.log, with the real helper: kept at 4 MiB, the lines before in
// webhelper-previous.log.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "support/ChildTestProcess.h"
#include "webhelper/HelperLog.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

// The helper's own log writer, in a process of its own (it takes over
// standard error): a line another process writes in pieces is kept whole,
// and the helper's own line, written at once meanwhile, stays a line of its own.
TEST (HelperLogLinesTest, aLineWrittenInPiecesIsNeverJoinedWithTheHelpersOwn)
{
    if (! hubtest::isChildProcess())
    {
        hubtest::ScopedFolderRoot root;
        const auto run = hubtest::runCurrentTestInChild();
        EXPECT_TRUE (run.passed()) << run.output;
        return;
    }
    hubtest::adoptParentFolderRoot();
    ASSERT_TRUE (getHubDataFolder().createDirectory());
    const auto log = getHubDataFolder().getChildFile ("webhelper.log");
    ASSERT_TRUE (helperlog::start (log.getFullPathName().toRawUTF8()));

    // The pipe is empty once the log's thread has read what was written.
    const auto readByTheLog = []
    {
        int waiting = -1;
        return ::ioctl (STDERR_FILENO, FIONREAD, &waiting) == 0 && waiting == 0;
    };
    const juce::String first = "(WebKitWebProcess:1): an engine's line ";
    ASSERT_EQ (::write (STDERR_FILENO, first.toRawUTF8(), (size_t) first.length()), (ssize_t) first.length());
    ASSERT_TRUE (hubtest::pumpUntil (readByTheLog));
    const juce::String own = "quorvelle-webhelper [1.000 s]: the helper's own line\n";
    ASSERT_TRUE (helperlog::write (own.toRawUTF8(), (size_t) own.length()));
    const juce::String rest = "written in two pieces\n";
    ASSERT_EQ (::write (STDERR_FILENO, rest.toRawUTF8(), (size_t) rest.length()), (ssize_t) rest.length());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return log.loadFileAsString().contains ("two pieces"); })) << log.loadFileAsString();

    const auto lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
    EXPECT_TRUE (lines.contains ("(WebKitWebProcess:1): an engine's line written in two pieces")) << log.loadFileAsString();
    EXPECT_TRUE (lines.contains ("quorvelle-webhelper [1.000 s]: the helper's own line")) << log.loadFileAsString();
    EXPECT_EQ (lines.size(), 2) << log.loadFileAsString();
}
