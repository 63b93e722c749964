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

/** Before a control that has the keyboard focus is disabled or hidden for
    a while (a check running): the focus steps to the nearest control that
    stays, the next in Tab order (the previous past the last), not wherever
    the framework would put it. Returns where it went; nullptr when the
    control did not have the focus or nothing else can take it. */
juce::Component* stepAside (juce::Component& control);

/** When the control stands again: the focus comes back to it from where
    stepAside put it, unless it has moved on from there meanwhile. Clears
    parkedAt. */
void comeBack (juce::Component& control, juce::Component::SafePointer<juce::Component>& parkedAt);

/** Scrolls the viewport just enough to show the focused control, when it
    lies in content, with captionHeight of room above it for its caption. */
void keepFocusedFieldInView (juce::Viewport& viewport, juce::Component& content, int captionHeight);
} // namespace KeyboardFocus
