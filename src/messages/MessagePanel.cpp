/*
 * Shows the inbox as a popup card below the bell: a blurred snapshot of the window behind, a
 * "Messages" heading, and a vertically scrolling list of message cards. Content owns one
 * MessageCard per message and caches the cards' body heights per text width, which both its own
 * layout and the panel's cardBounds read. rebuildCards replaces the cards only when something a
 * card shows has changed, and carries the keyboard focus across the rebuild. The panel keeps Tab
 * inside itself and asks to close on Escape or a click outside the card; closing goes through
 * onClose, posted asynchronously.
 */
#include "messages/MessagePanel.h"

#include "messages/MessageInbox.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/KeyboardFocus.h"

#include <cmath>

namespace messagepanel_detail
{
constexpr int cardGap = 10;
constexpr int cardChrome = 56;          // margins, title row and gap around a body, plus the gap below
constexpr int cardMaxWidth = 420;
constexpr int cardMaxHeight = 520;
// Height of the card when there are no messages to list.
constexpr int emptyCardHeight = 114;
constexpr float cornerSize = 14.0f;
// The backdrop snapshot is taken at a fifth of the window's size and stretched back when painted.
constexpr float backdropScale = 0.2f;

const juce::Colour cardTint { 0x9e17131f };
const juce::Colour dimText { 0xff8b8b9d };
const juce::Colour unreadDot { 0xffff4d4f };

juce::Font textFont (float height)    { return juce::Font ("SF Pro Text", height, juce::Font::plain); }
juce::Font displayFont (float height) { return juce::Font ("SF Pro Display", height, juce::Font::plain); }

// Body text width inside a card: the content width minus the card's 12 px side margins, never
// below 40.
int labelWidthFor (int contentWidth) { return juce::jmax (contentWidth - 24, 40); }
} // namespace messagepanel_detail

//==============================================================================
MessagePanel::MessageCard::MessageCard (const InboxMessage& messageToShow) : message (messageToShow)
{
    // Tab reads the messages in order: each card, then its links.
    setWantsKeyboardFocus (true);
    // A click on a card does not move the keyboard focus; only Tab reaches it.
    setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (body);
    body.setHtml (message.body);
    body.setFont (messagepanel_detail::textFont (13.0f));
}

MessagePanel::MessageCard::~MessageCard() = default;

void MessagePanel::MessageCard::resized()
{
    // Splits the card as 12 px top margin, an 18 px title row, a 4 px gap, the body, then 12 px
    // bottom margin, each shrinking to fit a small card. A card of label height + 46 gives the
    // body exactly its label height.
    const int inner = juce::jmax (getHeight() - 24, 0);
    const int titleRow = juce::jmin (inner, 18);
    const int gap = juce::jmin (inner - titleRow, 4);
    body.setBounds (12, 12 + titleRow + gap, juce::jmax (getWidth() - 24, 0), inner - titleRow - gap);
}

void MessagePanel::MessageCard::paint (juce::Graphics& g)
{
    using namespace messagepanel_detail;

    // New (highlighted) messages get a stronger glass fill than the rest.
    if (message.highlight)
        fillGlassPanel (g, getLocalBounds().toFloat(), 11.0f, 0.11f, 0.26f, juce::Colours::white);
    else
        fillGlassPanel (g, getLocalBounds().toFloat(), 11.0f, 0.055f, 0.14f, juce::Colours::white);

    const int innerWidth = juce::jmax (getWidth() - 24, 0);

    const auto date = formatMessageDate (message);
    const auto dateFont = textFont (11.5f);
    // The date gets its measured width, rounded up plus 4 px, but never more than half the row.
    // The title takes the rest.
    const int dateWidth = juce::jmin ((int) std::ceil (dateFont.getStringWidthFloat (date)) + 4, innerWidth / 2);
    g.setColour (dimText);
    g.setFont (dateFont);
    g.drawText (date, 12 + innerWidth - dateWidth, 12, dateWidth, 18, juce::Justification::centredRight, false);

    int titleWidth = innerWidth - dateWidth;
    int titleX = 12;
    if (message.highlight)
    {
        // A 14 px slot (less if the title has less room) holds a 7 px red dot centred in it,
        // vertically centred on the 18 px title row. With the full slot the dot starts at x 15.
        const int slot = juce::jmin (titleWidth, 14);
        titleWidth -= slot;
        g.setColour (unreadDot);
        g.fillEllipse ((float) (12 + (slot - 7) / 2), 17.0f, 7.0f, 7.0f);
        titleX = 12 + slot;
    }

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
    g.setFont (displayFont (13.5f));
    g.drawText (message.title, titleX, 12, titleWidth, 18, juce::Justification::centredLeft, true);

    if (FocusVisibility::isFocusShown (*this))
        drawFocusRing (g, getLocalBounds().toFloat().reduced (1.5f), 9.5f);
}

