#include "services/VersionCheck.h"

#include "services/DetachedWorkers.h"
#include "services/JsonFiles.h"

#include "catalogue/VersionCompare.h"
#include "services/HttpClient.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"

#include <juce_events/juce_events.h>


namespace versioncheck_detail
{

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

VersionCheckResult VersionCheck::readVersionDocument (const juce::String& body, const juce::String& runningVersion)
{
    juce::var document;
    parseJsonReply (body, document);

    if (! document.isObject())
        return {};

    auto latest = versioncheck_detail::readVersionText (document.getProperty ("windows_latest_version", {}));
    auto address = versioncheck_detail::readVersionText (document.getProperty ("windows_download_url", {}));
    auto minimum = versioncheck_detail::readVersionText (document.getProperty ("windows_min_supported_version", {}));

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
