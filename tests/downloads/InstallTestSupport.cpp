/*
 * Helpers for install tests: a fake install context whose plug-in and program folders sit below
 * the override root, a scoped reset of injected faults, an install call that waits for start-up
 * recovery and background cleaning, a scratch folder on another file system, zip fixtures built by
 * one Python run, folder snapshots and their differences, and a child test run that can be killed
 * mid-way. The killable run hands the child marker file paths through its values, lets it start by
 * creating a "go" file, and afterwards reads the step count and duration the child wrote.
 */
#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/DropCleaner.h"
#include "downloads/InstallPipeline.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#if HUB_HAVE_WEBSERVICE
 #include "WebServiceFixture.h"
#endif

namespace installtest
{

FakeInstallContext::FakeInstallContext()
{
    // The default folders sit below "Install" in the override root; a test can move them with
    // installBelow at any time.
    installBelow (platform::KnownFolders::getOverrideRoot().getChildFile ("Install"));
}

void FakeInstallContext::installBelow (const juce::File& folder)
{
    vst3Folder = folder.getChildFile ("VST3");
    applicationsFolder = folder.getChildFile ("Programs");
}

juce::File FakeInstallContext::getLibraryFolder()
{
    // The library setting counts only when it is set and still exists, so a setting pointing at a
    // deleted folder falls back to the default below Music.
    if (librarySetting != juce::File() && librarySetting.exists())
        return librarySetting;
    return defaultLibraryFolder();
}

juce::File FakeInstallContext::defaultLibraryFolder()
{
    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
}

// Resetting on both construction and destruction keeps faults armed by one test out of the next
// test and out of this test's own setup.
ScopedFaultReset::ScopedFaultReset() { platform::FaultInjection::reset(); }
ScopedFaultReset::~ScopedFaultReset() { platform::FaultInjection::reset(); }

InstallOutcome installArchive (InstallContext& context, const juce::String& productId, const juce::String& version,
                               const juce::File& archive)
{
    InstallJob job;
    job.productId = productId;
    job.version = version;
    job.archiveFile = archive;
    // A task installs in its turn, after the start's work; this call goes
    // round the turns, so it waits for that work itself.
    if (auto* manager = dynamic_cast<DownloadManager*> (&context))
        manager->waitForStartupRecovery();
    const auto outcome = InstallPipeline::installArchive (context, job);
    // What the old version left is deleted on a thread of its own: checks
    // look at the state once that is done.
    DropCleaner::waitForAll();
    return outcome;
}

OtherFileSystemFolder::OtherFileSystemFolder()
{
    const juce::File shm ("/dev/shm");
    const auto root = platform::KnownFolders::getOverrideRoot();
    // With no /dev/shm, or /dev/shm on the same file system as the root, folder stays an empty
    // File, which callers can test for.
    if (! shm.isDirectory() || platform::FileOps::onSameFileSystem (shm, root))
        return;

    // A random hex suffix keeps concurrent runs apart; if the directory cannot be created, folder
    // stays empty.
    const auto candidate = shm.getChildFile ("quorvelle-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (candidate.createDirectory().wasOk())
        folder = candidate;
}

OtherFileSystemFolder::~OtherFileSystemFolder()
{
    // Only a folder this object created is deleted.
    if (folder != juce::File())
        folder.deleteRecursively();
}

juce::File fixtureArchive (const juce::String& name)
{
#if HUB_HAVE_WEBSERVICE
    return juce::File (juce::String (webservice::fixtureArchive (name.toStdString())));
#else
    // Without the fixture the test is marked failed but goes on with an empty File.
    ADD_FAILURE() << "the web-service fixture is not built";
    return {};
#endif
}

namespace
{
// Entries made on Windows carry only the folder flag 0x10; the others carry a Unix file type and
// mode in the upper 16 bits of external_attr. The fixed timestamp keeps entries independent of the
// clock.
const char* const zipScript = R"PY(
import json, stat, sys, zipfile
for out, entries in json.loads(sys.argv[1]).items():
  with zipfile.ZipFile(out, "w") as zf:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        if e["windows"]:
            info.create_system = 0
            if e["folder"]:
                info.external_attr = 0x10
        else:
            info.create_system = 3
            kind = stat.S_IFLNK | 0o777 if e["symlink"] else (stat.S_IFDIR | 0o755 if e["folder"] else stat.S_IFREG | 0o644)
            info.external_attr = (kind << 16) | (0x10 if e["folder"] else 0)
        zf.writestr(info, e["text"].encode("utf-8"))
)PY";
} // namespace

juce::Array<juce::File> makeZips (const juce::File& folder, const std::vector<std::pair<juce::String, std::vector<ZipEntry>>>& archives)
{
    // One Python run for many archives: starting it is slow.
    auto* all = new juce::DynamicObject();
    juce::Array<juce::File> files;
    folder.createDirectory();

    for (const auto& [fileName, entries] : archives)
    {
        juce::Array<juce::var> list;
        for (const auto& e : entries)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("name", e.name);
            object->setProperty ("text", e.text);
            object->setProperty ("folder", e.folder);
            object->setProperty ("symlink", e.symlink);
            object->setProperty ("windows", e.madeOnWindows);
            list.add (juce::var (object));
        }
        const auto out = folder.getChildFile (fileName);
        // Archives are keyed by full path, so two archives with the same fileName collapse into
        // the last one's entries while files still lists that path twice.
        all->setProperty (out.getFullPathName(), juce::var (list));
        files.add (out);
    }

