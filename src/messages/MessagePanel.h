#pragma once

#include "messages/InboxMessage.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HtmlLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

class MessageInbox;

/** The inbox's messages in a frosted-glass card under the bell. The panel
    covers the whole top-level component but paints only its card; a press
    anywhere outside the card, or Escape, asks the owner (once, through a
    posted message) to close it. Tab goes round the messages and their
    links in reading order (the page beneath stays out of reach). It exists only while open and is never
    moved or resized while open. Message thread. */
class MessagePanel : public juce::Component,
                     private juce::FocusChangeListener
{
public:
    class MessageCard;

    /** The cards stacked 10 px apart. Label heights are measured once per
        width after each rebuild: a paint or a press asks the cache. */
    class Content : public juce::Component
    {
    public:
        explicit Content (MessageInbox& inbox);
        ~Content() override;

        /** Runs after every rebuild of the cards. */
        std::function<void()> onCardsChanged;

        /** Recreates the cards from the inbox's current list, unless they
            show it already; the keyboard focus stays on the same message. */
        void rebuildCards();

        /** The stacked cards' height at that width. */
        int getHeightForWidth (int width);

        /** The body labels' heights at that text width, measured once. */
        const std::vector<int>& getLabelHeights (int textWidth);

        int getNumCards() const noexcept { return cards.size(); }
        MessageCard* getCard (int index) const noexcept { return cards[index]; }

        void resized() override;

    private:
        bool cardsShow (const std::vector<InboxMessage>& messages) const;

        MessageInbox& inbox;
        juce::OwnedArray<MessageCard> cards;
        std::map<int, std::vector<int>> heightsByWidth;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    /** One message: date on the right, an unread dot and the title on the
        left, the body's markup below. Holds a copy taken when made. */
    class MessageCard : public juce::Component
    {
    public:
        explicit MessageCard (const InboxMessage& message);
        ~MessageCard() override;

        const InboxMessage& getMessage() const noexcept { return message; }
        HtmlLabel& getBodyLabel() noexcept { return body; }

        void paint (juce::Graphics&) override;
        void resized() override;
        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;

    private:
        InboxMessage message;
        HtmlLabel body;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageCard)
    };

    /** bellBounds: the bell button's bounds in the top-level component. */
    MessagePanel (MessageInbox& inbox, juce::Rectangle<int> bellBounds);
    ~MessagePanel() override;

    /** Called once, on the message thread, after a close was asked for. */
    std::function<void()> onClose;

    /** Keeps a blurred picture of the component (one fifth of its size) to
        paint behind the card. Call before the panel is added. */
    void captureBackdrop (juce::Component& topLevel);

    /** After the inbox changed: new cards, new layout, repaint. */
    void rebuildCards();

    /** Where the card lies in the panel now. */
    juce::Rectangle<int> cardBounds();

    void layout();

    juce::Rectangle<int> getBellBounds() const noexcept { return bellBounds; }
    Content& getContent() noexcept { return content; }
    GlassViewport& getViewport() noexcept { return viewport; }
    const juce::Image& getBackdrop() const noexcept { return backdrop; }

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    void requestClose();
    void globalFocusChanged (juce::Component* focused) override;

    MessageInbox& inbox;
    juce::Rectangle<int> bellBounds;
    juce::Image backdrop;
    GlassViewport viewport;
    Content content;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessagePanel)
};
