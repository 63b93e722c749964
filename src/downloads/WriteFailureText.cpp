/*
 * Turns a failed write into a sentence for the user. The system's error code is sorted into a
 * cause by platform::WriteFailureCause::of against the root folder, and sentenceFor maps that
 * cause to fixed text. Both reason overloads end in the same lookup and give back the caller's
 * whenUnknown when no sentence comes out.
 */
#include "downloads/WriteFailureText.h"


juce::String WriteFailureText::sentenceFor (platform::WriteFailureCause::Cause cause)
{
    using Cause = platform::WriteFailureCause::Cause;
    switch (cause)
    {
        case Cause::noSpace: return "The drive is full. Free some space on it and try again.";
        case Cause::readOnly: return "The drive is read-only. Make it writable and try again.";
        case Cause::permissions: return "Check permissions.";
        case Cause::linkAtRoot: return "It is a link that does not lead to a folder. Choose the folder itself in Settings.";
        case Cause::driveMissing: return "The folder is not there. Check that the drive is connected.";
        // No sentence for an unknown cause: it falls through to the empty return, which reason
        // reads as "none" and replaces with whenUnknown.
        case Cause::unknown: break;
    }
    return {};
}

juce::String WriteFailureText::reason (int errorCode, const juce::File& root, const juce::String& whenUnknown)
{
    // The FileResult overload lands here too, with only its error code used.
    if (const auto sentence = sentenceFor (platform::WriteFailureCause::of (errorCode, root)); sentence.isNotEmpty())
        return sentence;
    return whenUnknown;
}

juce::String WriteFailureText::reason (const platform::FileResult& failed, const juce::File& root, const juce::String& whenUnknown)
{
    return reason (failed.errorCode, root, whenUnknown);
}
