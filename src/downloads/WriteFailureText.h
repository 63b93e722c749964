#pragma once

#include "platform/FileOps.h"
#include "platform/WriteFailureCause.h"

#include <juce_core/juce_core.h>

/** The sentence that tells the user why files could not be written into an
    install folder, by the true cause (platform::WriteFailureCause). Any
    thread. */
class WriteFailureText
{
public:
    /** The sentence for the failure of a write below root; whenUnknown
        where the cause is none of those told apart. */
    static juce::String reason (const platform::FileResult& failed, const juce::File& root, const juce::String& whenUnknown);

    /** The same from the system's reason alone (0: unknown). */
    static juce::String reason (int errorCode, const juce::File& root, const juce::String& whenUnknown);

    static juce::String sentenceFor (platform::WriteFailureCause::Cause cause);
};
