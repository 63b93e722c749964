// A sound-library move that leaves something in the old place (a bind mount
// of the user's samples inside the library) says so in the window, whichever
// page started it; seen at the smallest window and at 150 %.

#include "pages/library/LibraryTestSupport.h"

#include "platform/HomePath.h"
#include "support/BindMount.h"
#include "support/ScreenCapture.h"

using namespace librarytest;

namespace
{
// The title is matched exactly, both to find the notice box and later to answer it, so it has to
// be the box's name word for word.
const char* const noticeTitle = "The library was moved";

// Captures the window only when HUB_SCREENSHOT_DIR names a folder; with the variable unset or
// empty the test takes no picture. The old file is deleted first because a juce::FileOutputStream
// on an existing file writes on after its end, which would leave a broken PNG.
void saveCapture (juce::Component& window, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {});
    if (folder.isEmpty())
        return;
    const auto image = hubtest::captureSettledWindow (window);
    juce::File out (juce::File (folder).getChildFile (name + ".png"));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

// Drops the leading "Name. " that the description starts with, so only the sentences after the
// title are compared. For "The library was moved. Left ~/x." this gives "Left ~/x."; a null box
// gives an empty string, which makes the EXPECT_EQ fail instead of dereferencing null.
juce::String boxText (juce::AlertWindow* box)
{
    return box != nullptr ? box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false)
                          : juce::String();
}
} // namespace

TEST_F (LibraryPageTest, aMoveThatLeavesAMountInTheOldPlaceSaysWhere)
{
    RUN_ON_OWN_DISPLAY();
    const auto library = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
    makeFile (library.getChildFile ("SamplerInstruments/Strings.spc"));
    makeFile (library.getChildFile ("Sibelius/Plugins/Quorvelle.plg"));
    const auto samples = platform::KnownFolders::getProfile().getChildFile ("Samples");
    makeFile (samples.getChildFile ("Kick.wav"), "the user's kick");
    const auto mountPoint = library.getChildFile ("SamplerInstruments/My Samples");
    // The user's samples are mounted inside the library so the move meets another file system
    // there; the assertion below prints the mount's errors when that fails.
    hubtest::BindMount bind (samples, mountPoint);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    ASSERT_TRUE (InstalledRecord::addEntry ("006", "1.0.0", { library.getChildFile ("SamplerInstruments").getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);

    // Started from the settings page; the library page tells it.
    const auto target = root.getRoot().getChildFile ("Elsewhere/Library");
    ASSERT_TRUE (target.createDirectory());
    // The move is started from the settings page, not from a library row, so the notice has to
    // reach the window by another path than the row.
    main->getSettingsPage()->setLibraryLocation (target);
    auto* box = waitForBox (noticeTitle);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (boxText (box), "Left " + platform::HomePath::abbreviateHome (mountPoint.getFullPathName())
                                  + " (another file system is mounted there).");
    EXPECT_TRUE (target.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    // The user's file is still reached through the mount point, unchanged by the move.
    EXPECT_EQ (mountPoint.getChildFile ("Kick.wav").loadFileAsString(), "the user's kick");

    window->setSize (800, 500);
    saveCapture (*window, "library-move-notice-800x500");
    juce::Desktop::getInstance().setGlobalScaleFactor (1.5f);
    // At a global scale of 1.5, 533 x 333 logical pixels come to about 800 x 500 on screen (533 *
    // 1.5 = 799.5), the smallest window again.
    window->setSize (533, 333);
    saveCapture (*window, "library-move-notice-150");
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    window->setSize (1000, 650);

    ASSERT_TRUE (answer (noticeTitle, "OK"));
    EXPECT_TRUE (noBoxOpen());
}
