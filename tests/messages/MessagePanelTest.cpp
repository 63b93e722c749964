/*
 * Drives the message panel against a real inbox that is fed replies built in the test. A helper
 * builds each reply, the fixture opens a window-sized panel anchored under a bell rectangle, and
 * each test checks one behaviour: card geometry, closing by key or mouse, links handed to an
 * opener program named by an environment variable, or keyboard focus across card rebuilds. A reply
 * must reach the inbox through applyReply before open(), or before rebuildCards on a panel already
 * open, because those are the points where the panel reads its cards from the inbox. The fixture
 * declares auth before the inbox that points at it, so auth is built first and outlives the inbox.
 */
#include <gtest/gtest.h>

#include "messages/MessageInbox.h"
#include "messages/MessagePanel.h"
#include "services/AuthManager.h"
#include "services/HubLog.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>

using hubtest::ScopedEnvironmentVariable;
using hubtest::ScopedFolderRoot;

namespace
{
// Builds a reply in the shape the inbox reads: a "messages" array with ids 1..count, each with the
// same body and read flag, plus an "unread" total that is 0 when the messages are read and count
// otherwise. A count of 0 gives an empty array.
juce::var messagesReply (int count, const juce::String& body = "A <b>short</b> note.", bool read = false)
{
    juce::Array<juce::var> list;
    for (int i = 1; i <= count; ++i)
    {
        // Once wrapped in a juce::var the object is reference counted, so nothing deletes it by
        // hand.
        auto* message = new juce::DynamicObject();
        message->setProperty ("id", i);
        message->setProperty ("title", "Message " + juce::String (i));
        message->setProperty ("body", body);
        message->setProperty ("productId", "");
        // The appended digit is 1 + i % 9, so it stays between 1 and 9 for any count, including
        // 200; i = 9 gives 1 and i = 10 gives 2.
        message->setProperty ("createdAt", "2026-12-0" + juce::String (1 + i % 9) + " 10:00:00");
        message->setProperty ("read", read);
        list.add (juce::var (message));
    }
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("messages", list);
    reply->setProperty ("unread", read ? 0 : count);
    return juce::var (reply);
}

class MessagePanelTest : public ::testing::Test
{
protected:
    /** A panel as the owner makes it: window-sized, bell at its place. */
    std::unique_ptr<MessagePanel> open (juce::Rectangle<int> bell = { 900, 20, 40, 40 }, int width = 1000, int height = 650)
    {
        // The bell rectangle is in the same coordinates as the bounds set next, and cardBounds is
        // measured against both.
        auto panel = std::make_unique<MessagePanel> (inbox, bell);
        panel->setBounds (0, 0, width, height);
        return panel;
    }

    // Gives each test its own folder root; the link tests write their opener scripts and recorded
    // output below it.
    ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    AuthManager auth;
    // Takes a pointer to auth, so it must be declared after auth; members are built in declaration
    // order and destroyed in reverse.
    MessageInbox inbox { &auth };
};
} // namespace

TEST_F (MessagePanelTest, AnEmptyInboxGivesA114PixelCardUnderTheBell)
{
    auto panel = open();
    // The card's right edge meets the bell's right edge, so x is 940 - 420 = 520; the top is the
    // bell's bottom, 60, plus an 8 px gap, which gives 68.
    EXPECT_EQ (panel->cardBounds(), juce::Rectangle<int> (940 - 420, 68, 420, 114));
    EXPECT_EQ (panel->getContent().getNumCards(), 0);

    // Little room below the bell: at least 120 px are assumed.
    auto low = open ({ 900, 560, 40, 40 });
    // The bell's bottom is 600, which leaves 650 - 600 - 24 = 26 px, under the 120 px floor; the
    // floor applies, and the 114 px empty card still fits.
    EXPECT_EQ (low->cardBounds().getHeight(), 114);
    auto lower = open ({ 900, 600, 40, 40 }, 1000, 650);
    EXPECT_EQ (lower->cardBounds().getHeight(), 114);
    auto tight = open ({ 900, 20, 40, 40 }, 1000, 150);
    // 150 - 60 - 24 = 66 is raised to the 120 floor, and jmin(114, 120) keeps the empty card at
    // 114.
    EXPECT_EQ (tight->cardBounds().getHeight(), juce::jmin (114, juce::jmax (150 - 60 - 24, 120)));
}

