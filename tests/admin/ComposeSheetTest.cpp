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
    /** The admin page's Messages tab in a window of that size, at the scale
        (1.25, the one most users have, unless said). */
    AdminPage& openMessagesTab (int width, int height, double scale = 1.25)
    {
        applyUiScale (scale);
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
        if (! hubtest::pumpUntil ([&] { return admin.getComposeSheet() != nullptr && admin.getComposeSheet()->isShowing(); }))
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
            EXPECT_GE (panel.getY(), sheet.getFormViewport().getBottom());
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
        ASSERT_TRUE (hubtest::pumpUntil ([] { return hubtest::openQuestionBox() == nullptr; }));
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
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 2 people"; }));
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
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return bodyScroller->getViewPositionY() > 0; }));
    ASSERT_TRUE (hubtest::clickAt (sheet.getPreviewCard().getParentComponent()->getScreenBounds().getCentre(), 5));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return sheet.getPreviewCard().getY() < 0; }));
    sheet.getBodyEditor().setText ({}, true);

    // Typed and sent by mouse; the first question is declined.
    ASSERT_TRUE (click (sheet.getTitleEditor()));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "20", "Small window" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getTitleEditor().getText() == "Small window"; }));
    ASSERT_TRUE (click (sheet.getBodyEditor()));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "20", "<p>Hello</p>" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getBodyEditor().getText() == "<p>Hello</p>"; }));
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
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() == nullptr; }));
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

// Escape in an editor only leaves it: the draft stays and the sheet takes
// the focus; a second Escape, or one on the sheet's option or buttons,
// closes. With Shift nothing closes.
TEST_F (ComposeSheetTest, EscapeLeavesAnEditorKeepingTheDraftAndClosesFromTheSheet)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openMessagesTab (533, 333, 1.5);   // 800 x 500 pixels at 150 %

    struct Case
    {
        const char* name;
        std::function<juce::Component* (ComposeSheet&)> field;   // clicked first; nullptr: as opened
        bool editor;
    };
    const Case cases[] = {
        { "title as opened", [] (ComposeSheet&) -> juce::Component* { return nullptr; }, true },
        { "message", [] (ComposeSheet& s) -> juce::Component* { return &s.getBodyEditor(); }, true },
        { "e-mail option", [] (ComposeSheet& s) -> juce::Component* { return &s.getEmailToggle(); }, false },
        { "cancel by Tab", [] (ComposeSheet& s) -> juce::Component* { return &s.getCancelButton(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* sheet = openSheet (admin);
        ASSERT_NE (sheet, nullptr);
        juce::Component::SafePointer<ComposeSheet> safe (sheet);
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet->getTitleEditor().hasKeyboardFocus (false); }));

        if (auto* field = c.field (*sheet))
        {
            if (field == &sheet->getCancelButton())
            {
                // Reached with the keyboard alone: Shift+Tab from the title
                // goes to the audience, then round the sheet to its last
                // control, never to the page beneath.
                ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Tab" }));
                ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet->getAudienceButton().hasKeyboardFocus (false); }));
                ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Tab" }));
            }
            else
            {
                // Scrolled to the field once the sheet has followed the
                // title's focus (a posted call), so the click finds it there.
                hubtest::pumpPostedMessages();
                sheet->getFormViewport().setViewPosition (0, field->getY());
                ASSERT_TRUE (click (*field));
            }
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return field->hasKeyboardFocus (false); }));
        }

        if (c.editor)
        {
            auto* editor = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
            ASSERT_NE (editor, nullptr);
            ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "20", "Draft" }));
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return editor->getText() == "Draft"; }));

            // A letter typed after Shift+Escape arrives after it: once it is
            // there, Shift+Escape was handled and changed nothing.
            ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Escape" }));
            ASSERT_TRUE (hubtest::xdotool ({ "type", "x" }));
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return editor->getText() == "Draftx"; }));

            ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet->hasKeyboardFocus (false); }));
            hubtest::pumpPostedMessages();
            ASSERT_NE (safe.getComponent(), nullptr);
            ASSERT_EQ (admin.getComposeSheet(), sheet);
            EXPECT_FALSE (sheet->isClosing());
            EXPECT_EQ (editor->getText(), "Draftx");
        }

        ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() == nullptr; }));
        hubtest::pumpPostedMessages();
    }
}

