// An uninstall of a product whose files are on a drive that is missing (here
// the install folder is a link the user made, leading to a drive that is not
// there) in the real window: refused with the sentence that names the drive,
// and a second question offers to remove the product from the list, its
// files left where they are. "Keep" changes nothing; "Remove from List"
// forgets it and says where its files stay. Answered with real X input,
// at the smallest window and at 150 %.

#include "pages/library/LibraryTestSupport.h"

#include "WebServiceFixture.h"
#include "platform/HomePath.h"
#include "services/UiScale.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"

using namespace librarytest;

namespace
{
const char* const refusedTitle = "Couldn't uninstall Quillon Keys";

juce::String boxText (juce::AlertWindow* box)
{
    return box != nullptr ? box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false)
                          : juce::String();
}

juce::String shown (const juce::File& file) { return platform::HomePath::abbreviateHome (file.getFullPathName()); }
} // namespace

TEST_F (LibraryPageTest, anUninstallOfAProductOnAMissingDriveIsRefusedAndItCanBeRemovedFromTheListWithItsFilesLeft)
{
    RUN_ON_OWN_DISPLAY();
    const auto drive = platform::KnownFolders::getProfile().getChildFile ("Drives/Samples/Apps");
    const auto link = platform::KnownFolders::getProfile().getChildFile ("Apps");
    ASSERT_TRUE (hubtest::makeFolder (drive));
    ASSERT_TRUE (hubtest::makeFolder (link.getParentDirectory()));
    ASSERT_TRUE (drive.createSymbolicLink (link, true));
    const auto program = makeFile (link.getChildFile ("Quillon Keys.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { program.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    ASSERT_TRUE (downloads().setApplicationsFolder (link));
    ASSERT_TRUE (row ("003").getProduct().installed);

    // The drive the link leads to is unplugged.
    const auto unplugged = drive.getParentDirectory().getSiblingFile ("External (unplugged)");
    ASSERT_TRUE (drive.getParentDirectory().moveFileTo (unplugged));

    const auto expected = "Its files are in " + shown (link) + ", a link to " + shown (drive)
                          + ", which is not there (is its drive connected?). Connect the drive, then uninstall it again. "
                            "Nothing was removed.\n\nRemove Quillon Keys from the list? Its files on " + shown (drive)
                          + " stay where they are.";
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    auto* refusal = waitForBox (refusedTitle);
    ASSERT_NE (refusal, nullptr);
    EXPECT_EQ (boxText (refusal), expected);
    EXPECT_NE (hubtest::questionBoxButton (*refusal, "Remove from List"), nullptr);
    window->setSize (800, 500);
    hubtest::pumpFor (300);
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "library-missing-drive-800x500");

    // Kept: nothing changes.
    ASSERT_TRUE (answer (refusedTitle, "Keep"));
    EXPECT_TRUE (noBoxOpen());
    EXPECT_TRUE (InstalledRecord::hasEntry ("003"));

    // At 150 %, removed from the list: forgotten, its files where they are.
    applyUiScale (1.5);
    window->setSize (800, 500);
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    refusal = waitForBox (refusedTitle);
    ASSERT_NE (refusal, nullptr);
    EXPECT_EQ (boxText (refusal), expected);
    hubtest::pumpFor (300);
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "library-missing-drive-800x500-150");
    ASSERT_TRUE (answer (refusedTitle, "Remove from List"));
    const char* const removedTitle = "Removed Quillon Keys from the list";
    auto* removed = waitForBox (removedTitle);
    ASSERT_NE (removed, nullptr);
    EXPECT_EQ (boxText (removed), "It is no longer in the list of installed products. Its files stay where they are, in " + shown (link)
                                      + ", a link to " + shown (drive) + ", which is not there (is its drive connected?).");
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "library-missing-drive-removed-150");
    ASSERT_TRUE (answer (removedTitle, "OK"));
    applyUiScale (1.0);

    EXPECT_FALSE (InstalledRecord::hasEntry ("003"));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("003").getProduct().installed; }));
    ASSERT_TRUE (unplugged.moveFileTo (drive.getParentDirectory()));
    EXPECT_TRUE (program.existsAsFile()) << "its files stay where they are";
}