TEST_F (MessagePanelTest, TheCardFollowsTheBellButStaysInsideTheWindow)
{
    struct Case { juce::Rectangle<int> bell; int width; int x; int cardWidth; };
    // Traced: a bell at 960 would put the right edge at 1000, so the card moves to 1000 - 12 - 420
    // = 568; a bell at 100 would give 140 - 420 = -280, which is clamped to 12; a 300 px window
    // leaves 300 - 2 * 12 = 276 for the width.
    const Case cases[] = {
        { { 900, 20, 40, 40 }, 1000, 520, 420 },   // right edge on the bell's right edge
        { { 960, 20, 40, 40 }, 1000, 568, 420 },   // kept 12 px from the window's right edge
        { { 100, 20, 40, 40 }, 1000, 12, 420 },    // the bell too far left: 12 px from the left
        { { 300, 20, 40, 40 }, 300, 12, 276 },     // a narrow window
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bell.toString() + " in " + juce::String (c.width));
        auto panel = open (c.bell, c.width);
        EXPECT_EQ (panel->cardBounds().getX(), c.x);
        EXPECT_EQ (panel->cardBounds().getWidth(), c.cardWidth);
        // Horizontal clamping never moves the card vertically: the top is always the bell's bottom
        // plus 8.
        EXPECT_EQ (panel->cardBounds().getY(), c.bell.getBottom() + 8);
    }
}

TEST_F (MessagePanelTest, CardsStackTheMessagesAndTheCardGrowsUpTo520)
{
    inbox.applyReply (messagesReply (3), 200);
    auto panel = open();
    auto& content = panel->getContent();
    ASSERT_EQ (content.getNumCards(), 3);

    // The body label is measured at 340 px, the width it has inside 364 px of content with 12 px
    // on each side.
    const int labelHeight = content.getCard (0)->getBodyLabel().getHeightForWidth (364 - 24);
    ASSERT_GT (labelHeight, 0);
    // Each card is followed by a 10 px gap, the last gap is dropped, and 74 px of frame is added;
    // for example, a 20 px body gives 3 * 76 - 10 + 74 = 292.
    EXPECT_EQ (panel->cardBounds().getHeight(), 3 * (labelHeight + 56) - 10 + 74);
    // The viewport sits 16 px in from the card's left at 520, 42 px below its top at 68, and is
    // 420 - 32 = 388 wide, with 16 px left under it.
    EXPECT_EQ (panel->getViewport().getBounds(), juce::Rectangle<int> (536, 68 + 42, 388, panel->cardBounds().getHeight() - 42 - 16));

    // Cards 10 px apart, the body 12 px in, below an 18 px title row and a 4 px gap.
    EXPECT_EQ (content.getCard (0)->getBounds(), juce::Rectangle<int> (0, 0, content.getWidth(), labelHeight + 46));
    EXPECT_EQ (content.getCard (1)->getY(), labelHeight + 56);
    EXPECT_EQ (content.getCard (0)->getBodyLabel().getBounds(),
               juce::Rectangle<int> (12, 34, content.getWidth() - 24, labelHeight));

    // Two hundred messages: 520 at most, the rest scrolls.
    inbox.applyReply (messagesReply (200), 200);
    // The panel is already open, so the new reply reaches the cards only through this call.
    panel->rebuildCards();
    EXPECT_EQ (content.getNumCards(), 200);
    EXPECT_EQ (panel->cardBounds().getHeight(), 520);
    EXPECT_GT (content.getHeight(), panel->getViewport().getHeight());
    EXPECT_TRUE (panel->getViewport().isVerticalScrollBarShown());

    // ...and never more than the room under the bell.
    auto small = open ({ 900, 20, 40, 40 }, 1000, 400);
    // 400 - 60 - 24 = 316 is below the 520 cap and above the 120 floor, so the room under the bell
    // decides the height.
    EXPECT_EQ (small->cardBounds().getHeight(), 400 - 60 - 24);
}

TEST_F (MessagePanelTest, EscapeAloneAndPressesOutsideTheCardAskOnceToClose)
{
    auto panel = open();
    int closes = 0;
    panel->onClose = [&] { ++closes; };

    // Escape with shift, ctrl or alt, and any other key, is left unhandled, and no close is posted
    // for it.
    for (auto modifiers : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        EXPECT_FALSE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, modifiers, 0)));
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress ('a')));
    hubtest::pumpFor (30);
    EXPECT_EQ (closes, 0);

    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // keyPressed consumes the key, but onClose runs later from the message loop.
    EXPECT_EQ (closes, 0);   // posted, never from inside the key handler
    // A second Escape before the loop runs is still consumed, yet only one close is delivered.
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    hubtest::pumpFor (30);
    EXPECT_EQ (closes, 1);
}

