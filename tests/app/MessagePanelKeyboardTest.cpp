// The message panel by keyboard in the Hub's main window, with real keys and
// a window manager: Return on the bell opens it, Tab goes round its messages
// and their links in reading order with a visible mark and never reaches the
// page beneath, Return opens the focused link, Escape closes the panel and
// the bell has the focus again, marked.

#include "app/MainComponentTestSupport.h"
#include "messages/MessagePanel.h"
#include "support/RealInput.h"
#include "support/RecordingUrlOpener.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

using namespace maintest;

namespace
{
/** One stop of Tab in the panel: a card, or one link of a card's body. */
struct Stop
{
    int card = -1;
    int link = -1;   // -1: the card itself

    bool operator== (const Stop& other) const { return card == other.card && link == other.link; }
};

std::ostream& operator<< (std::ostream& out, const Stop& s)
{
    return out << "card " << s.card << (s.link >= 0 ? " link " + std::to_string (s.link) : std::string());
}

/** Where the keyboard is in the panel; card -2 when it is outside it. */
Stop focusedStop (MessagePanel& panel)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto& content = panel.getContent();
    for (int i = 0; i < content.getNumCards(); ++i)
    {
        auto* card = content.getCard (i);
        if (focused == card)
            return { i, -1 };
        if (focused == &card->getBodyLabel())
            return { i, card->getBodyLabel().getFocusedLink() };
    }
    return { -2, -1 };
}

bool isMarked (MessagePanel& panel, const Stop& stop)
{
    if (stop.card < 0)
        return false;
    auto* card = panel.getContent().getCard (stop.card);
    return stop.link < 0 ? FocusVisibility::isFocusShown (*card) : FocusVisibility::isFocusShown (card->getBodyLabel());
}
} // namespace

TEST_F (MainComponentTest, theMessagePanelByKeyboardInReadingOrderThenEscapeBackToTheBell)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    hubtest::RecordingUrlOpener opener (root.getRoot().getChildFile ("opener"));
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    auto& inbox = *hub.getMessageInbox();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return inbox.isLoaded(); }));
    ASSERT_TRUE (handleHeldEvents());

    // Return on the bell opens the panel, which takes the keyboard.
    auto& bell = bar().messagesButton;
    bell.grabKeyboardFocus();
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Return" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.getMessagePanel() != nullptr
                                                       && hub.getMessagePanel()->hasKeyboardFocus (true); }));
    auto& panel = *hub.getMessagePanel();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! inbox.isLoading(); }));
    drain();

    // Reading order: each card, then the links of its body.
    std::vector<Stop> order;
    Stop updateLink;
    for (int i = 0; i < panel.getContent().getNumCards(); ++i)
    {
        order.push_back ({ i, -1 });
        const auto& links = panel.getContent().getCard (i)->getBodyLabel().getLinks();
        for (int j = 0; j < (int) links.size(); ++j)
        {
            order.push_back ({ i, j });
            if (links[(size_t) j].url.endsWith ("/products/tallowmere/"))
                updateLink = { i, j };
        }
    }
    ASSERT_GE (order.size(), 3u);
    ASSERT_GE (updateLink.card, 0) << "the demo messages have an \"Update\" link";

    // Tab goes round the panel (and round again), each stop marked.
    for (size_t step = 0; step <= order.size(); ++step)
    {
        const auto& expected = order[step % order.size()];
        ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return focusedStop (panel) == expected; }))
            << "tab " << step << " went to " << focusedStop (panel) << ", not " << expected;
        EXPECT_TRUE (isMarked (panel, expected)) << "tab " << step;
    }

    // Shift+Tab goes back the same way, round from the first stop to the last.
    for (const auto& expected : { order.back(), order[order.size() - 2] })
    {
        ASSERT_TRUE (hubtest::xdotool ({ "key", "shift+Tab" }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return focusedStop (panel) == expected; }))
            << focusedStop (panel) << ", not " << expected;
    }

    // Return on the "Update" link opens it, once.
    for (size_t guard = 0; guard < order.size() && ! (focusedStop (panel) == updateLink); ++guard)
    {
        const auto before = focusedStop (panel);
        ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! (focusedStop (panel) == before); }));
    }
    ASSERT_EQ (focusedStop (panel), updateLink);
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Return" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return opener.getCalls().size() == 1; }));
    const auto& links = panel.getContent().getCard (updateLink.card)->getBodyLabel().getLinks();
    EXPECT_TRUE (opener.getCalls()[0].contains (links[(size_t) updateLink.link].url)) << opener.getCalls()[0].joinIntoString (" ");
    EXPECT_NE (hub.getMessagePanel(), nullptr);

    // Escape closes the panel; the bell has the keyboard again, marked.
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Escape" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.getMessagePanel() == nullptr; }));
    EXPECT_TRUE (bell.hasKeyboardFocus (false));
    EXPECT_TRUE (FocusVisibility::isFocusShown (bell));
    EXPECT_EQ (opener.getCalls().size(), 1);
}