void MessagePanel::MessageCard::focusGained (FocusChangeType)
{
    // Repainting shows or hides the focus ring drawn at the end of paint.
    repaint();
}

void MessagePanel::MessageCard::focusLost (FocusChangeType)
{
    repaint();
}

//==============================================================================
MessagePanel::Content::Content (MessageInbox& inboxToShow) : inbox (inboxToShow) {}

MessagePanel::Content::~Content() = default;

bool MessagePanel::Content::cardsShow (const std::vector<InboxMessage>& messages) const
{
    // Comparison is by position, so a reordered list counts as a change and rebuilds the cards.
    if ((int) messages.size() != cards.size())
        return false;
    for (int i = 0; i < cards.size(); ++i)
    {
        const auto& shown = cards[i]->getMessage();
        const auto& message = messages[(size_t) i];
        if (shown.id != message.id || shown.title != message.title || shown.body != message.body
            || shown.createdAt != message.createdAt || shown.highlight != message.highlight || shown.productId != message.productId)
            return false;
    }
    return true;
}

void MessagePanel::Content::rebuildCards()
{
    // Nothing a card shows changed (only read marks, say): the cards stay,
    // and the keyboard stays where it is.
    const auto& messages = inbox.getMessages();
    if (cardsShow (messages))
        return;

    // The keyboard's place, a card or a link of its body, goes to the same
    // message's card (or the one now at its place) once the cards are new.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    int focusedIndex = -1, focusedLink = -1;
    juce::int32 focusedId = 0;
    for (int i = 0; i < cards.size(); ++i)
    {
        if (focused == cards[i] || focused == &cards[i]->getBodyLabel())
        {
            focusedIndex = i;
            focusedId = cards[i]->getMessage().id;
            if (focused != cards[i])
                focusedLink = cards[i]->getBodyLabel().getFocusedLink();
        }
    }
    // Held by the panel meanwhile: a deleted card would leave it nowhere.
    if (focusedIndex >= 0)
        if (auto* panel = findParentComponentOfClass<MessagePanel>())
            panel->grabKeyboardFocus();

    // The cached heights are indexed by card, so they must go with the old cards.
    cards.clear();
    heightsByWidth.clear();

    for (const auto& message : messages)
        addAndMakeVisible (cards.add (new MessageCard (message)));

    // onCardsChanged runs before resized, so the panel's layout sees the new cards.
    if (onCardsChanged)
        onCardsChanged();
    resized();

    // With no previous focus, no cards left or the panel hidden, the focus stays with the panel.
    if (focusedIndex < 0 || cards.isEmpty() || ! isShowing())
        return;
    // The card at the old index, clamped to the last card, is the fallback. A card with the same
    // id replaces it, the last match winning. Example: focus on index 5 with 3 cards left and no
    // id match goes to card 2.
    auto* card = cards[juce::jmin (focusedIndex, cards.size() - 1)];
    for (auto* c : cards)
        if (c->getMessage().id == focusedId)
            card = c;
    // A link is restored only in the same message's card, and only if its body still has links.
    if (focusedLink >= 0 && card->getMessage().id == focusedId && ! card->getBodyLabel().getLinks().empty())
    {
        card->getBodyLabel().grabKeyboardFocus();
        card->getBodyLabel().setFocusedLink (focusedLink);
    }
    else
    {
        card->grabKeyboardFocus();
    }
}

const std::vector<int>& MessagePanel::Content::getLabelHeights (int textWidth)
{
    // Heights are measured once per width until the cards are rebuilt. The returned reference is
    // the stored vector, one entry per card in order.
    auto found = heightsByWidth.find (textWidth);
    if (found != heightsByWidth.end())
        return found->second;

    std::vector<int> heights;
    heights.reserve ((size_t) cards.size());
    for (auto* card : cards)
        heights.push_back (card->getBodyLabel().getHeightForWidth (textWidth));
    return heightsByWidth.emplace (textWidth, std::move (heights)).first->second;
}

