#pragma once

#include "services/HubLog.h"

#include <juce_core/juce_core.h>

namespace hubtest
{

/** The hub log's lines written after this was made: it writes a line of its
    own and reads from there. Offsets into the log's recent text do not hold:
    the log keeps only its latest lines in memory. */
class LogSince
{
public:
    LogSince() : mark ("mark " + juce::Uuid().toString()) { HubLog::getInstance().write ("test", mark); }

    juce::String text() const
    {
        const auto recent = HubLog::getInstance().getRecentText();
        const auto at = recent.lastIndexOf (mark);
        return at < 0 ? recent : recent.substring (at + mark.length());
    }

private:
    juce::String mark;
};

} // namespace hubtest
