#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Deletes components, already detached from their parent, through a posted
    message: a widget rebuilt from one of its own entries' callbacks must not
    delete that entry while its handler still runs. Without a message loop
    (none running, or shutting down) they are deleted at once. Message thread. */
void deleteAfterCurrentEvent (std::vector<std::unique_ptr<juce::Component>> components);