int MessagePanel::Content::getHeightForWidth (int width)
{
    using namespace messagepanel_detail;
    int total = 0;
    for (int h : getLabelHeights (labelWidthFor (width)))
        total += h + cardChrome;
    // Each card adds its label height plus cardChrome; the last card's trailing gap is dropped.
    // Labels 40 and 60 give 96 + 116 - 10 = 202, and no cards give 0.
    return juce::jmax (total - cardGap, 0);
}

void MessagePanel::Content::resized()
{
    using namespace messagepanel_detail;
    const auto& heights = getLabelHeights (labelWidthFor (getWidth()));
    int y = 0;
    for (int i = 0; i < cards.size(); ++i)
    {
        const int labelHeight = heights[(size_t) i];
        // Card height is label + 46; the next card starts 10 px further down. A label of 40 makes
        // an 86 px card and puts the next at y 96.
        cards[i]->setBounds (0, y, getWidth(), labelHeight + cardChrome - cardGap);
        y += labelHeight + cardChrome;
    }
}

//==============================================================================
MessagePanel::MessagePanel (MessageInbox& inboxToShow, juce::Rectangle<int> bell)
    : inbox (inboxToShow), bellBounds (bell), content (inboxToShow)
{
    setWantsKeyboardFocus (true);
    // Tab goes round the cards and their links; the page beneath is out of reach
    // until Escape or a click outside closes the panel.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setAlwaysOnTop (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    // The card is not the page background: no edge fades inside it.
    viewport.setEdgeFadesEnabled (false);
    // The content is a member and is not owned by the viewport.
    viewport.setViewedComponent (&content, false);
    // Vertical scroll bar only.
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    // Every rebuild of the cards re-lays out the panel around the new card height.
    content.onCardsChanged = [this] { layout(); };
    content.rebuildCards();
    layout();
    repaint();
}

MessagePanel::~MessagePanel()
{
    // Undoes the constructor's registration, and detaches the content so the viewport keeps no
    // pointer to it.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    viewport.setViewedComponent (nullptr, false);
}

void MessagePanel::captureBackdrop (juce::Component& topLevel)
{
    const auto area = topLevel.getLocalBounds();
    // An empty window or a failed snapshot leaves any earlier backdrop in place, and paint skips
    // an invalid one.
    if (area.isEmpty())
        return;

    auto snapshot = topLevel.createComponentSnapshot (area, true, messagepanel_detail::backdropScale);
    if (! snapshot.isValid())
        return;

    // Two passes of a 9-tap Gaussian blur over the reduced snapshot, written back into the same
    // image.
    juce::ImageConvolutionKernel kernel (9);
    kernel.createGaussianBlur (3.6f);
    for (int pass = 0; pass < 2; ++pass)
        kernel.applyToImage (snapshot, snapshot, snapshot.getBounds());
    backdrop = snapshot;
}

void MessagePanel::rebuildCards()
{
    content.rebuildCards();
    layout();
    repaint();
}

juce::Rectangle<int> MessagePanel::cardBounds()
{
    using namespace messagepanel_detail;

    const int w = getWidth(), h = getHeight();
    // The card keeps 12 px from both window edges and is at most cardMaxWidth wide. Its height is
    // at most the room below the bell less 24 px, with that room never taken below 120.
    const int cardWidth = juce::jmin (w - 24, cardMaxWidth);
    const int room = juce::jmax (h - bellBounds.getBottom() - 24, 120);

    int wanted = emptyCardHeight;
    if (content.getNumCards() > 0)
    {
        // Mirrors the layout's widths: card width, minus 32 px of viewport inset, minus 24 px of
        // card margins, each at least 40. For a window 800 wide: 420, then 388, then 364.
        const int textWidth = juce::jmax (juce::jmax (juce::jmin (juce::jmax (w - 24, 200), cardMaxWidth) - 32, 40) - 24, 40);
        int sum = 0;
        for (int labelHeight : content.getLabelHeights (textWidth))
            sum += labelHeight + cardChrome;
        // The list height as Content::getHeightForWidth computes it, plus 74 around it, capped at
        // cardMaxHeight. Labels 40 and 60 give 202 + 74 = 276.
        wanted = juce::jmin (juce::jmax (sum - cardGap, 0) + 74, cardMaxHeight);
    }

    const int x0 = bellBounds.getRight() - cardWidth;
    // The card's right edge lines up with the bell's, pushed in to stay 12 px from each window
    // edge. Example: window 800, bell right 780, card 420 gives x 360.
    const int x = x0 < 12 ? 12 : juce::jmin (x0, juce::jmax (w - cardWidth - 12, 12));
    return { x, bellBounds.getBottom() + 8, cardWidth, juce::jmin (room, wanted) };
}

