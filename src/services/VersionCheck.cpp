#include "services/VersionCheck.h"

#include "app/QuorvelleHubApplication.h"
#include "services/HttpClient.h"
#include "services/HubSettings.h"

#include <juce_events/juce_events.h>

#include <limits>
#include <system_error>
#include <thread>

namespace versioncheck_detail
{

/** The parts of a dotted version; an empty text has none, empty parts count. */
juce::StringArray splitParts (const juce::String& text)
{
    juce::StringArray parts;

    if (text.isEmpty())
        return parts;

    auto rest = text;

    for (;;)
    {
        auto dot = rest.indexOfChar ('.');

        if (dot < 0)
        {
            parts.add (rest);
            return parts;
        }

        parts.add (rest.substring (0, dot));
        rest = rest.substring (dot + 1);
    }
}

bool isSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** Reads a part as a signed 32-bit number the way strtol does, clamped. */
int readPart (const juce::String& part)
{
    auto p = part.getCharPointer();

    while (isSpace (*p))
        ++p;

    auto negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;

    while (*p >= '0' && *p <= '9')
    {
        value = juce::jmin (value * 10 + (*p - '0'), (juce::int64) std::numeric_limits<int>::max() + 1);
        ++p;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

/** Text and numbers are versions; anything else (objects, arrays, true,
    null) would otherwise turn into the framework's text for it. */
juce::String readVersionText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();

    return {};
}

void deliver (const UpdateCheckCallback& callback, const VersionCheckResult& result)
{
    juce::MessageManager::callAsync ([callback, result]
    {
        if (callback)
            callback (result.mandatory, result.latestVersion, result.downloadUrl, result.ok);
    });
}

} // namespace versioncheck_detail

int compareDottedVersions (const juce::String& a, const juce::String& b)
{
    using namespace versioncheck_detail;

    auto partsA = splitParts (a);
    auto partsB = splitParts (b);
    auto count = juce::jmax (partsA.size(), partsB.size());

    for (int i = 0; i < count; ++i)
    {
        auto x = i < partsA.size() ? readPart (partsA[i]) : 0;
        auto y = i < partsB.size() ? readPart (partsB[i]) : 0;

        if (x != y)
            return x < y ? -1 : 1;
    }

    return 0;
}

VersionCheckResult VersionCheck::readVersionDocument (const juce::String& body, const juce::String& runningVersion)
{
    using namespace versioncheck_detail;

    auto document = juce::JSON::parse (body);

    if (! document.isObject())
        return {};

    auto latest = readVersionText (document.getProperty ("windows_latest_version", {}));
    auto address = readVersionText (document.getProperty ("windows_download_url", {}));
    auto minimum = readVersionText (document.getProperty ("windows_min_supported_version", {}));

    if (latest.isEmpty() || address.isEmpty())
        return {};

    if (minimum.isEmpty())
        minimum = latest;

    VersionCheckResult result;
    result.ok = true;
    result.latestVersion = latest;
    result.downloadUrl = address;
    result.mandatory = compareDottedVersions (runningVersion, minimum) < 0;
    return result;
}

VersionCheckResult VersionCheck::fetchVersionInfoJob (const juce::String& documentUrl, const juce::String& runningVersion)
{
    HttpRequest request;
    request.url = documentUrl;
    request.connectTimeoutMs = connectTimeoutMs;

    auto response = HttpClient::perform (request);

    if (! response.connected)
        return {};

    return readVersionDocument (response.bodyAsText(), runningVersion);
}

void VersionCheck::start (UpdateCheckCallback callback)
{
    start (getDocumentUrl(), getRunningVersion(), std::move (callback));
}

void VersionCheck::start (const juce::String& documentUrl, const juce::String& runningVersion,
                          UpdateCheckCallback callback)
{
    try
    {
        std::thread ([documentUrl, runningVersion, callback]
        {
            versioncheck_detail::deliver (callback, fetchVersionInfoJob (documentUrl, runningVersion));
        }).detach();
    }
    catch (const std::system_error&)
    {
        // No worker: the requester still hears once, as of a failed check.
        versioncheck_detail::deliver (callback, {});
    }
}

juce::String VersionCheck::getDocumentUrl()
{
    return HubSettings::getApiBaseUrl() + "/version.php";
}

juce::String VersionCheck::getRunningVersion()
{
    return QuorvelleHubApplication::applicationVersion;
}