TEST_F (MessagePanelTest, OnlyAPressOutsideTheCardCloses)
{
    // A real window and content component give the panel a parent, as it has when the owner shows
    // it.
    juce::DocumentWindow window ("Panel", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    juce::Component page;
    page.setSize (1000, 650);
    window.setContentNonOwned (&page, true);
    window.setVisible (true);

    auto panel = open();
    int closes = 0;
    panel->onClose = [&] { ++closes; };
    page.addAndMakeVisible (*panel);

    auto pressAt = [&] (juce::Point<int> where)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // The panel is both the event and the originating component, so the point is in panel
        // coordinates; these match the page's because the panel sits at 0, 0.
        const juce::MouseEvent event (source, where.toFloat(), {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, panel.get(),
                                      panel.get(), juce::Time::getCurrentTime(), where.toFloat(),
                                      juce::Time::getCurrentTime(), 1, false);
        panel->mouseDown (event);
        hubtest::pumpFor (30);
    };

    const auto card = panel->cardBounds();
    pressAt (card.getTopLeft());                       // the header, inside
    // One pixel in from the bottom-right corner is the last point inside, because a juce Rectangle
    // excludes its right and bottom edges.
    pressAt (card.getBottomRight() - juce::Point<int> (1, 1));
    EXPECT_EQ (closes, 0);
    pressAt (card.getBottomRight());                   // right and bottom edges lie outside
    EXPECT_EQ (closes, 1);
    // (5, 5) lies left of the card at x 520 and so is outside it, but a close was already asked
    // for, so none follows.
    pressAt ({ 5, 5 });
    EXPECT_EQ (closes, 1);                             // asked once only
    page.removeChildComponent (panel.get());
}

TEST_F (MessagePanelTest, OnlyAbsoluteWebLinksInABodyReachTheBrowser)
{
    const auto opened = root.getRoot().getChildFile ("opened.txt");
    const auto recorder = root.getRoot().getChildFile ("record-open");
    // The script appends one line per call, giving its argument count and its first argument, so
    // the expected text shows a single call with one argument, passed unchanged through the space
    // and the $(...) text.
    ASSERT_TRUE (recorder.replaceWithText ("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + opened.getFullPathName() + "'\n",
                                           false, false, "\n"));
    // Without the execute bits the opener could not be started.
    ASSERT_EQ (::chmod (recorder.getFullPathName().toRawUTF8(), 0755), 0);
    // Points the panel's opener at the script for this scope only.
    ScopedEnvironmentVariable opener ("QUORVELLE_URL_OPENER", recorder.getFullPathName().toRawUTF8());

    // Four links: an absolute https link, a javascript: link, a file: link and a relative path;
    // only the first should reach the opener.
    inbox.applyReply (messagesReply (1, "<a href=\"https://example.com/a b?x=$(id)\">web</a> "
                                        "<a href=\"javascript:alert(1)\">script</a> <a href=\"file:///etc/passwd\">file</a> "
                                        "<a href=\"/relative\">relative</a>"), 200);
    auto panel = open();
    auto& label = panel->getContent().getCard (0)->getBodyLabel();
    ASSERT_EQ (label.getLinks().size(), 4u);

    for (const auto& link : label.getLinks())
    {
        // Every link must have been laid out with a hit area, or the click below would land on
        // nothing.
        ASSERT_FALSE (link.hitRects.empty()) << link.url;
        const auto where = link.hitRects.front().getCentre();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent up (source, where, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &label, &label,
                                   juce::Time::getCurrentTime(), where, juce::Time::getCurrentTime(), 1, false);
        label.mouseUp (up);
    }
    // The opener runs asynchronously; after the first call is seen, a further 300 ms gives any
    // wrongly sent link time to append its own line.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return opened.existsAsFile(); }, 10000));
    hubtest::pumpFor (300);
    EXPECT_EQ (opened.loadFileAsString(), "1|https://example.com/a b?x=$(id)\n");
}

TEST_F (MessagePanelTest, ALinkTheOpenerCannotOpenIsToldAndLogged)
{
    const auto failing = root.getRoot().getChildFile ("failing-opener");
    // The script fails with status 4 without opening anything.
    ASSERT_TRUE (failing.replaceWithText ("#!/bin/sh\nexit 4\n", false, false, "\n"));
    ASSERT_EQ (::chmod (failing.getFullPathName().toRawUTF8(), 0755), 0);
    ScopedEnvironmentVariable opener ("QUORVELLE_URL_OPENER", failing.getFullPathName().toRawUTF8());

    inbox.applyReply (messagesReply (1, "Read <a href=\"https://a.example/notes\">the notes</a>."), 200);
    auto panel = open();
    auto& label = panel->getContent().getCard (0)->getBodyLabel();
    ASSERT_EQ (label.getLinks().size(), 1u);
    const auto where = label.getLinks().front().hitRects.front().getCentre();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent up (source, where, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &label, &label,
                               juce::Time::getCurrentTime(), where, juce::Time::getCurrentTime(), 1, false);
    label.mouseUp (up);

    // The question box appears asynchronously after the opener's failure is seen.
    ASSERT_TRUE (hubtest::pumpUntil ([] { return hubtest::openQuestionBox() != nullptr; }, 10000));
    auto* box = hubtest::openQuestionBox();
    EXPECT_EQ (box->getName(), "Couldn't open the link");
    // The description opens with the box's name, then gives the reason, what to do, and the
    // address.
    EXPECT_EQ (box->getDescription(),
               box->getName() + ". The link could not be opened: no program on this computer is set up to open web pages."
                                "\n\nChoose a default web browser in your system settings, then try again."
                                "\n\nThe address is https://a.example/notes");
    // The log line names the opener by its file name and reports its exit status.
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains (
        "[open] could not open https://a.example/notes: failing-opener ended with exit status 4"));
    // Closes the box so no modal component outlives the test.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    hubtest::pumpFor (30);
}

