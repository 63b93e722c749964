#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A single-line entry field in the Hub's style (the sign-in page's e-mail
    and password fields): a text editor filling the component, optionally
    masking its text, reporting Return, text changes and gaining the focus
    through callbacks. Message thread. */
class NativeTextField : public juce::Component
{
public:
    /** Mode passwordMode masks every character as a bullet; any other mode
        shows the text. */
    static constexpr int passwordMode = 1;

    NativeTextField (int mode, const juce::String& placeholder);

    std::function<void()> onReturnKey;
    std::function<void()> onTextChange;
    std::function<void()> onFocusGained;

    /** The editor, reports focus gains to its owner. */
    class FocusReportingEditor : public juce::TextEditor
    {
    public:
        explicit FocusReportingEditor (NativeTextField& owner);
        void focusGained (juce::Component::FocusChangeType cause) override;

    private:
        NativeTextField& owner;
    };

    /** Owners read and set the text and give it the focus directly. */
    FocusReportingEditor editor { *this };

    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeTextField)
};
