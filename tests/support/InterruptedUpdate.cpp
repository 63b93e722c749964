/*
 * Sets up the disk state a start finds after an update was cut short, and can hold a start's
 * recovery at one step. makeInterruptedUpdate installs 1.0.0 in this process. It then spawns the
 * child test below with the product, archive, folder root and kill step in environment variables.
 * The child installs 2.0.0 and SIGKILLs itself from the fault-injection step hook.
 * changePlacedAndSetAside then alters files that update left behind. HeldStep's hook blocks the
 * first eligible step on one named thread, sharing a State with the object through a shared_ptr.
 */
#include "support/InterruptedUpdate.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallPipeline.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <unistd.h>

namespace
{
// The gtest name of the child test; its DISABLED_ prefix keeps gtest from running it in an
// ordinary run.
constexpr const char* childName = "InterruptedUpdateChild.DISABLED_UpdateUntilKilled";

// An unset variable gives an empty string, which the child test reads as not being a child.
juce::String childValue (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

// Builds an InstallJob and runs it through the install pipeline on the given manager, returning
// the pipeline's outcome unchanged.
InstallOutcome install (DownloadManager& manager, const juce::String& productId, const juce::String& version,
                        const juce::File& archive)
{
    // Round the install turns: the start's own work must be done first.
    manager.waitForStartupRecovery();
    InstallJob job;
    job.productId = productId;
    job.version = version;
    job.archiveFile = archive;
    return InstallPipeline::installArchive (manager, job);
}
} // namespace

// Child role: installs the archive as 2.0.0 and dies at the named step.
TEST (InterruptedUpdateChild, DISABLED_UpdateUntilKilled)
{
    // Without the archive variable this is a direct run rather than a spawned child, so it skips
    // instead of failing.
    if (childValue ("HUBTEST_UPDATE_ARCHIVE").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_UPDATE_ROOT").toRawUTF8(), 1);

    // The kill happens inside the hook, so nothing after the matching step runs; the parent
    // expects the resulting 128 + SIGKILL exit code.
    const auto killStep = childValue ("HUBTEST_UPDATE_KILL_AT");
    platform::FaultInjection::setStepHook ([killStep] (const juce::String& what)
    {
        if (what == killStep)
            ::kill (::getpid(), SIGKILL);
    });

    DownloadManager manager (DownloadManager::TokenSource {});
    const auto outcome = install (manager, childValue ("HUBTEST_UPDATE_PRODUCT"), "2.0.0",
                                  juce::File (childValue ("HUBTEST_UPDATE_ARCHIVE")));
    // Reached only when no step matched killStep: the install finished or failed without it, and
    // the outcome says which.
    ADD_FAILURE() << "the update ended without the step \"" << killStep << "\" ("
                  << (outcome.installed ? juce::String ("installed") : outcome.error) << ")";
}

namespace hubtest
{

// The failure is recorded here, so callers only need the returned bool.
bool installVersion (const juce::String& productId, const juce::String& version, const juce::File& archive)
{
    DownloadManager manager (DownloadManager::TokenSource {});
    const auto outcome = install (manager, productId, version, archive);
    if (! outcome.installed)
        ADD_FAILURE() << productId << " " << version << " did not install: " << outcome.error;
    return outcome.installed;
}

bool makeInterruptedUpdate (const juce::String& productId, const juce::File& archive, const juce::String& killStep)
{
    // The 1.0.0 install runs first in this process so the child's 2.0.0 install is an update of
    // it.
    if (! installVersion (productId, "1.0.0", archive))
        return false;

    juce::StringPairArray values;
    // The child gets this process's folder root, so its update lands on the 1.0.0 install made
    // here.
    values.set ("HUBTEST_UPDATE_ROOT", platform::KnownFolders::getOverrideRoot().getFullPathName());
    values.set ("HUBTEST_UPDATE_PRODUCT", productId);
    values.set ("HUBTEST_UPDATE_ARCHIVE", archive.getFullPathName());
    values.set ("HUBTEST_UPDATE_KILL_AT", killStep);
    SpawnedProcess child (selfTestArguments (childName), values);
    const auto exitCode = child.waitForExit (childTimeoutMs);
    // A timeout (no value, printed as -1) or any ordinary exit means the kill step was never
    // reached.
    if (exitCode != 128 + SIGKILL)
    {
        ADD_FAILURE() << "the update was not killed at \"" << killStep << "\" (exit " << exitCode.value_or (-1) << ")";
        return false;
    }
    return true;
}

// Walks files recursively without following symlinks, keeping the first set-aside file and the
// first visible .spc file in findChildFiles' order.
juce::Array<juce::File> changePlacedAndSetAside (const juce::File& folder)
{
    juce::File placed, aside;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto name = file.getFileName();
        if (name.startsWith (".quorvelle-old-"))
            aside = aside == juce::File() ? file : aside;
        else if (! name.startsWithChar ('.') && name.endsWithIgnoreCase (".spc"))
            placed = placed == juce::File() ? file : placed;
    }
    // Both are needed: the next start keeps whichever one its settling would overwrite.
    if (placed == juce::File() || aside == juce::File())
    {
        ADD_FAILURE() << "no placed container or no set-aside file below " << folder.getFullPathName();
        return {};
    }
    // Both get the same new text, so each now differs from what the update wrote.
    for (const auto& file : { placed, aside })
        if (! file.replaceWithText ("the user's own bytes, not the ones Quorvelle Hub placed"))
        {
            ADD_FAILURE() << "could not rewrite " << file.getFullPathName();
            return {};
        }
    return { placed, aside };
}

//==============================================================================
HeldStep::HeldStep (const juce::String& threadName)
{
    // The hook captures the shared State rather than this, so a thread still inside onStep keeps
    // it alive; setting it replaces any earlier hook.
    state->threadName = threadName;
    platform::FaultInjection::setStepHook ([shared = state] (const juce::String& what) { shared->onStep (what); });
}

// Releases before clearing the hook so a blocked thread wakes; released stays true, so any later
// step passes straight through.
HeldStep::~HeldStep()
{
    release();
    platform::FaultInjection::setStepHook ({});
}

void HeldStep::State::onStep (const juce::String& what)
{
    // A failed name lookup, or any thread but the named one, passes through unheld.
    char name[32] = {};
    if (::pthread_getname_np (::pthread_self(), name, sizeof (name)) != 0 || juce::String (name) != threadName)
        return;

    // These steps run while the record's lock is held; holding one would stall anything reading
    // the record.
    if (what == "recording" || what == "recorded" || what.startsWith ("save:"))
        return;

    std::unique_lock<std::mutex> hold (lock);
    // Only the first eligible step is ever held, and none once released.
    if (holding || released)
        return;
    holding = true;
    heldStep = what;
    // Waits with the mutex unlocked until release(); holding stays true afterwards, which is why
    // isHolding also checks released.
    changed.wait (hold, [this] { return released; });
}

bool HeldStep::isHolding() const
{
    const std::lock_guard<std::mutex> hold (state->lock);
    return state->holding && ! state->released;
}

juce::String HeldStep::getHeldStep() const
{
    const std::lock_guard<std::mutex> hold (state->lock);
    return state->heldStep;
}

// The flag is set under the lock and the notify follows it, so the waiter sees released on waking;
// a second call changes nothing.
void HeldStep::release()
{
    {
        const std::lock_guard<std::mutex> hold (state->lock);
        state->released = true;
    }
    state->changed.notify_all();
}

} // namespace hubtest
