#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The answer of a version check: whether the running Hub is below the
    oldest supported version, the latest version, the update's download
    address, and whether the version document could be read at all. When ok
    is false, mandatory is false and both texts are empty. */
using UpdateCheckCallback = std::function<void (bool mandatory, const juce::String& latestVersion,
                                                const juce::String& downloadUrl, bool ok)>;

struct VersionCheckResult
{
    bool mandatory = false;
    juce::String latestVersion;
    juce::String downloadUrl;
    bool ok = false;
};

/** Asks the web service which Hub version is current and which is the oldest
    still supported. Keeps no state, shows and logs nothing. The running
    version is compared with the minimum by compareDottedVersions
    (catalogue/VersionCompare.h), which drops no leading "v". */
class VersionCheck
{
public:
    static constexpr int connectTimeoutMs = 10000;

    /** Starts a check of the API's version document on a detached worker and
        returns at once. The callback is called exactly once, on the message
        thread (unless the message loop has already stopped). Any thread. */
    static void start (UpdateCheckCallback callback);

    /** The same against a given document address and running version. */
    static void start (const juce::String& documentUrl, const juce::String& runningVersion,
                       UpdateCheckCallback callback);

    /** Fetches and judges the document. Blocks: worker threads only. */
    static VersionCheckResult fetchVersionInfoJob (const juce::String& documentUrl,
                                                   const juce::String& runningVersion);

    /** Judges a reply body. Any thread. */
    static VersionCheckResult readVersionDocument (const juce::String& body,
                                                   const juce::String& runningVersion);

    /** The API base address followed by "/version.php". */
    static juce::String getDocumentUrl();

    /** The running Hub's version, "0.1.196". */
    static juce::String getRunningVersion();
};
