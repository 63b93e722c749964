#include "ui/kit/KeyboardFocus.h"

namespace KeyboardFocus
{
bool pressFocusedButtonOnSpace (const juce::KeyPress& key, juce::Component& owner)
{
    if (key.getKeyCode() != juce::KeyPress::spaceKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
    if (button == nullptr || ! owner.isParentOf (button) || ! button->isEnabled())
        return false;

    button->triggerClick();
    return true;
}

bool enterContainerOnTab (const juce::KeyPress& key, juce::Component& container)
{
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

void keepFocusedFieldInView (juce::Viewport& viewport, juce::Component& content, int captionHeight)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! content.isParentOf (focused))
        return;

    const auto field = content.getLocalArea (focused, focused->getLocalBounds()).withTrimmedTop (-captionHeight);
    const int viewHeight = viewport.getViewHeight();
    int y = viewport.getViewPositionY();
    if (field.getBottom() > y + viewHeight)
        y = field.getBottom() - viewHeight;
    if (field.getY() < y)
        y = field.getY();
    viewport.setViewPosition (0, y);
}
} // namespace KeyboardFocus
