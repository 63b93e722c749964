#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The desktop's secret store (on Linux the freedesktop Secret Service,
    through libsecret), for secrets that must not lie in files.

    Every operation first decides, without side effects, whether a service is
    there to answer: a session bus must be configured (no bus is ever
    auto-launched), the name "org.freedesktop.secrets" must be owned right now
    (a service is never auto-started), and its "default" collection must exist
    and be unlocked (a locked one would prompt, or answer lookups with
    nothing). Every call to the service is cancelled after callTimeoutMs, so a
    service that hangs or waits on a password prompt cannot block the caller.

    Items are found by key (any text, e.g. the path of the file they belong
    to); store replaces an item of the same key. Secrets are never logged.
    Message thread only (the calls block for at most a few seconds). */
class SecretStore
{
public:
    static constexpr int callTimeoutMs = 4000;

    static bool isAvailable();

    /** True when the secret was stored in the default collection. */
    static bool store (const juce::String& key, const juce::String& label, const juce::String& secret);

    /** True when an item of that key was found; its secret goes to result. */
    static bool lookup (const juce::String& key, juce::String& result);

    /** Removes every item of that key. True when the service answered
        (whether or not there was an item). */
    static bool clear (const juce::String& key);

    /** True when the environment names a session bus at all (checked before
        anything that could launch one). */
    static bool sessionBusConfigured();
};

} // namespace platform
