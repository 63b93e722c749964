/*
 * Builds a single-line field from a text editor that fills the component. The editor's Return,
 * text-change and focus-gain events go to the owner's callbacks, each called only when set, and
 * Escape gives up the keyboard focus.
 */
#include "ui/kit/NativeTextField.h"

#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"

NativeTextField::FocusReportingEditor::FocusReportingEditor (NativeTextField& ownerField)
    : owner (ownerField)
{
}

void NativeTextField::FocusReportingEditor::focusGained (juce::Component::FocusChangeType cause)
{
    // The base handling runs first, so the editor already has the focus when the owner hears of
    // it.
    juce::TextEditor::focusGained (cause);
    if (owner.onFocusGained)
        owner.onFocusGained();
}

NativeTextField::NativeTextField (int mode, const juce::String& placeholder)
{
    // Only passwordMode masks the text; any other mode value shows it.
    if (mode == passwordMode)
        editor.setPasswordCharacter ((juce::juce_wchar) 0x2022);

    editor.setTextToShowWhenEmpty (placeholder, HubColours::textMuted);
    editor.setFont (makeHubFont ("Thin", 14.0f));
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (12, 0);

    editor.onReturnKey = [this]
    {
        if (onReturnKey)
            onReturnKey();
    };
    editor.onTextChange = [this]
    {
        if (onTextChange)
            onTextChange();
    };
    editor.onEscapeKey = [this] { editor.giveAwayKeyboardFocus(); };
    editor.onFocusLost = nullptr;

    addAndMakeVisible (editor);
}

void NativeTextField::resized()
{
    editor.setBounds (getLocalBounds());
}
