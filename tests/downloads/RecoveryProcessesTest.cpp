// Two starts at once after an update was killed: each settles the journal
// under its lock, so one of them does it and the other finds it done. The
// record, the manifest and every listed file agree afterwards, and nothing
// untouched is said to have changed.

#include <gtest/gtest.h>

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "support/InterruptedUpdate.h"
#include "support/SigningTool.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"
#include "support/Waits.h"

#include <atomic>
#include <cstdlib>
#include <set>

namespace
{
constexpr const char* productId = "017";
constexpr int libraryFiles = 1000;

juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

juce::String sampleText (int i)
{
    return "sample " + juce::String (i) + " of the library";
}
/** A library of many small files, zipped by Python's zipfile. */
juce::File makeLibraryArchive (const juce::File& archive)
{
    static const char* script = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as zf:
    for i in range(int(sys.argv[2])):
        zf.writestr("SamplerInstruments/Strings/sample-%04d.spc" % i, "sample %d of the library" % i)
)PY";
    EXPECT_EQ (hubtest::runProgram ({ "/usr/bin/python3", "-c", script, archive.getFullPathName(), juce::String (libraryFiles) }), 0);
    return archive;
}
} // namespace

// Child role: a Hub's start. With HUBTEST_HOLD, "a" holds its settling until
// "b" has come to the journal (waiting for its lock, or settling it beside
// "a"), and "b" starts once "a" holds. Every step the two meet leaves a
// marker; the start's notices are written to "<role>-notices".
TEST (RecoveryProcessesChild, DISABLED_Start)
{
    if (childValue ("HUBTEST_ROOT").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);

    const juce::File markers (childValue ("HUBTEST_MARKERS"));
    const auto role = childValue ("HUBTEST_ROLE");
    const bool hold = childValue ("HUBTEST_HOLD") == "1";
    const auto marker = [&markers] (const juce::String& name) { return markers.getChildFile (name); };

    std::atomic<bool> held { false };
    platform::FaultInjection::setStepHook ([&] (const juce::String& what)
    {
        if (what == "waiting for a journal's lock")
            marker (role + "-waiting").create();
        if (what != "settling a journal")
            return;
        marker (role + "-settling").create();
        if (hold && role == "a" && ! held.exchange (true))
            hubtest::waitWithoutMessageLoop ([&] { return marker ("b-waiting").exists() || marker ("b-settling").exists(); });
    });

    if (hold && role == "b")
        ASSERT_TRUE (hubtest::waitWithoutMessageLoop ([&] { return marker ("a-settling").exists(); }));
    else
        ASSERT_TRUE (hubtest::waitWithoutMessageLoop ([&] { return marker ("go").exists(); }));

    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();
    ASSERT_TRUE (marker (role + "-notices").replaceWithText (manager.takeStartupNotices().joinIntoString ("\n")));
    platform::FaultInjection::setStepHook ({});
}

TEST (RecoveryProcesses, TwoStartsAtOnceSettleAKilledUpdateOnceAndLeaveRecordManifestAndFilesAgreeing)
{
    struct Case
    {
        const char* killStep;
        const char* settledVersion;
    };
    for (const auto& c : { Case { "everything placed", "1.0.0" }, Case { "recorded", "2.0.0" } })
    for (const bool hold : { true, false })
    {
        SCOPED_TRACE (juce::String ("killed at \"") + c.killStep + "\"" + (hold ? ", the second start meeting the first" : ", free"));
        hubtest::ScopedFolderRoot root;
        const auto archive = makeLibraryArchive (root.getRoot().getChildFile ("library.zip"));
        ASSERT_TRUE (archive.existsAsFile());
        ASSERT_TRUE (hubtest::makeInterruptedUpdate (productId, archive, c.killStep));
        ASSERT_TRUE (InstallJournal::getFile (productId).existsAsFile());

        const auto markers = root.getRoot().getChildFile ("markers");
        ASSERT_TRUE (markers.createDirectory());
        std::vector<std::unique_ptr<hubtest::SpawnedProcess>> starts;
        for (const auto* role : { "a", "b" })
        {
            juce::StringPairArray values;
            values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
            values.set ("HUBTEST_MARKERS", markers.getFullPathName());
            values.set ("HUBTEST_ROLE", role);
            values.set ("HUBTEST_HOLD", hold ? "1" : "0");
            starts.push_back (std::make_unique<hubtest::SpawnedProcess> (
                hubtest::selfTestArguments ("RecoveryProcessesChild.DISABLED_Start"), values));
            ASSERT_TRUE (starts.back()->started());
        }
        ASSERT_TRUE (markers.getChildFile ("go").create());
        for (auto& start : starts)
            ASSERT_EQ (start->waitForExit (hubtest::childTimeoutMs), std::optional<int> (0));

        if (hold)
        {
            // The second start waited for the first and found the journal gone.
            EXPECT_TRUE (markers.getChildFile ("b-waiting").exists());
            EXPECT_FALSE (markers.getChildFile ("b-settling").exists());
        }

        // Settled once, one whole version recorded.
        EXPECT_FALSE (InstallJournal::getFile (productId).exists());
        EXPECT_EQ (InstalledRecord::getInstalledProducts()[productId], c.settledVersion);

        // The manifest lists every file of the library, each there with its bytes.
        ownership::PlacedManifest manifest;
        ASSERT_EQ (InstalledManifest::load (productId, manifest), InstalledManifest::Read::ok);
        ASSERT_EQ (manifest.roots.size(), 1u);
        const auto& listed = manifest.roots[0];
        EXPECT_EQ ((int) listed.files.size(), libraryFiles);
        std::set<juce::String> listedPaths;
        int missing = 0, wrong = 0;
        for (const auto& e : listed.files)
        {
            listedPaths.insert (e.path);
            const juce::File file (listed.folder.getFullPathName() + "/" + e.path);
            const auto n = e.path.fromLastOccurrenceOf ("sample-", false, false).getIntValue();
            if (! file.existsAsFile())
                ++missing;
            else if (file.loadFileAsString() != sampleText (n) || file.getSize() != e.size)
                ++wrong;
        }
        EXPECT_EQ (missing, 0);
        EXPECT_EQ (wrong, 0);

        // Nothing kept beside them under another name.
        juce::StringArray others;
        const auto strings = listed.folder.getChildFile ("SamplerInstruments/Strings");
        for (const auto& f : strings.findChildFiles (juce::File::findFiles, false, "*"))
            if (! f.getFileName().startsWithChar ('.') && listedPaths.count ("SamplerInstruments/Strings/" + f.getFileName()) == 0)
                others.add (f.getFileName());
        EXPECT_EQ (others.joinIntoString (", "), "");

        for (const auto* role : { "a", "b" })
        {
            const auto notices = markers.getChildFile (juce::String (role) + "-notices").loadFileAsString();
            EXPECT_FALSE (notices.containsIgnoreCase ("changed")) << role << ": " << notices;
        }
    }
}
