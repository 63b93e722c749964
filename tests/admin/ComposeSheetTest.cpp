// The compose sheet as an administrator meets it: a real window at the window
// scale most users have, real pointer and keys.

#include "admin/AdminTestSupport.h"
#include "services/UiScale.h"

namespace
{
using namespace admintest;

class ComposeSheetTest : public AdminPageTest
{
protected:
    /** The admin page's Messages tab in a window of that size, at scale 1.25. */
    AdminPage& openMessagesTab (int width, int height)
    {
        applyUiScale (1.25);
        auto& admin = openAdminPage();
        chooseTab (2);
        EXPECT_TRUE (waitForRow ("Spring sale"));
        resizeWindow (width, height);
        return admin;
    }

    void resizeWindow (int width, int height)
    {
        window->setSize (width, height);
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return main->getWidth() == width && main->getHeight() == height; }));
        EXPECT_TRUE (hubtest::waitUntilMapped (*window));
    }

    static juce::Point<int> centreOf (juce::Component& c)
    {
        if (auto* glass = dynamic_cast<GlassButton*> (&c))
            return (glass->getPanelBounds() + c.getScreenPosition().toFloat()).getCentre().roundToInt();
        return c.getScreenBounds().getCentre();
    }

    static bool click (juce::Component& c) { return hubtest::clickAt (centreOf (c)); }

    /** Opens the sheet with a real click on "New Message". */
    ComposeSheet* openSheet (AdminPage& admin)
    {
        EXPECT_TRUE (click (admin.getNewMessageButton()));
        if (! hubtest::waitWithNudges ([&] { return admin.getComposeSheet() != nullptr && admin.getComposeSheet()->isShowing(); }))
            return nullptr;
        return admin.getComposeSheet();
    }

    /** Send and Cancel lie whole inside the card, below everything else,
        and a click on their middle reaches them. */
    static void expectButtonsWholeAndReachable (ComposeSheet& sheet)
    {
        const auto card = sheet.getCardBounds();
        for (auto* button : { &sheet.getSendButton(), &sheet.getCancelButton() })
        {
            SCOPED_TRACE (button->getButtonText());
            const auto panel = (button->getPanelBounds() + button->getPosition().toFloat()).toNearestInt();
            EXPECT_GE (panel.getHeight(), 30);
            EXPECT_TRUE (card.contains (panel)) << panel.toString() << " in " << card.toString();
            EXPECT_GE (panel.getY(), sheet.getEmailToggle().getBottom());
            EXPECT_EQ (sheet.getComponentAt (panel.getCentre()), button);
        }
        EXPECT_GE (sheet.getEmailToggle().getY(), sheet.getPreviewCard().getParentComponent()->getParentComponent()->getBottom());
    }

    /** The question box is centred on the sheet (which covers the window). */
    void expectBoxCentredOnSheet (ComposeSheet& sheet)
    {
        auto* box = waitForBox();
        ASSERT_NE (box, nullptr);
        const auto offset = box->getScreenBounds().getCentre() - sheet.getScreenBounds().getCentre();
        EXPECT_LE (std::abs (offset.x), 2) << box->getScreenBounds().toString() << " over " << sheet.getScreenBounds().toString();
        EXPECT_LE (std::abs (offset.y), 2) << box->getScreenBounds().toString() << " over " << sheet.getScreenBounds().toString();
    }

    /** Clicks a button of the open box with the real pointer. */
    static void clickBoxButton (const juce::String& text)
    {
        auto* box = hubtest::openQuestionBox();
        ASSERT_NE (box, nullptr);
        auto* button = hubtest::questionBoxButton (*box, text);
        ASSERT_NE (button, nullptr) << text;
        ASSERT_TRUE (hubtest::clickAt (button->getScreenBounds().getCentre()));
        ASSERT_TRUE (hubtest::waitWithNudges ([] { return hubtest::openQuestionBox() == nullptr; }));
    }
};

