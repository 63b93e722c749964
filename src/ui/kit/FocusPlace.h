#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Where the keyboard is within a container whose controls come and go (a
    list rebuilt, a sheet closed, a button hidden): noted before, put back
    after, on the same control while it stands, else on the control now at
    its place in the container's Tab order (the last one when fewer are
    left). Message thread. */
class FocusPlace
{
public:
    FocusPlace() = default;

    /** The focused control, when it lies inside container; empty otherwise. */
    static FocusPlace within (juce::Component& container);

    /** That control (the one that opened a sheet, say), placed in container. */
    static FocusPlace of (juce::Component& control, juce::Component& container);

    bool isEmpty() const noexcept { return container == nullptr; }

    /** The control now at the noted place, or the noted control itself while
        it stands; nullptr when nothing in the container can take the focus. */
    juce::Component* find() const;

    /** Gives the focus back; false when nothing could take it. */
    bool restore() const;

private:
    static std::vector<juce::Component*> controlsOf (juce::Component& container);

    juce::Component::SafePointer<juce::Component> control, container;
    int index = -1;
};
