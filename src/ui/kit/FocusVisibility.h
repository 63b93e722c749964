#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Whether keyboard-focus marks show: only once the keyboard is being used
    to move around (as desktops and browsers do), not after a mouse click.
    A press of a mouse button in one of the windows hides them; a key that
    moves or acts on the focus (Tab, arrows, Space, Return, Escape…, but not
    typing into a text field) shows them again. The look and feel owns one
    for the program's life; drawing code asks it through isFocusShown.
    Message thread. */
class FocusVisibility : private juce::MouseListener,
                        private juce::FocusChangeListener,
                        private juce::KeyListener
{
public:
    FocusVisibility();
    ~FocusVisibility() override;

    bool isKeyboardInUse() const noexcept { return keyboardInUse; }

    /** For keys the framework never sees (a page of the web-view helper
        handing the focus back): the keyboard is in use. */
    void noteKeyboardUse();

    /** True when the component holds the keyboard focus (or, with
        orChildren, one of its children does) and focus marks show. Without
        a Hub look and feel behind the component, focus alone decides. */
    static bool isFocusShown (const juce::Component& component, bool orChildren = false);

    /** The component's look and feel's tracker; nullptr when it is not the Hub's. */
    static FocusVisibility* of (const juce::Component& component);

private:
    void mouseDown (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    void setKeyboardInUse (bool inUse);
    void followFocus (juce::Component* focused);

    bool keyboardInUse = false;
    std::vector<juce::Component::SafePointer<juce::Component>> listenedTo;
    std::vector<juce::Component::SafePointer<juce::Component>> windows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusVisibility)
};
