#include "app/placeholders/MessagePanel.h"

#include "ui/kit/HubColours.h"

namespace messagepanel_detail
{
// The snapshot is taken at a quarter of the component's size, so the blur runs over fewer pixels.
// Paint scales it back up to the panel's bounds.
constexpr float backdropScale = 0.25f;
// Kernel width in pixels of the reduced snapshot; the Gaussian's radius is half of it, 4.5.
constexpr int blurSize = 9;
} // namespace messagepanel_detail

MessagePanel::MessagePanel (MessageInbox* inboxToShow, juce::Rectangle<int> messagesButtonBounds)
    : inbox (inboxToShow), buttonBounds (messagesButtonBounds)
{
    jassert (inbox != nullptr);
    setWantsKeyboardFocus (true);
}

MessagePanel::~MessagePanel() = default;

void MessagePanel::captureBackdrop (juce::Component& topLevel)
{
    using namespace messagepanel_detail;

    const auto area = topLevel.getLocalBounds();
    if (area.isEmpty())
        return;

    const auto snapshot = topLevel.createComponentSnapshot (area, true, backdropScale);
    if (! snapshot.isValid())
        return;

    // The cleared target has the snapshot's format and size. applyToImage reads from the snapshot
    // and writes here, so source and destination are separate images.
    juce::Image blurred (snapshot.getFormat(), snapshot.getWidth(), snapshot.getHeight(), true);
    juce::ImageConvolutionKernel kernel (blurSize);
    kernel.createGaussianBlur ((float) blurSize / 2.0f);
    kernel.applyToImage (blurred, snapshot, blurred.getBounds());
    backdrop = blurred;
}

void MessagePanel::rebuildCards()
{
    ++rebuildCardsCallsForTesting;
}

void MessagePanel::layout()
{
    repaint();
}

void MessagePanel::paint (juce::Graphics& g)
{
    g.fillAll (HubColours::background);
    if (backdrop.isValid())
        g.drawImage (backdrop, getLocalBounds().toFloat());
    // A 35% veil of the background colour over the blurred snapshot, or over the plain background
    // when no snapshot could be made.
    g.fillAll (HubColours::background.withAlpha (0.35f));
}

void MessagePanel::mouseDown (const juce::MouseEvent&)
{
    requestClose();
}

bool MessagePanel::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    requestClose();
    return true;
}

void MessagePanel::parentHierarchyChanged()
{
    // grabKeyboardFocus only takes effect on a showing component, so focus is taken once the panel
    // is actually on screen under a parent.
    if (getParentComponent() != nullptr && isShowing())
        grabKeyboardFocus();
}

void MessagePanel::requestClose()
{
    // A click and an Escape can both arrive before the posted message runs. The flag keeps onClose
    // to a single call.
    if (closeRequested)
        return;
    closeRequested = true;

    // The owner deletes the panel in onClose: never from inside our own
    // mouse or key handler.
    juce::Component::SafePointer<MessagePanel> self (this);
    juce::MessageManager::callAsync ([self]
    {
        // The SafePointer is null if the panel was deleted before the message ran, and then
        // nothing is called.
        if (auto* panel = self.getComponent())
            if (panel->onClose)
                panel->onClose();
    });
}
