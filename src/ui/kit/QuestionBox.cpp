#include "ui/kit/QuestionBox.h"

#include "ui/kit/QuestionWindow.h"

#include <vector>

void QuestionBox::ask (juce::MessageBoxIconType icon,
                       const juce::String& title,
                       const juce::String& message,
                       const juce::StringArray& buttons,
                       juce::Component* associatedComponent,
                       Callback onAnswer)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (icon)
                       .withTitle (title)
                       .withMessage (message)
                       .withAssociatedComponent (associatedComponent);
    for (const auto& text : buttons)
        options = options.withButton (text);

    ask (options, std::move (onAnswer));
}

void QuestionBox::tell (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                        juce::Component* associatedComponent)
{
    ask (icon, title, message, { "OK" }, associatedComponent, nullptr);
}

void QuestionBox::ask (const juce::MessageBoxOptions& optionsIn, Callback onAnswer)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The framework shows one to three buttons (none at all for more); keep
    // the last, harmless one when there are too many.
    const auto given = optionsIn.getNumButtons();
    jassert (given >= 1 && given <= 3);
    auto options = optionsIn;
    std::vector<int> givenIndexOf { 0, 1, 2 };
    if (given == 0 || given > 3)
    {
        options = juce::MessageBoxOptions()
                      .withIconType (optionsIn.getIconType())
                      .withTitle (optionsIn.getTitle())
                      .withMessage (optionsIn.getMessage())
                      .withAssociatedComponent (optionsIn.getAssociatedComponent());
        if (given == 0)
            options = options.withButton ("OK");
        else
            options = options.withButton (optionsIn.getButtonText (0))
                             .withButton (optionsIn.getButtonText (1))
                             .withButton (optionsIn.getButtonText (given - 1));
        givenIndexOf = { 0, 1, given - 1 };
    }
    const auto numButtons = options.getNumButtons();

    // A box inside the window hands the keyboard focus back to where it was
    // when it opened, as a window of its own gets it back from the system.
    juce::Component::SafePointer<juce::Component> focusedBefore (juce::Component::getCurrentlyFocusedComponent());

    // The box numbers its buttons as the framework's own boxes do.
    auto* box = new QuestionWindow (options);
    const bool insideWindow = box->isInsideWindow();
    box->enterModalState (true, juce::ModalCallbackFunction::create (
        [numButtons, givenIndexOf, callback = std::move (onAnswer), focusedBefore, insideWindow] (int resultCode)
        {
            if (insideWindow && focusedBefore != nullptr && focusedBefore->isShowing()
                && ! focusedBefore->isCurrentlyBlockedByAnotherModalComponent())
                focusedBefore->grabKeyboardFocus();
            if (callback)
                callback (givenIndexOf[(size_t) indexForResult (resultCode, numButtons)]);
        }), true);
}

int QuestionBox::indexForResult (int resultCode, int numButtons)
{
    // One button returns 0; with two or three, button n (from 1) returns n,
    // except the last, which returns 0 like Escape and closing.
    const auto last = juce::jmax (0, numButtons - 1);
    if (resultCode >= 1 && resultCode <= last)
        return resultCode - 1;
    return last;
}
