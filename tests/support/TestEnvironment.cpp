#include "support/TestEnvironment.h"

#include "platform/KnownFolders.h"
#include "platform/Launcher.h"
#include "services/HubLog.h"

#include <juce_events/juce_events.h>
#include <cstdlib>
#include <filesystem>

namespace hubtest
{
namespace
{
juce::File& processRoot()
{
    static juce::File root;
    return root;
}

void setRootVariable (const juce::String& value)
{
    if (value.isEmpty())
        ::unsetenv (platform::KnownFolders::rootOverrideVariable);
    else
        ::setenv (platform::KnownFolders::rootOverrideVariable, value.toRawUTF8(), 1);
}

juce::File makeFreshFolder (const juce::String& prefix)
{
    // Under the build folder: on disk, and cleaned with the build.
    auto base = juce::File (HUB_BINARY_DIR).getChildFile ("test-roots");
    base.createDirectory();
    // Unique across the test processes ctest runs at once: a name from the
    // clock alone is shared by processes started in the same millisecond.
    auto folder = base.getChildFile (prefix + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::Uuid().toDashedString());
    folder.createDirectory();
    return folder;
}

/** Removes the folder with whatever it holds: sockets and pipes too, which
    juce::File::deleteRecursively leaves behind. Links are not followed. */
void removeTree (const juce::File& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
}
} // namespace

void TestEnvironment::initialiseProcess()
{
    processRoot() = makeFreshFolder ("run-");
    setRootVariable (processRoot().getFullPathName());

    // No test may reach the developer's real keyring. Only the secret-store
    // children, which run inside their own private bus session, keep theirs.
    const auto* mode = std::getenv ("HUB_SECRET_SERVICE_MODE");
    const juce::String secretMode (mode != nullptr ? mode : "");
    if (secretMode != "keyring" && secretMode != "silent")
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

    // As the application does at start: what the system's opener says goes
    // to the hub log.
    platform::Launcher::setLogWriter ([] (const juce::String& line) { HubLog::getInstance().write ("open", line); });
}

void TestEnvironment::shutdownProcess()
{
    if (std::getenv ("HUB_KEEP_TEST_ROOTS") == nullptr)
        removeTree (processRoot());
}

juce::File TestEnvironment::getRoot() { return processRoot(); }

ScopedFolderRoot::ScopedFolderRoot()
    : root (makeFreshFolder ("case-")),
      previous (platform::KnownFolders::getOverrideRoot().getFullPathName())
{
    setRootVariable (root.getFullPathName());
}

ScopedFolderRoot::~ScopedFolderRoot()
{
    setRootVariable (previous);
    if (std::getenv ("HUB_KEEP_TEST_ROOTS") == nullptr)
        removeTree (root);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const char* value)
    : name (variableName)
{
    if (const auto* old = std::getenv (name))
    {
        previous = juce::String::fromUTF8 (old);
        hadValue = true;
    }
    if (value != nullptr)
        ::setenv (name, value, 1);
    else
        ::unsetenv (name);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
    : ScopedEnvironmentVariable (variableName, value.toRawUTF8())
{
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (hadValue)
        ::setenv (name, previous.toRawUTF8(), 1);
    else
        ::unsetenv (name);
}

juce::File sourceDir() { return juce::File (HUB_SOURCE_DIR); }
juce::File binaryDir() { return juce::File (HUB_BINARY_DIR); }

juce::File webHelperProgram()
{
#ifdef HUB_WEBHELPER_PATH
    return juce::File (HUB_WEBHELPER_PATH);
#else
    return {};
#endif
}

juce::File hubProgram() { return juce::File (HUB_PROGRAM_PATH); }

#ifdef HUB_NEXT_RELEASE_PROGRAM_PATH
juce::File nextReleaseProgram() { return juce::File (HUB_NEXT_RELEASE_PROGRAM_PATH); }
juce::String nextReleaseVersion() { return HUB_NEXT_RELEASE_VERSION; }
#else
juce::File nextReleaseProgram() { return {}; }
juce::String nextReleaseVersion() { return {}; }
#endif

} // namespace hubtest
