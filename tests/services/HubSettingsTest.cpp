#include "services/HubLog.h"
#include "support/TestEnvironment.h"
#include "services/HubSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using ScopedEnv = hubtest::ScopedEnvironmentVariable;
} // namespace

TEST (HubSettings, AcceptableOriginsAndTheirNormalForm)
{
    struct Case { const char* origin; const char* normal; };   // "" = refused
    const Case cases[] = {
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "http://127.1.2.3:9", "http://127.1.2.3:9" },
        { "http://localhost", "http://localhost" },
        { "http://LOCALHOST:8080/", "http://localhost:8080" },
        { "http://[::1]:9", "http://[::1]:9" },
        { "HTTP://[::1]", "http://[::1]" },
        { "https://example.com", "https://example.com" },
        { "https://Example.COM/", "https://example.com" },
        { "HTTPS://example.com:443", "https://example.com" },
        { "https://example.com:8443", "https://example.com:8443" },
        { "http://127.0.0.1:80", "http://127.0.0.1" },
        { "  https://example.com  ", "https://example.com" },
        { "http://example.com", "" },
        { "http://127.0.0.1.evil.com", "" },
        { "http://127.0.0.256", "" },
        { "http://127.0.0", "" },
        { "http://128.0.0.1", "" },
        { "http://[::2]", "" },
        { "http://localhost.evil.com", "" },
        { "http://evil.com#@127.0.0.1", "" },
        { "https://user@x", "" },
        { "https://user:secret@example.com", "" },
        { "http://user@127.0.0.1", "" },
        { "https://example.com/api", "" },
        { "https://example.com?x=1", "" },
        { "https://example.com#top", "" },
        { "https://example.com//", "" },
        { "https://example.com:0", "" },
        { "https://example.com:65536", "" },
        { "https://example.com:", "" },
        { "https://example.com:44a", "" },
        { "https://exa mple.com", "" },
        { "https://exa_mple.com", "" },
        { "https://example.com\\@evil.com", "" },
        { "https://", "" },
        { "ftp://example.com", "" },
        { "example.com", "" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (HubSettings::normaliseOrigin (c.origin), juce::String (c.normal)) << c.origin;
        EXPECT_EQ (HubSettings::isAcceptableApiOrigin (c.origin), juce::String (c.normal).isNotEmpty()) << c.origin;
    }
}

