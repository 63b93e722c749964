/*
 * Builds the self-update context for this process: the running program file, process id, private
 * temp folder and publisher key, plus function objects that start the script through /bin/sh, ask
 * the application to quit, and reveal files or open addresses through the platform launcher.
 * quitDelayMs is the one field it leaves at its default.
 */
#include "update/SelfUpdateContext.h"

#include "platform/KnownFolders.h"
#include "platform/Launcher.h"
#include "platform/SystemInfo.h"

#include <juce_events/juce_events.h>

SelfUpdateContext SelfUpdateContext::forRunningHub()
{
    SelfUpdateContext context;
    context.executable = platform::KnownFolders::getExecutableFile();
    context.processId = platform::SystemInfo::getProcessId();
    context.tempFolder = platform::KnownFolders::getPrivateTempFolder();
    context.publisherKey = platform::CodeSignature::getPublisherKey();

    context.startScript = [] (const juce::File& script, const juce::StringArray& arguments)
    {
        // A shell reading our own fixed script file; the paths are its arguments.
        auto startArguments = arguments;
        // The script path goes first so that /bin/sh runs it with the caller's arguments as its
        // positional parameters; arguments {a, b} become {script, a, b}.
        startArguments.insert (0, script.getFullPathName());
        return platform::Launcher::startProgram (juce::File ("/bin/sh"), startArguments);
    };

    context.requestQuit = []
    {
        // When no application object exists, the quit request is dropped without effect.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };

    context.revealFile = [] (const juce::File& file, platform::Launcher::FailureCallback onFailure)
    {
        return platform::Launcher::revealFile (file, std::move (onFailure));
    };
    context.openUrl = [] (const juce::String& url, platform::Launcher::FailureCallback onFailure)
    {
        return platform::Launcher::openUrl (url, platform::Launcher::UrlSource::outsideData, false, std::move (onFailure));
    };
    return context;
}
