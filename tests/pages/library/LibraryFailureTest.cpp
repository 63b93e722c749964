// A failed install says why on its row (the task's own words) until the
// next action on the product: the Halvard Notation Pack of the demo fails on
// a computer without Sibelius or Dorico.

#include "pages/library/LibraryTestSupport.h"

#include "support/ScreenCapture.h"

using namespace librarytest;

namespace
{
const juce::String failureText = "Install failed: No plugin files found in archive";

void saveCapture (juce::Component& window, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {});
    if (folder.isEmpty())
        return;
    const auto image = hubtest::captureWhenShownAsDrawn (window);
    juce::File out (juce::File (folder).getChildFile (name + ".png"));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

TEST_F (LibraryPageTest, aFailedInstallSaysWhyOnItsRowUntilTheNextAction)
{
    RUN_ON_OWN_DISPLAY();
    openLibraryAs (adminEmail, adminPassword, 5);
    auto& halvard = row ("005");
    ASSERT_EQ (halvard.getProduct().name, "Halvard Notation Pack");

    ASSERT_TRUE (click (halvard.getMainButton()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return halvard.failure.isNotEmpty(); })) << halvard.statusText();

    // Said on the row, in the task's words, with Install offered again; the
    // whole text also as the row's tooltip and accessible description.
    const auto separator = GlassProductRow::separator;
    EXPECT_EQ (halvard.statusText(), "Notation" + separator + failureText);
    EXPECT_FALSE (halvard.task.has_value());
    EXPECT_TRUE (halvard.getMainButton().isVisible());
    EXPECT_EQ (halvard.getMainButton().getButtonText(), "Install");
    EXPECT_EQ (halvard.getTooltip(), failureText);
    EXPECT_EQ (halvard.getDescription(), failureText);
    // Only its own row.
    EXPECT_TRUE (row ("001").failure.isEmpty());
    EXPECT_FALSE (row ("001").statusText().contains ("failed"));

    // It stays through a reload of the catalogue, which rebuilds the rows.
    main->navigateTo (NavBar::library);
    ASSERT_TRUE (waitForLibraryRequests (2));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page().getList().getNumRows() == 5
                                                  && row ("005").statusText().endsWith (failureText); }))
        << row ("005").statusText();

    // Seen as a user sees it: at the smallest window, and at 150 % in a
    // window of the same 800 x 500 pixels.
    const auto showHalvard = [&]
    {
        hubtest::pumpFor (300);
        page().getViewport().setViewPosition (0, row ("005").getY());
        hubtest::pumpFor (300);
    };
    window->setSize (800, 500);
    showHalvard();
    saveCapture (*window, "library-install-failed-800x500");
    juce::Desktop::getInstance().setGlobalScaleFactor (1.5f);
    window->setSize (533, 333);
    showHalvard();
    saveCapture (*window, "library-install-failed-150");
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    window->setSize (1000, 650);
    hubtest::pumpFor (300);

    // The next action: Install again. While its task runs the row shows the
    // task, and the old failure is gone for good.
    server.script ("GET", "/api/downloads/005", heldArchive ("notation-pack"));
    ASSERT_TRUE (click (row ("005").getMainButton()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return row ("005").task.has_value(); }));
    EXPECT_TRUE (row ("005").failure.isEmpty());
    EXPECT_FALSE (row ("005").statusText().contains ("failed")) << row ("005").statusText();
    EXPECT_EQ (row ("005").getMainButton().getButtonText(), "Cancel");

    // Cancelled: nothing failed, nothing to say.
    ASSERT_TRUE (click (row ("005").getMainButton()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("005").task.has_value(); }));
    server.release();
    hubtest::pumpFor (300);
    EXPECT_TRUE (row ("005").failure.isEmpty());
    EXPECT_EQ (row ("005").statusText(), "Notation" + separator + juce::File::descriptionOfSizeInBytes (row ("005").getProduct().downloadSize));
}
