#pragma once

#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace hubtest
{

/** Installs a small program as the launcher's address opener
    (QUORVELLE_URL_OPENER) that records each call's arguments byte for byte,
    so a test sees exactly what a click handed over. Restores the previous
    opener when destroyed. */
class RecordingUrlOpener
{
public:
    explicit RecordingUrlOpener (const juce::File& folder);

    /** One entry per finished call, each the call's argument list. */
    juce::Array<juce::StringArray> getCalls() const;

    /** Runs the message loop until at least count calls finished: the Hub
        calls the opener from the message thread. */
    bool waitForCalls (int count) const;

private:
    juce::File records;
    std::unique_ptr<ScopedEnvironmentVariable> opener;
};

} // namespace hubtest