TEST_F (MessagePanelTest, NewsFromTheInboxLeavesTheKeyboardOnTheSameMessageAndLink)
{
    // Keyboard focus lives in a real window: run on an X server of its own.
    if (hubtest::handedToPrivateDisplay())
        return;

    const juce::String body = "<a href=\"https://example.com/1\">one</a> and <a href=\"https://example.com/2\">two</a>";
    inbox.applyReply (messagesReply (2, body), 200);
    auto panel = open();
    // Puts the panel in a desktop window, so that focus requests can take effect.
    hubtest::DesktopWindow window (*panel, 1000, 650);
    auto& content = panel->getContent();
    auto& first = content.getCard (0)->getBodyLabel();
    ASSERT_TRUE (window.focus (first));
    // Link indexes count from 0, so 1 selects the body's second link.
    first.setFocusedLink (1);

    // Read marks alone change nothing a card shows: the cards stay.
    auto* card = content.getCard (0);
    inbox.applyReply (messagesReply (2, body, true), 200);
    panel->rebuildCards();
    // The same card pointer shows that cards were kept, not rebuilt, when only read flags changed.
    EXPECT_EQ (content.getCard (0), card);
    EXPECT_TRUE (first.hasKeyboardFocus (false));
    EXPECT_EQ (first.getFocusedLink(), 1);

    // A new message on top: new cards, and the keyboard on the same
    // message's second link, now the second card.
    auto reply = messagesReply (3, body, true);
    auto* list = reply["messages"].getArray();
    // Reversed, the ids run 3, 2, 1, so the new message 3 comes first and message 1, which held
    // the focus, moves to the third card.
    std::reverse (list->begin(), list->end());
    inbox.applyReply (reply, 200);
    panel->rebuildCards();
    ASSERT_EQ (content.getNumCards(), 3);
    auto* focused = dynamic_cast<HtmlLabel*> (juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE (focused, nullptr);
    EXPECT_EQ (focused, &content.getCard (2)->getBodyLabel());
    EXPECT_EQ (content.getCard (2)->getMessage().id, 1);
    EXPECT_EQ (focused->getFocusedLink(), 1);

    // The message gone: the card now nearest its place takes the keyboard.
    reply = messagesReply (3, body, true);
    list = reply["messages"].getArray();
    std::reverse (list->begin(), list->end());
    // Drops message 1, leaving 3, 2; its old index 2 no longer exists, so the focus goes to the
    // last card, index 1.
    list->removeLast();
    inbox.applyReply (reply, 200);
    panel->rebuildCards();
    ASSERT_EQ (content.getNumCards(), 2);
    // The focus lands on the card itself, not on its body label.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), content.getCard (1));
}