TEST (HubSettings, LoopbackHosts)
{
    struct Case { const char* host; bool loopback; };
    const Case cases[] = {
        { "localhost", true }, { "LocalHost", true }, { "127.0.0.1", true }, { "127.255.255.254", true },
        { "[::1]", true }, { "::1", true },
        { "127.0.0.1.evil.com", false }, { "localhost.", false }, { "127.0.0.01x", false }, { "1.127.0.0", false },
        { "127.0.0.1:80", false }, { "", false }, { "[::1", false }, { "0.0.0.0", false }, { "example.com", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HubSettings::isLoopbackHost (c.host), c.loopback) << c.host;
}

TEST (HubSettings, OriginsComeFromTheEnvironmentWithDefaults)
{
    {
        ScopedEnv api (HubSettings::apiOriginVariable, nullptr);
        ScopedEnv web (HubSettings::websiteOriginVariable, nullptr);
        ScopedEnv mail (HubSettings::supportEmailVariable, nullptr);
        EXPECT_EQ (HubSettings::getApiOrigin(), "https://hub.quorvelle.com");
        EXPECT_EQ (HubSettings::getApiBaseUrl(), "https://hub.quorvelle.com/api");
        EXPECT_EQ (HubSettings::getWebsiteOrigin(), "https://www.quorvelle.com");
        EXPECT_EQ (HubSettings::getSupportEmail(), "support@quorvelle.com");
    }
    {
        ScopedEnv api (HubSettings::apiOriginVariable, "http://127.0.0.1:8123/");
        ScopedEnv web (HubSettings::websiteOriginVariable, "https://demo.example.org");
        ScopedEnv mail (HubSettings::supportEmailVariable, "help@example.org");
        EXPECT_EQ (HubSettings::getApiOrigin(), "http://127.0.0.1:8123");
        EXPECT_EQ (HubSettings::getApiBaseUrl(), "http://127.0.0.1:8123/api");
        EXPECT_EQ (HubSettings::getWebsiteOrigin(), "https://demo.example.org");
        EXPECT_EQ (HubSettings::getSupportEmail(), "help@example.org");
    }
}

TEST (HubSettings, UnacceptableValuesFallBackToTheDefaultWithAWarning)
{
    ScopedEnv api (HubSettings::apiOriginVariable, "http://api.example.com");
    ScopedEnv web (HubSettings::websiteOriginVariable, "http://www.example.com");
    ScopedEnv mail (HubSettings::supportEmailVariable, "help@example.org?cc=x@y.z");

    EXPECT_EQ (HubSettings::getApiOrigin(), "https://hub.quorvelle.com");
    EXPECT_EQ (HubSettings::getApiOrigin(), "https://hub.quorvelle.com");
    EXPECT_EQ (HubSettings::getWebsiteOrigin(), "https://www.quorvelle.com");
    EXPECT_EQ (HubSettings::getSupportEmail(), "support@quorvelle.com");

    const auto log = HubLog::getInstance().getRecentText();
    const auto apiWarning = "  [hub] QUORVELLE_API_ORIGIN \"http://api.example.com\" is not acceptable; using https://hub.quorvelle.com";
    EXPECT_TRUE (log.contains (apiWarning)) << log;
    EXPECT_EQ (log.indexOf (apiWarning), log.lastIndexOf (apiWarning)) << "warned once per value";
    EXPECT_TRUE (log.contains ("[hub] QUORVELLE_WEBSITE_ORIGIN \"http://www.example.com\" is not acceptable")) << log;
    EXPECT_TRUE (log.contains ("[hub] QUORVELLE_SUPPORT_EMAIL")) << log;

    // A value with user information may hold a password: not repeated.
    ScopedEnv secret (HubSettings::apiOriginVariable, "https://admin:hunter2@api.example.com");
    EXPECT_EQ (HubSettings::getApiOrigin(), "https://hub.quorvelle.com");
    const auto after = HubLog::getInstance().getRecentText();
    EXPECT_FALSE (after.contains ("hunter2"));
    EXPECT_TRUE (after.contains ("QUORVELLE_API_ORIGIN (a value with user information) is not acceptable"));
}

TEST (HubSettings, OnlyAddressesOfTheApiOriginCountAsIt)
{
    ScopedEnv api (HubSettings::apiOriginVariable, "http://127.0.0.1:8080");
    struct Case { const char* url; bool same; };
    const Case cases[] = {
        { "http://127.0.0.1:8080/api/downloads/001", true },
        { "http://127.0.0.1:8080", true },
        { "HTTP://127.0.0.1:8080/x?y=1", true },
        { "http://127.0.0.1:8080?x", true },
        { "http://127.0.0.1:8081/api", false },
        { "http://127.0.0.1/api", false },
        { "https://127.0.0.1:8080/api", false },
        { "http://localhost:8080/api", false },
        { "http://127.0.0.1:8080.evil.com/api", false },
        { "http://127.0.0.1:8080@evil.com/api", false },
        { "http://user@127.0.0.1:8080/api", false },
        { "http://evil.com/http://127.0.0.1:8080/", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HubSettings::isApiOriginUrl (c.url), c.same) << c.url;

    ScopedEnv real (HubSettings::apiOriginVariable, nullptr);
    EXPECT_TRUE (HubSettings::isApiOriginUrl ("https://hub.quorvelle.com:443/api/products/?platform=win"));
    EXPECT_TRUE (HubSettings::isApiOriginUrl ("https://HUB.quorvelle.com/api"));
    EXPECT_FALSE (HubSettings::isApiOriginUrl ("http://hub.quorvelle.com/api"));
    EXPECT_FALSE (HubSettings::isApiOriginUrl ("https://hub.quorvelle.com.evil.com/api"));
    EXPECT_FALSE (HubSettings::isApiOriginUrl ("https://cdn.quorvelle.com/file.zip"));
}