// The smallest window a window manager gives the Hub, at 150 %: 533 x 333 in
// the Hub's units. The message keeps room for several lines, nothing in the
// card overlaps, the form scrolls to what does not fit (also to a field
// Tab reaches), and Send and Cancel stay whole and clickable.
TEST_F (ComposeSheetTest, SmallestWindowAtOneAndAHalfScaleKeepsEveryFieldUsable)
{
    RUN_ON_OWN_DISPLAY();
    // 800 x 500 pixels at 150 %.
    auto& admin = openMessagesTab (533, 333, 1.5);
    ASSERT_EQ (main->getWidth(), 533);
    ASSERT_EQ (main->getHeight(), 333);
    auto* opened = openSheet (admin);
    ASSERT_NE (opened, nullptr);
    auto& sheet = *opened;
    expectButtonsWholeAndReachable (sheet);

    // The message editor holds at least two lines of its font below its
    // top indent, and it shows whole as the sheet opens.
    auto& body = sheet.getBodyEditor();
    const float lineHeight = body.getFont().getHeight();
    EXPECT_GE ((float) body.getHeight(), (float) body.getTopIndent() + 2.0f * lineHeight + 4.0f);
    auto& form = sheet.getFormViewport();
    const auto view = form.getViewArea();
    EXPECT_TRUE (view.contains (body.getBounds())) << body.getBounds().toString() << " in " << view.toString();

    // Nothing overlaps: the captions and the controls each have their own
    // rows (glass buttons by their visible panel).
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> parts;
    auto* formContent = form.getViewedComponent();
    ASSERT_NE (formContent, nullptr);
    for (auto* child : formContent->getChildren())
    {
        auto area = child->getBounds();
        if (auto* glass = dynamic_cast<GlassButton*> (child))
            area = (glass->getPanelBounds() + child->getPosition().toFloat()).toNearestInt();
        parts.emplace_back (child->getName() + "/" + juce::String (typeid (*child).name()), area);
        EXPECT_GT (area.getHeight(), 20) << parts.back().first;
        EXPECT_GE (area.getX(), 0);
        EXPECT_LE (area.getRight(), formContent->getWidth());
    }
    EXPECT_EQ (parts.size(), 5u);
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE (parts[i].second.intersects (parts[j].second)) << parts[i].first << " and " << parts[j].first;

    // The captions sit in the gaps: the section texts show in the pixels
    // above each field and nowhere inside one.
    for (auto* field : std::initializer_list<juce::Component*> { &sheet.getTitleEditor(), &body, &sheet.getPreviewViewport() })
    {
        const auto caption = juce::Rectangle<int> (field->getX(), field->getY() - 15, field->getWidth(), 15);
        for (const auto& part : parts)
            EXPECT_FALSE (part.second.intersects (caption)) << part.first;
    }

    // The form is taller than its view: it scrolls, and Tab to the e-mail
    // option brings that into view.
    EXPECT_GT (formContent->getHeight(), form.getViewHeight());
    EXPECT_FALSE (form.getViewArea().contains (sheet.getEmailToggle().getBounds()));
    sheet.getBodyEditor().grabKeyboardFocus();
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getEmailToggle().hasKeyboardFocus (false); }));
    // The form follows the focus by the framework's posted focus callback.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return form.getViewArea().contains (sheet.getEmailToggle().getBounds()); }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "space" }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return sheet.getEmailToggle().getToggleState(); }));

    // The wheel scrolls the form back up to the title.
    const auto besideFields = form.getScreenBounds().getCentre().withX (form.getScreenBounds().getRight() - 4);
    for (int turn = 0; turn < 20 && form.getViewPositionY() > 0; ++turn)
    {
        const auto before = form.getViewPositionY();
        ASSERT_TRUE (hubtest::clickAt (besideFields, 4));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return form.getViewPositionY() < before; })) << "turn " << turn << " scrolled nothing";
    }
    EXPECT_EQ (form.getViewPositionY(), 0);

    // Escape in the title leaves it for the sheet; Tab from there enters the
    // sheet again at its first control, never the page beneath.
    ASSERT_TRUE (click (sheet.getTitleEditor()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getTitleEditor().hasKeyboardFocus (false); }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.hasKeyboardFocus (false); }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return sheet.getAudienceButton().hasKeyboardFocus (false); }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return sheet.getTitleEditor().hasKeyboardFocus (false); }));

    saveScreenshot ("compose-sheet-533x333");
}
} // namespace
