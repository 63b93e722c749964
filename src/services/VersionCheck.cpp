#include "services/VersionCheck.h"

#include "services/DetachedWorkers.h"
#include "services/JsonFiles.h"

#include "catalogue/VersionCompare.h"
#include "services/HttpClient.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"

#include <juce_events/juce_events.h>

#include <cmath>


namespace versioncheck_detail
{

/** Versions are text; a whole number is taken in its text form ("2"), and
    so is a finite fraction. Anything else (objects, arrays, true, null, and
    numbers the reader could not hold) counts as missing. */
juce::String readVersionText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64())
        return value.toString();

    if (value.isDouble() && std::isfinite ((double) value))
        return value.toString();

    return {};
}

/** The download address is text only: a number there is no address. */
juce::String readAddressText (const juce::var& value)
{
    return value.isString() ? value.toString() : juce::String();
}

VersionCheckResult judge (const juce::var& document, const juce::String& runningVersion)
{
    if (! document.isObject())
        return {};

    auto latest = readVersionText (document.getProperty ("windows_latest_version", {}));
    auto address = readAddressText (document.getProperty ("windows_download_url", {}));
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

void deliver (const UpdateCheckCallback& callback, const VersionCheckResult& result)
{
    juce::MessageManager::callAsync ([callback, result]
    {
        if (callback)
            callback (result.mandatory, result.latestVersion, result.downloadUrl, result.ok);
    });
}

} // namespace versioncheck_detail

VersionCheckResult VersionCheck::readVersionDocument (const juce::String& body, const juce::String& runningVersion)
{
    juce::var document;
    parseJsonReply (body, document);
    return versioncheck_detail::judge (document, runningVersion);
}

VersionCheckResult VersionCheck::fetchVersionInfoJob (const juce::String& documentUrl, const juce::String& runningVersion)
{
    HttpRequest request;
    request.url = documentUrl;
    request.connectTimeoutMs = connectTimeoutMs;

    auto response = HttpClient::perform (request);

    if (! response.connected)
        return {};

    // The reply's bytes go to the JSON reader as they came: bytes that are
    // not UTF-8 are no document.
    juce::var document;
    parseJsonReply (response.body, document);
    return versioncheck_detail::judge (document, runningVersion);
}

void VersionCheck::start (UpdateCheckCallback callback)
{
    start (getDocumentUrl(), getRunningVersion(), std::move (callback));
}

void VersionCheck::start (const juce::String& documentUrl, const juce::String& runningVersion,
                          UpdateCheckCallback callback)
{
    const bool started = DetachedWorkers::launchDetached ([documentUrl, runningVersion, callback]
    {
        versioncheck_detail::deliver (callback, fetchVersionInfoJob (documentUrl, runningVersion));
    });

    // No worker: the requester still hears once, as of a failed check.
    if (! started)
        versioncheck_detail::deliver (callback, {});
}

juce::String VersionCheck::getDocumentUrl()
{
    return HubSettings::getApiBaseUrl() + "/version.php";
}

juce::String VersionCheck::getRunningVersion()
{
    return HubVersion::version;
}
