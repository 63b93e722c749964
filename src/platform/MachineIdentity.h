#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** A text that names this machine and user: the same on every start, different
    on another machine (or for another user), never empty. Used to key data
    that must not restore when carried elsewhere. Any thread. */
class MachineIdentity
{
public:
    static juce::String getMachineKey();
};

} // namespace platform
