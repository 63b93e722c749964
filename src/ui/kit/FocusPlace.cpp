/*
 * Records a control and its position in a container's Tab order so the focus can be put back after
 * the container's controls change. Positions count only the showing controls that the container's
 * focus traverser returns.
 */
#include "ui/kit/FocusPlace.h"

#include <algorithm>

std::vector<juce::Component*> FocusPlace::controlsOf (juce::Component& container)
{
    auto traverser = container.createKeyboardFocusTraverser();
    if (traverser == nullptr)
        return {};
    auto controls = traverser->getAllComponents (&container);
    controls.erase (std::remove_if (controls.begin(), controls.end(), [] (juce::Component* c) { return ! c->isShowing(); }),
                    controls.end());
    return controls;
}

FocusPlace FocusPlace::within (juce::Component& container)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! container.isParentOf (focused))
        return {};
    return of (*focused, container);
}

FocusPlace FocusPlace::of (juce::Component& control, juce::Component& container)
{
    FocusPlace place;
    place.control = &control;
    place.container = &container;
    const auto controls = controlsOf (container);
    const auto at = std::find (controls.begin(), controls.end(), &control);
    // A control absent from that list gets -1, which find later clamps to the first control.
    place.index = at == controls.end() ? -1 : (int) std::distance (controls.begin(), at);
    return place;
}

juce::Component* FocusPlace::find() const
{
    // The noted control wins while it is still showing, enabled and focusable; otherwise its old
    // index picks the control now at that place, clamped to the last one when fewer remain.
    if (control != nullptr && control->isShowing() && control->isEnabled() && control->getWantsKeyboardFocus())
        return control.getComponent();
    if (container == nullptr || ! container->isShowing())
        return nullptr;

    const auto controls = controlsOf (*container);
    if (controls.empty())
        return nullptr;
    return controls[(size_t) juce::jlimit (0, (int) controls.size() - 1, index)];
}

bool FocusPlace::restore() const
{
    auto* target = find();
    if (target == nullptr)
        return false;
    target->grabKeyboardFocus();
    // The grab can be refused, so success is read back from the focus itself.
    return target->hasKeyboardFocus (false);
}
