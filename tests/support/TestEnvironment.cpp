#include "support/TestEnvironment.h"

#include "platform/KnownFolders.h"

#include <juce_events/juce_events.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
    // Under the build folder: on disk, and cleaned with the build. mkdir(2)
    // fails on an existing name, so parallel test programs never share one.
    auto base = juce::File (HUB_BINARY_DIR).getChildFile ("test-roots");
    base.createDirectory();
    const auto stem = prefix + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String ((int) ::getpid());
    for (int n = 0;; ++n)
    {
        auto folder = base.getChildFile (n == 0 ? stem : stem + "-" + juce::String (n));
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0755) == 0)
            return folder;
        if (errno != EEXIST)
            return folder;
    }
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

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        mm->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::File sourceDir() { return juce::File (HUB_SOURCE_DIR); }
juce::File binaryDir() { return juce::File (HUB_BINARY_DIR); }

} // namespace hubtest
