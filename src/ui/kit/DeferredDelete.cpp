#include "ui/kit/DeferredDelete.h"

void deleteAfterCurrentEvent (std::vector<std::unique_ptr<juce::Component>> components)
{
    if (components.empty())
        return;

    auto held = std::make_shared<std::vector<std::unique_ptr<juce::Component>>> (std::move (components));
    // A message that cannot be posted is destroyed at once, and with it the
    // components its function holds.
    juce::MessageManager::callAsync ([held] { held->clear(); });
}
