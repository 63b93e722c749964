#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The Hub's one way of asking the user something: an asynchronous message
    box (QuestionWindow, in the Hub's look and inside its window) with one to
    three buttons that reports the pressed button as a 0-based index in the
    order the buttons were given. Escape and closing the
    box count as the last button, so the last one must be the harmless
    choice ("Cancel", "Not Now").

    The framework numbers the buttons of its boxes by its own scheme (with two
    buttons the first returns 1 and the second 0; with three, 1, 2 and 0; and
    Windows' native boxes differ again); nothing outside this class sees those
    codes.

    The answer arrives on the message thread, later, exactly once (also with
    the last index when the box is dismissed because the application quits).
    A caller that may be deleted before then guards itself inside the
    callback (a component safe pointer). Message thread only. */
class QuestionBox
{
public:
    using Callback = std::function<void (int buttonIndex)>;

    /** Shows the box; buttons in the order shown (1 to 3). The box is
        centred in the associated component's window when one is given. */
    static void ask (juce::MessageBoxIconType icon,
                     const juce::String& title,
                     const juce::String& message,
                     const juce::StringArray& buttons,
                     juce::Component* associatedComponent,
                     Callback onAnswer);

    /** A notice: one "OK" button, nothing waits for the answer. */
    static void tell (juce::MessageBoxIconType icon,
                      const juce::String& title,
                      const juce::String& message,
                      juce::Component* associatedComponent);

    /** The same, with the buttons, texts and associated component taken from
        the options. */
    static void ask (const juce::MessageBoxOptions& options, Callback onAnswer);

    /** The index of the button that the framework's result code stands for in
        a box of numButtons buttons; codes it does not know count as the last
        button. */
    static int indexForResult (int resultCode, int numButtons);
};