void MessagePanel::layout()
{
    // Nothing to lay out before the panel has a width.
    if (getWidth() <= 0)
        return;

    const auto card = cardBounds();
    const int h = juce::jmax (card.getHeight(), 0);
    // A 42 px heading row on top (where paint draws "Messages"), up to 16 px free at the bottom,
    // 16 px side insets, and the viewport in between.
    const int head = juce::jmin (h, 42);
    const int rest = h - head;
    const int foot = juce::jmin (rest, 16);
    viewport.setBounds (card.getX() + 16, card.getY() + head, juce::jmax (card.getWidth() - 32, 0), rest - foot);
    layoutViewportContent (viewport, content, 80, [this] (int width) { return content.getHeightForWidth (width); }, 0, 0);
}

void MessagePanel::resized()
{
    layout();
}

void MessagePanel::paint (juce::Graphics& g)
{
    using namespace messagepanel_detail;

    const auto card = cardBounds().toFloat();

    // The blurred backdrop covers the whole panel but is clipped to the rounded card, so it shows
    // only through the card.
    if (backdrop.isValid())
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (card, cornerSize);
        g.reduceClipRegion (clip);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (backdrop, getLocalBounds().toFloat());
    }

    g.setColour (cardTint);
    g.fillRoundedRectangle (card, cornerSize);
    fillGlassPanel (g, card, cornerSize, 0.07f, 0.26f, juce::Colours::white);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xeb));
    g.setFont (displayFont (15.0f));
    g.drawText ("Messages", juce::Rectangle<float> (card.getX() + 16.0f, card.getY(), juce::jmax (card.getWidth() - 32.0f, 0.0f), 42.0f),
                juce::Justification::centredLeft, false);

    // With no messages, the text tells apart an inbox already read ("Nothing yet.") from one still
    // waiting for its first reply.
    if (inbox.getMessages().empty())
    {
        g.setColour (dimText);
        g.setFont (textFont (13.0f));
        g.drawText (inbox.isLoaded() ? "Nothing yet." : "Reading your messages...",
                    juce::Rectangle<float> (card.getX() + 16.0f, card.getY() + 16.0f,
                                            juce::jmax (card.getWidth() - 32.0f, 0.0f),
                                            juce::jmax (card.getHeight() - 32.0f, 0.0f)),
                    juce::Justification::centred, false);
    }
}

void MessagePanel::mouseDown (const juce::MouseEvent& event)
{
    // Only clicks outside the card reach here as a close; clicks on the card's children go to
    // those children.
    if (! cardBounds().contains (event.getPosition()))
        requestClose();
}

void MessagePanel::globalFocusChanged (juce::Component* focused)
{
    // The view follows the focus through a long list.
    if (focused != nullptr && content.isParentOf (focused))
        KeyboardFocus::keepFocusedFieldInView (viewport, content, 0);
}

bool MessagePanel::keyPressed (const juce::KeyPress& key)
{
    // Tab handling comes first, so only Escape without Shift, Ctrl or Alt closes. Any other key
    // returns false and passes on.
    if (KeyboardFocus::enterContainerOnTab (key, *this))
        return true;

    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::escapeKey
        || modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    requestClose();
    return true;
}

void MessagePanel::visibilityChanged()
{
    // Taking the focus when shown makes Tab and Escape reach the panel.
    if (isShowing())
        grabKeyboardFocus();
}

void MessagePanel::parentHierarchyChanged()
{
    // The owner makes the panel visible before adding it, so the focus can
    // only be taken once it is on screen.
    if (isShowing())
        grabKeyboardFocus();
}

void MessagePanel::requestClose()
{
    // Only the first request posts a close; the flag is never reset, so later clicks and keys do
    // nothing.
    if (closing)
        return;
    closing = true;

    // The owner deletes the panel from onClose: never inside our own mouse
    // or key handler.
    juce::Component::SafePointer<MessagePanel> self (this);
    juce::MessageManager::callAsync ([self]
    {
        // The SafePointer makes the posted call do nothing when the panel is already gone.
        if (auto* panel = self.getComponent(); panel != nullptr && panel->onClose)
            panel->onClose();
    });
}
