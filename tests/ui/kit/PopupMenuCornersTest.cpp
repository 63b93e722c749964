// Pop-up menus as the X server shows them (no compositor): a menu inside the
// window shows the window through its rounded corners, and nothing of it
// through its body; a menu in a window of its own is square, with nothing
// dark left at its corners.
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour windowColour { 0xff3cb44b };

struct BrightWindow : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (windowColour);
        if (! writing.isEmpty())
        {
            // Lines of large text, as the form under a menu has.
            g.setColour (juce::Colours::white);
            g.setFont (28.0f);
            for (int y = 0; y < getHeight(); y += 30)
                g.drawText (writing, 0, y, getWidth(), 30, juce::Justification::centredLeft, false);
        }
    }

    juce::String writing;
};

juce::Component* shownMenu()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* c = modal.getModalComponent (i); c != nullptr && c->isShowing())
            return c;
    return nullptr;
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

void save (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {});
    if (folder.isEmpty() || ! image.isValid())
        return;
    juce::File out (juce::File (folder).getChildFile (name + ".png"));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

juce::PopupMenu threeItems()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Open Manual");
    menu.addItem (2, "Show Install Paths");
    menu.addSeparator();
    menu.addItem (3, "Uninstall Brasswick");
    return menu;
}
} // namespace

TEST (PopupMenuCorners, NoDarkCornersInsideTheWindowOrInAWindowOfItsOwn)
{
    if (hubtest::handedToPrivateDisplay())
        return;
    ASSERT_FALSE (juce::Desktop::canUseSemiTransparentWindows()) << "the test needs a display without a compositor";
    hubtest::ScopedHubLookAndFeel lookAndFeel;

    platform::QueuedWindowEvents queuedWindowEvents;   // as the Hub's main window has it
    BrightWindow window;
    window.setBounds (100, 100, 420, 320);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (hubtest::waitUntilMapped (window));
    // A menu closes itself while none of the program's windows is active.
    window.toFront (true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return juce::Process::isForegroundProcess(); }));

    struct Case
    {
        const char* name;
        bool insideTheWindow;
    };
    for (const auto& c : { Case { "inside the window", true }, Case { "a window of its own", false } })
    {
        SCOPED_TRACE (c.name);
        auto options = juce::PopupMenu::Options().withTargetScreenArea ({ 160, 140, 10, 10 });
        if (c.insideTheWindow)
            options = options.withParentComponent (&window);
        threeItems().showMenuAsync (options);
        ASSERT_TRUE (hubtest::pumpUntil ([] { return shownMenu() != nullptr; }));
        juce::Component::SafePointer<juce::Component> menu (shownMenu());
        hubtest::pumpFor (400);
        ASSERT_NE (menu, nullptr) << "the menu closed by itself";

        if (c.insideTheWindow)
        {
            ASSERT_EQ (menu->getParentComponent(), &window);
            const auto picture = hubtest::captureWhenShownAsDrawn (window);
            ASSERT_TRUE (picture.isValid());
            save (picture, "popup-menu-inside-window");
            const auto at = menu->getBounds();
            // The corner shows the window; the middle of the top edge the menu.
            EXPECT_TRUE (near (picture.getPixelAt (at.getX(), at.getY()), windowColour))
                << picture.getPixelAt (at.getX(), at.getY()).toDisplayString (true);
            EXPECT_TRUE (near (picture.getPixelAt (at.getRight() - 1, at.getBottom() - 1), windowColour));
            EXPECT_FALSE (near (picture.getPixelAt (at.getCentreX(), at.getY() + 4), windowColour, 40));
        }
        else
        {
            ASSERT_EQ (menu->getParentComponent(), nullptr);
            ASSERT_TRUE (hubtest::waitUntilMapped (*menu));
            const auto picture = hubtest::captureWhenShownAsDrawn (*menu);
            ASSERT_TRUE (picture.isValid());
            save (picture, "popup-menu-own-window");
            // Square: a corner pixel is the rim, as the middle of its edge is.
            const auto w = picture.getWidth(), h = picture.getHeight();
            EXPECT_TRUE (near (picture.getPixelAt (0, 0), picture.getPixelAt (w / 2, 0), 6))
                << picture.getPixelAt (0, 0).toDisplayString (true) << " vs " << picture.getPixelAt (w / 2, 0).toDisplayString (true);
            EXPECT_TRUE (near (picture.getPixelAt (w - 1, h - 1), picture.getPixelAt (w - 1, h / 2), 6));
        }

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (hubtest::pumpUntil ([] { return shownMenu() == nullptr; }));
    }
}

TEST (PopupMenuCorners, TheBodyHidesWhatLiesBeneathIt)
{
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::ScopedHubLookAndFeel lookAndFeel;

    platform::QueuedWindowEvents queuedWindowEvents;   // as the Hub's main window has it
    BrightWindow window;
    window.setBounds (100, 100, 420, 320);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (hubtest::waitUntilMapped (window));
    window.toFront (true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return juce::Process::isForegroundProcess(); }));

    threeItems().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 160, 140, 10, 10 })
                                                          .withParentComponent (&window));
    ASSERT_TRUE (hubtest::pumpUntil ([] { return shownMenu() != nullptr; }));
    juce::Component::SafePointer<juce::Component> menu (shownMenu());
    hubtest::pumpFor (400);
    ASSERT_NE (menu, nullptr) << "the menu closed by itself";
    ASSERT_EQ (menu->getParentComponent(), &window);

    // The same menu over a plain window and over lines of text: inside its
    // rounded outline every pixel is the menu's own.
    const auto plain = hubtest::captureWhenShownAsDrawn (window);
    window.writing = "Clear Send to Clear Send to Clear";
    window.repaint();
    const auto written = hubtest::captureWhenShownAsDrawn (window);
    ASSERT_TRUE (plain.isValid() && written.isValid());
    save (written, "popup-menu-over-text");
    ASSERT_GT (hubtest::countDifferentPixels (plain, written, 8), 1000) << "the text was not drawn";

    const auto body = menu->getBounds();
    constexpr int corner = 10;
    int seenThrough = 0;
    for (const auto& part : { body.reduced (corner, 1), body.reduced (1, corner) })
        seenThrough += hubtest::countDifferentPixels (plain.getClippedImage (part), written.getClippedImage (part), 2);
    EXPECT_EQ (seenThrough, 0);

    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (hubtest::pumpUntil ([] { return shownMenu() == nullptr; }));
}
