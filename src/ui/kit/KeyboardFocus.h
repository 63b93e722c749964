#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keys the framework leaves to its owners. For an owner's keyPressed;
    message thread. */
namespace KeyboardFocus
{
/** The framework's buttons answer Return only; Space presses the focused
    button of the owner too. True when the key was Space without modifiers
    and pressed one of the owner's enabled buttons. */
bool pressFocusedButtonOnSpace (const juce::KeyPress& key, juce::Component& owner);

/** A focus container (a sheet) that holds the focus itself: the framework's
    Tab would leave it for what lies beneath, since it lists a container's
    controls only from inside. Tab goes to its first control, Shift+Tab to
    its last. True when it moved the focus. */
bool enterContainerOnTab (const juce::KeyPress& key, juce::Component& container);

/** Scrolls the viewport just enough to show the focused control, when it
    lies in content, with captionHeight of room above it for its caption. */
void keepFocusedFieldInView (juce::Viewport& viewport, juce::Component& content, int captionHeight);
} // namespace KeyboardFocus
