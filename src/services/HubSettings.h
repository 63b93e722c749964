#pragma once

#include <juce_core/juce_core.h>

/** Settings that say where the Hub talks to, read from the environment with
    built-in defaults:

      QUORVELLE_API_ORIGIN      web API origin, e.g. "https://hub.quorvelle.com"
      QUORVELLE_WEBSITE_ORIGIN  website origin for account and support pages
      QUORVELLE_SUPPORT_EMAIL   support e-mail address

    An origin must be https, or http on a loopback host (127.0.0.0/8,
    localhost, [::1]); it has no user, path (a lone "/" is dropped), query or
    fragment. An unacceptable value is replaced by the default and a warning
    goes to the hub log under "hub" (once per value). Read afresh on every
    call. Any thread. */
class HubSettings
{
public:
    static constexpr const char* defaultApiOrigin = "https://hub.quorvelle.com";
    static constexpr const char* defaultWebsiteOrigin = "https://www.quorvelle.com";
    static constexpr const char* defaultSupportEmail = "support@quorvelle.com";

    static constexpr const char* apiOriginVariable = "QUORVELLE_API_ORIGIN";
    static constexpr const char* websiteOriginVariable = "QUORVELLE_WEBSITE_ORIGIN";
    static constexpr const char* supportEmailVariable = "QUORVELLE_SUPPORT_EMAIL";
    static constexpr const char* webHelperVariable = "QUORVELLE_WEBHELPER";

    /** Scheme, host and port, no trailing slash. */
    static juce::String getApiOrigin();
    /** The API origin followed by "/api": every request path goes after it. */
    static juce::String getApiBaseUrl();
    static juce::String getWebsiteOrigin();
    static juce::String getSupportEmail();
    /** The web-view helper program: QUORVELLE_WEBHELPER when it is an
        absolute path, else "quorvelle-webhelper" beside the Hub's executable. */
    static juce::File getWebHelperProgram();

    /** https anywhere, http only on a loopback host; no path, query or user. */
    static bool isAcceptableApiOrigin (const juce::String& origin);
    /** "localhost", a dotted-quad 127.x.y.z, or ::1 (bracketed or not). */
    static bool isLoopbackHost (const juce::String& host);

    /** The origin in its normal form: lower-case scheme and host, the port
        only when it is not the scheme's default, no trailing slash. Empty
        when the text is no acceptable origin. */
    static juce::String normaliseOrigin (const juce::String& origin);

    /** True when the address has the same scheme, host and port as the API
        origin (the only place the bearer token may go). */
    static bool isApiOriginUrl (const juce::String& url);
};
