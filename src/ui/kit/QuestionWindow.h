#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The window of a question or notice (made only by QuestionBox): the Hub's
    rounded glass panel with a small icon, the title, the message wrapped to
    the panel's width (scrolling when even the Hub's window is too low for
    it) and the buttons in a row, the first one the Hub's primary button.

    It lives inside the Hub's window whenever the component it is asked for
    is in one: centred there, never wider than the window, moving with it.
    Otherwise it is a window of its own in the middle of the screen (square
    where the desktop cannot show a window's corners through).

    Underneath it is the framework's alert window: its buttons return the
    framework's codes (with two buttons 1 and 0; with three 1, 2 and 0),
    Escape presses the last button, Return the first of two or the focused
    one. Tab and Shift+Tab move between the buttons only. Message thread. */
class QuestionWindow : public juce::AlertWindow
{
public:
    /** One to three buttons, taken from the options with their title,
        message, icon and associated component. */
    explicit QuestionWindow (const juce::MessageBoxOptions& options);
    ~QuestionWindow() override;

    static constexpr int preferredWidth = 440;
    static constexpr int windowMargin = 16;   // kept free at the Hub window's edges
    static constexpr int padding = 22;
    static constexpr int iconSize = 28;
    static constexpr int buttonHeight = 32;
    static constexpr float cornerSize = 18.0f;

    /** True when it is shown inside a window of the Hub (not on its own). */
    bool isInsideWindow() const noexcept { return getParentComponent() != nullptr; }

    /** The message's text area; it scrolls when the window is too low. */
    juce::Viewport& getMessageView() noexcept { return messageView; }

    void paint (juce::Graphics&) override;
    void lookAndFeelChanged() override;
    void parentSizeChanged() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    class MessageText;

    /** Sizes and places the box, its message and its buttons for the room
        there is. */
    void layOut();
    juce::Rectangle<int> availableArea() const;
    juce::Rectangle<float> iconArea() const;
    void paintIcon (juce::Graphics&) const;

    juce::MessageBoxIconType icon;
    juce::Component::SafePointer<juce::Component> associated;
    juce::TextLayout titleLayout;
    juce::Rectangle<int> titleArea;
    std::unique_ptr<MessageText> messageText;
    juce::Viewport messageView;
    juce::Array<juce::TextButton*> buttonsInOrder;
    bool layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuestionWindow)
};
