#pragma once

#include "update/SelfUpdateContext.h"

#include <atomic>
#include <functional>

/** The two jobs of the self-update, run on the update page's worker thread:
    download the update archive, then unpack and check it, write the update
    script and start it. They touch no component; the page turns their
    outcomes into messages. Any one thread at a time per call. */
class SelfUpdate
{
public:
    static constexpr const char* archiveName = "QuorvelleHub-update.zip";
    static constexpr const char* unpackedFolderName = "QuorvelleHub-update-unpacked";

    static constexpr const char* cannotReachText = "Couldn't reach the update server.";
    static constexpr const char* cannotWriteText = "Couldn't write the download to disk.";
    static constexpr const char* incompleteText = "The download was incomplete. Please try again.";
    static constexpr const char* notVerifiedText = "The downloaded update couldn't be verified as an official\n"
                                                   "Quorvelle Hub build, so it was not installed.";

    //==========================================================================
    struct DownloadOutcome
    {
        enum class Result { downloaded, failed, cancelled };
        Result result = Result::failed;
        juce::String failureText;
    };

    /** (fraction 0..1 or 0 when the size is unknown, bytes so far, total or -1) */
    using Progress = std::function<void (double, juce::int64, juce::int64)>;

    /** Downloads the address into the target file (replacing it). Accepted
        only with status 200, no stream error, every write checked and the
        announced length reached. A cancelled download keeps what it wrote. */
    static DownloadOutcome download (const juce::String& url, const juce::File& target,
                                     const std::atomic<bool>& cancel, const Progress& progress);

    //==========================================================================
    struct InstallOutcome
    {
        enum class Result
        {
            scriptStarted,  // the script waits for the Hub to quit
            manualInstall,  // the user can copy the build by hand
            rejected,       // the build failed verification: failureText, archive deleted
            cancelled       // the page went away before anything was started
        };
        Result result = Result::manualInstall;
        juce::String failureText;
        juce::String reason;   // why, for the tests and the developer
    };

    static InstallOutcome install (const SelfUpdateContext& context, const juce::File& archive,
                                   const std::atomic<bool>& cancel);

    //==========================================================================
    /** The address as the hub log may show it: scheme, host, port and path,
        without user info, query or fragment (which may carry credentials). */
    static juce::String addressForLog (const juce::String& url);

    /** The first file of the given name in the folder or below, shallowest
        first, then in name order. */
    static juce::File findProgramFile (const juce::File& folder, const juce::String& fileName);

    /** True when every file that would be copied from the new program folder
        verifies with the key: every regular file but the signatures, which
        are accepted only beside the program file they sign; a link or special
        file fails the check. The reason otherwise. */
    static bool verifyProgramFolder (const juce::File& folder, const platform::CodeSignature::PublicKey& key,
                                     juce::String& reason);
};
