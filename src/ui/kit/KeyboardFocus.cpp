/*
 * Helpers that an owner's keyPressed and focus handling call to fill keyboard gaps: Space presses
 * the focused button, and Tab enters a focus container that holds the focus itself. stepAside and
 * comeBack work as a pair: the first parks the focus on a neighbour while a control is out of use,
 * and the caller keeps where it went to pass to the second once the control returns.
 * keepFocusedFieldInView scrolls a viewport so that the focused field shows.
 */
#include "ui/kit/KeyboardFocus.h"

#include <algorithm>

namespace KeyboardFocus
{
bool pressFocusedButtonOnSpace (const juce::KeyPress& key, juce::Component& owner)
{
    if (key.getKeyCode() != juce::KeyPress::spaceKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
    // isParentOf holds for any descendant, so a button nested deeper in the owner counts too; a
    // disabled button leaves the key unhandled.
    if (button == nullptr || ! owner.isParentOf (button) || ! button->isEnabled())
        return false;

    button->triggerClick();
    return true;
}

bool enterContainerOnTab (const juce::KeyPress& key, juce::Component& container)
{
    // hasKeyboardFocus (false) holds only when the container itself has the focus, not one of its
    // children; otherwise Tab is left to the framework.
    if (key.getKeyCode() != juce::KeyPress::tabKey || ! container.hasKeyboardFocus (false))
        return false;

    auto traverser = container.createKeyboardFocusTraverser();
    if (traverser == nullptr)
        return false;

    const auto controls = traverser->getAllComponents (&container);
    if (controls.empty())
        return false;

    (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
    return true;
}

juce::Component* stepAside (juce::Component& control)
{
    if (! control.hasKeyboardFocus (true))
        return nullptr;

    auto* container = control.findKeyboardFocusContainer();
    if (container == nullptr)
        container = control.getTopLevelComponent();
    auto traverser = container->createKeyboardFocusTraverser();
    if (traverser == nullptr)
        return nullptr;

    const auto controls = traverser->getAllComponents (container);
    const auto at = std::find (controls.begin(), controls.end(), &control);
    // A control missing from the list counts as lying past the end, so the forward search finds
    // nothing and the backward one starts at the last control.
    const auto here = at == controls.end() ? (std::ptrdiff_t) controls.size() : std::distance (controls.begin(), at);
    // A candidate must lie outside the control and its children, and must be showing and enabled,
    // so the focus does not land in what is being disabled or hidden.
    auto stays = [&control] (juce::Component* c) { return c != &control && ! control.isParentOf (c) && c->isShowing() && c->isEnabled(); };

    juce::Component* target = nullptr;
    // With controls A, B, C, D and the control at B (here = 1), C and then D are tried, then A;
    // the first that stays wins.
    for (auto i = here + 1; target == nullptr && i < (std::ptrdiff_t) controls.size(); ++i)
        if (stays (controls[(size_t) i]))
            target = controls[(size_t) i];
    for (auto i = here - 1; target == nullptr && i >= 0; --i)
        if (stays (controls[(size_t) i]))
            target = controls[(size_t) i];

    if (target != nullptr)
        target->grabKeyboardFocus();
    return target;
}

void comeBack (juce::Component& control, juce::Component::SafePointer<juce::Component>& parkedAt)
{
    // The focus returns only while it still sits where it was parked; if it moved on, or the
    // parked control was deleted (the SafePointer is then null), it stays put.
    if (parkedAt != nullptr && parkedAt->hasKeyboardFocus (false) && control.isShowing() && control.isEnabled())
        control.grabKeyboardFocus();
    parkedAt = nullptr;
}

void keepFocusedFieldInView (juce::Viewport& viewport, juce::Component& content, int captionHeight)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! content.isParentOf (focused))
        return;

    // The field's bounds in content coordinates, extended upward by captionHeight so that its
    // caption shows too.
    const auto field = content.getLocalArea (focused, focused->getLocalBounds()).withTrimmedTop (-captionHeight);
    const int viewHeight = viewport.getViewHeight();
    int y = viewport.getViewPositionY();
    // Scroll down just far enough for the bottom, then up for the top; the top check comes second,
    // so a field taller than the view shows its top. E.g. with a view 200 high at y 0 and a field
    // at 250..280 with a 20 px caption (230..280), y becomes 80.
    if (field.getBottom() > y + viewHeight)
        y = field.getBottom() - viewHeight;
    if (field.getY() < y)
        y = field.getY();
    viewport.setViewPosition (0, y);
}
} // namespace KeyboardFocus