    juce::ChildProcess python;
    // The whole JSON goes as one argument; readAllProcessOutput waits for the output to end before
    // the exit code is read.
    const bool started = python.start (juce::StringArray { "python3", "-c", zipScript,
                                                           juce::JSON::toString (juce::var (all), true) });
    EXPECT_TRUE (started);
    const auto output = python.readAllProcessOutput();
    EXPECT_EQ (python.getExitCode(), 0u) << output;
    for (const auto& file : files)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName() << output;
    return files;
}

juce::File makeZip (const juce::File& folder, const juce::String& fileName, const std::vector<ZipEntry>& entries)
{
    return makeZips (folder, { { fileName, entries } }).getFirst();
}

std::map<juce::String, juce::String> snapshot (const juce::File& root)
{
    // The platform's listing: the framework's skips names made only of dots.
    std::map<juce::String, juce::String> result;
    std::vector<platform::FileOps::TreeEntry> entries;
    platform::FileOps::listTree (root, entries);
    for (const auto& entry : entries)
    {
        const juce::File file (root.getFullPathName() + "/" + entry.relativePath);
        // Folders map to "/" and other entries to their size, so a content change that keeps the
        // size is not seen by changedPaths.
        result[entry.relativePath] = entry.kind == platform::FileOps::TreeEntry::Kind::folder
                                         ? juce::String ("/") : juce::String (file.getSize());
    }
    return result;
}

juce::StringArray changedPaths (const std::map<juce::String, juce::String>& before,
                                const std::map<juce::String, juce::String>& after)
{
    juce::StringArray changed;
    const auto ignored = [] (const juce::String& path)
    {
        // The hub log is written by the process whenever it likes.
        return path.contains ("hub.log") || path.contains ("hub-previous.log");
    };

    // A path counts as changed if it is new or its value differs, e.g. "a.txt" going from "5" to
    // "7".
    for (const auto& [path, value] : after)
        if (! ignored (path) && (before.count (path) == 0 || before.at (path) != value))
            changed.add (path);
    // Paths present before but not after are reported with a "(gone) " prefix; hub log paths are
    // skipped in both passes.
    for (const auto& [path, value] : before)
        if (! ignored (path) && after.count (path) == 0)
            changed.add ("(gone) " + path);

    return changed;
}

juce::StringArray strings (std::initializer_list<juce::String> texts)
{
    juce::StringArray result;
    for (const auto& t : texts)
        result.add (t);
    return result;
}

juce::File writeFile (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

KillableChildRun runKillableChild (const char* testName, juce::StringPairArray values, const juce::File& markersFolder,
                                   int runNumber, int killAt, int killAfterUs)
{
    markersFolder.createDirectory();
    const auto started = markersFolder.getChildFile ("started-" + juce::String (runNumber));
    const auto countFile = markersFolder.getChildFile ("steps-" + juce::String (runNumber));
    const auto go = markersFolder.getChildFile ("go-" + juce::String (runNumber));
    // With a negative delay the go marker exists before the child starts, so the child is never
    // held back and killAt alone decides where it stops.
    if (killAfterUs < 0)
        go.create();
    values.set ("HUBTEST_KILL_AT", juce::String (killAt));
    values.set ("HUBTEST_STARTED", started.getFullPathName());
    values.set ("HUBTEST_STEPS", countFile.getFullPathName());
    values.set ("HUBTEST_GO", go.getFullPathName());

    KillableChildRun run;
    {
        // The inner block destroys the child before its steps file is read.
        hubtest::SpawnedProcess child (hubtest::selfTestArguments (testName), values);
        EXPECT_TRUE (child.started());
        if (killAfterUs >= 0)
        {
            EXPECT_TRUE (hubtest::waitUntil ([&] { return started.exists(); }, hubtest::childTimeoutMs));
            go.create();
            std::this_thread::sleep_for (std::chrono::microseconds (killAfterUs));
            // Records whether the child was still running at the kill moment; exitCode is set to
            // the killed value either way.
            run.killedBeforeEnd = ! child.waitForExit (0).has_value();
            child.killAndReap (SIGKILL);
            run.exitCode = 128 + SIGKILL;
        }
        else
        {
            run.exitCode = child.waitForExit (hubtest::childTimeoutMs).value_or (-1);
            // Without a timed kill, the run counts as killed only when the exit code equals 128 +
            // SIGKILL; a timeout gives -1.
            run.killedBeforeEnd = run.exitCode == 128 + SIGKILL;
        }
    }
    // The steps file holds "steps duration" separated by a space; a missing or short file yields
    // empty tokens, which read as 0.
    const auto counts = juce::StringArray::fromTokens (countFile.loadFileAsString(), " ", {});
    run.steps = counts[0].getIntValue();
    run.durationUs = counts[1].getIntValue();
    return run;
}

} // namespace installtest