TEST_F (ComposeSheetTest, SendsByMouseInTheSmallestWindowAndAfterTheWindowGrew)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openMessagesTab (800, 500);
    auto* opened = openSheet (admin);
    ASSERT_NE (opened, nullptr);
    auto& sheet = *opened;
    EXPECT_EQ (sheet.getBounds(), main->getLocalBounds());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 2 people"; }, 10000));
    expectButtonsWholeAndReachable (sheet);
    EXPECT_LT (sheet.getBodyEditor().getHeight(), ComposeSheet::fullMessageHeight);   // it gave up height first
    EXPECT_GE (sheet.getBodyEditor().getHeight(), ComposeSheet::minMessageHeight);

    // The wheel scrolls a message and a preview longer than their room.
    juce::String lines;
    for (int i = 1; i <= 40; ++i)
        lines << "<p>Line " << i << "</p>\n";
    sheet.getBodyEditor().setText (lines, true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getPreviewCard().getHeight() > 3 * sheet.getPreviewCard().getParentComponent()->getHeight(); }));
    auto* bodyScroller = dynamic_cast<juce::Viewport*> (sheet.getBodyEditor().getChildComponent (0));
    ASSERT_NE (bodyScroller, nullptr);
    bodyScroller->setViewPosition (0, 0);
    ASSERT_TRUE (hubtest::clickAt (centreOf (sheet.getBodyEditor()), 5));
    EXPECT_TRUE (hubtest::waitWithNudges ([&] { return bodyScroller->getViewPositionY() > 0; }));
    ASSERT_TRUE (hubtest::clickAt (sheet.getPreviewCard().getParentComponent()->getScreenBounds().getCentre(), 5));
    EXPECT_TRUE (hubtest::waitWithNudges ([&] { return sheet.getPreviewCard().getY() < 0; }));
    sheet.getBodyEditor().setText ({}, true);

    // Typed and sent by mouse; the first question is declined.
    ASSERT_TRUE (click (sheet.getTitleEditor()));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "20", "Small window" }));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return sheet.getTitleEditor().getText() == "Small window"; }));
    ASSERT_TRUE (click (sheet.getBodyEditor()));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "20", "<p>Hello</p>" }));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return sheet.getBodyEditor().getText() == "<p>Hello</p>"; }));
    EXPECT_FALSE (sheet.getEmailToggle().getToggleState());

    ASSERT_TRUE (click (sheet.getSendButton()));
    expectBoxCentredOnSheet (sheet);
    clickBoxButton ("Cancel");
    EXPECT_FALSE (sheet.getEmailToggle().getToggleState());   // the click reached Send, not the option

    // The window grows: the sheet follows, and Send still works by mouse.
    resizeWindow (1000, 650);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getBounds() == main->getLocalBounds(); }));
    expectButtonsWholeAndReachable (sheet);
    EXPECT_EQ (sheet.getBodyEditor().getHeight(), ComposeSheet::fullMessageHeight);
    EXPECT_EQ (sheet.getPreviewCard().getParentComponent()->getParentComponent()->getHeight(), ComposeSheet::fullPreviewHeight);

    server.clearRequests();
    ASSERT_TRUE (click (sheet.getSendButton()));
    expectBoxCentredOnSheet (sheet);
    clickBoxButton ("Send");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() == nullptr; }, 10000));
    ASSERT_TRUE (waitForRow ("Small window"));

    int posts = 0;
    for (auto& r : server.requestsTo (sentPath))
        if (r.method == "POST")
        {
            ++posts;
            const auto body = juce::JSON::parse (juce::String::fromUTF8 (r.body.c_str()));
            EXPECT_EQ (body["title"].toString(), "Small window");
            EXPECT_EQ (body["body"].toString(), "<p>Hello</p>");
        }
    EXPECT_EQ (posts, 1);
}

// Escape closes the sheet wherever the focus is: as opened (the title has
// it), after a click into each field; with Shift it does not.
TEST_F (ComposeSheetTest, EscapeClosesTheSheetFromEachField)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openMessagesTab (800, 500);

    struct Case
    {
        const char* name;
        std::function<juce::Component* (ComposeSheet&)> field;
    };
    const Case cases[] = {
        { "as opened", [] (ComposeSheet&) -> juce::Component* { return nullptr; } },
        { "title", [] (ComposeSheet& s) -> juce::Component* { return &s.getTitleEditor(); } },
        { "message", [] (ComposeSheet& s) -> juce::Component* { return &s.getBodyEditor(); } },
        { "e-mail option", [] (ComposeSheet& s) -> juce::Component* { return &s.getEmailToggle(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* sheet = openSheet (admin);
        ASSERT_NE (sheet, nullptr);
        juce::Component::SafePointer<ComposeSheet> safe (sheet);
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return sheet->getTitleEditor().hasKeyboardFocus (false); }));

        if (auto* field = c.field (*sheet))
        {
            ASSERT_TRUE (click (*field));
            ASSERT_TRUE (hubtest::waitWithNudges ([&] { return field->hasKeyboardFocus (false); }));
        }

        // In an editor, a letter typed after Shift+Escape arrives after it:
        // once it is there, Shift+Escape was handled and must not have closed.
        if (auto* editor = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()))
        {
            ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Escape" }));
            ASSERT_TRUE (hubtest::xdotool ({ "type", "x" }));
            ASSERT_TRUE (hubtest::waitWithNudges ([&] { return editor->getText().endsWith ("x"); }));
            drain();
            ASSERT_NE (safe.getComponent(), nullptr);
            ASSERT_EQ (admin.getComposeSheet(), sheet);
        }

        ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
        EXPECT_TRUE (hubtest::waitWithNudges ([&] { return admin.getComposeSheet() == nullptr; }));
        drain();
    }
}
} // namespace
