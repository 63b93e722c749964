#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MessageInbox;

/** Stands in for the message panel until the real panel with its message
    cards is built: it covers the top-level component with the blurred
    snapshot it captured, shows no cards, and asks to be closed (once, through
    a posted message) on a click anywhere, since everything lies outside its
    missing card, or on Escape. Message thread. */
class MessagePanel : public juce::Component
{
public:
    /** The inbox is not owned and outlives the panel; buttonBounds are the
        messages button's bounds in the top-level component. */
    MessagePanel (MessageInbox* inbox, juce::Rectangle<int> buttonBounds);
    ~MessagePanel() override;

    /** Called at most once, through a posted message, when the panel asks
        to be closed. */
    std::function<void()> onClose;

    /** Keeps a reduced, blurred snapshot of the top-level component to paint
        behind the panel. Call after setBounds and before adding the panel. */
    void captureBackdrop (juce::Component& topLevel);

    /** Would recreate the cards from the inbox; here it only counts the call. */
    void rebuildCards();
    /** Would place the card under the messages button. */
    void layout();

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;

    juce::Rectangle<int> getButtonBounds() const noexcept { return buttonBounds; }

    /** Calls of rebuildCards so far, for tests. */
    int rebuildCardsCallsForTesting = 0;

private:
    void requestClose();

    MessageInbox* inbox;
    juce::Rectangle<int> buttonBounds;
    juce::Image backdrop;
    bool closeRequested = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessagePanel)
};
