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

    /** Waits (sleeping) until at least count calls finished. */
    bool waitForCalls (int count, int timeoutMs = 10000) const;

private:
    juce::File records;
    std::unique_ptr<ScopedEnvironmentVariable> opener;
};

} // namespace hubtest
