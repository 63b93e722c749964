#include "ui/kit/FocusVisibility.h"

#include "ui/kit/HubLookAndFeel.h"

#include <algorithm>

namespace
{
/** A key that moves around or acts on the focus. Typing into a text field
    is not: its caret is its own mark, and only leaving it counts. */
bool isNavigationKey (const juce::KeyPress& key, const juce::Component* origin)
{
    const auto modifiers = key.getModifiers();
    if (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    const int code = key.getKeyCode();
    if (dynamic_cast<const juce::TextEditor*> (origin) != nullptr)
        return code == juce::KeyPress::tabKey || code == juce::KeyPress::escapeKey;
    return code != 0;
}
} // namespace

FocusVisibility::FocusVisibility()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    followFocus (juce::Component::getCurrentlyFocusedComponent());
}

FocusVisibility::~FocusVisibility()
{
    for (auto& c : listenedTo)
        if (c != nullptr)
            c->removeKeyListener (this);
    for (auto& w : windows)
        if (w != nullptr)
            w->removeMouseListener (this);

    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

FocusVisibility* FocusVisibility::of (const juce::Component& component)
{
    if (auto* hub = dynamic_cast<HubLookAndFeel*> (&component.getLookAndFeel()))
        return &hub->getFocusVisibility();
    return nullptr;
}

bool FocusVisibility::isFocusShown (const juce::Component& component, bool orChildren)
{
    if (! component.hasKeyboardFocus (orChildren))
        return false;
    auto* visibility = of (component);
    return visibility == nullptr || visibility->isKeyboardInUse();
}

void FocusVisibility::noteKeyboardUse()
{
    setKeyboardInUse (true);
}

void FocusVisibility::mouseDown (const juce::MouseEvent&)
{
    setKeyboardInUse (false);
    // The click may have moved the focus: the next key is heard there.
    followFocus (juce::Component::getCurrentlyFocusedComponent());
}

void FocusVisibility::globalFocusChanged (juce::Component* focused)
{
    followFocus (focused);
}

bool FocusVisibility::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (isNavigationKey (key, origin))
        setKeyboardInUse (true);
    return false;
}

void FocusVisibility::setKeyboardInUse (bool inUse)
{
    if (inUse == keyboardInUse)
        return;
    keyboardInUse = inUse;

    // Marks are drawn by the focused control, or around it by its parent.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
    {
        focused->repaint();
        if (auto* parent = focused->getParentComponent())
            parent->repaint (focused->getBoundsInParent().expanded (4));
    }
}

void FocusVisibility::followFocus (juce::Component* focused)
{
    // Keys go first to the focused component's key listeners; with nothing
    // focused, to the windows themselves.
    std::vector<juce::Component*> targets;
    if (focused != nullptr)
        targets.push_back (focused);
    else
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            targets.push_back (juce::Desktop::getInstance().getComponent (i));

    for (auto& c : listenedTo)
        if (c != nullptr && std::find (targets.begin(), targets.end(), c.getComponent()) == targets.end())
            c->removeKeyListener (this);
    listenedTo.clear();

    for (auto* c : targets)
    {
        c->removeKeyListener (this);
        c->addKeyListener (this);
        listenedTo.emplace_back (c);
    }

    // Presses anywhere in the windows (the framework's global mouse listener
    // would poll the pointer ten times a second instead).
    windows.erase (std::remove_if (windows.begin(), windows.end(), [] (const auto& w) { return w == nullptr; }), windows.end());
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        if (std::find (windows.begin(), windows.end(), window) == windows.end())
        {
            window->addMouseListener (this, true);
            windows.emplace_back (window);
        }
    }
}
