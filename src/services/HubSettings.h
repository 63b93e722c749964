#pragma once

#include <juce_core/juce_core.h>

/** Settings that say where the Hub talks to, read from the environment with
    built-in defaults:

      QUORVELLE_API_ORIGIN      web API origin, e.g. "https://hub.quorvelle.com"
      QUORVELLE_WEBSITE_ORIGIN  website origin for account and support pages
      QUORVELLE_SUPPORT_EMAIL   support e-mail address

    An API origin that is not https is accepted only on loopback (127.0.0.0/8,
    localhost, [::1]); otherwise the default is used. Any thread. */
class HubSettings
{
public:
    static constexpr const char* defaultApiOrigin = "https://hub.quorvelle.com";
    static constexpr const char* defaultWebsiteOrigin = "https://www.quorvelle.com";
    static constexpr const char* defaultSupportEmail = "support@quorvelle.com";

    /** Scheme, host and port, no trailing slash. */
    static juce::String getApiOrigin();
    /** The API origin followed by "/api": every request path goes after it. */
    static juce::String getApiBaseUrl();
    static juce::String getWebsiteOrigin();
    static juce::String getSupportEmail();

    /** https anywhere, http only on a loopback host; no path, query or user. */
    static bool isAcceptableApiOrigin (const juce::String& origin);
    static bool isLoopbackHost (const juce::String& host);

    /** True when the address has the same scheme, host and port as the API
        origin (the only place the bearer token may go). */
    static bool isApiOriginUrl (const juce::String& url);
};
