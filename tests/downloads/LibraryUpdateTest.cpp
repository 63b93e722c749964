// Full sound-library updates of 1,000 and 4,000 files: after the update
// stand exactly the new version and the user's own files (presets, a kit
// with its own container, a folder of the same disk bind-mounted inside the
// library); what the old version placed and the new one no longer carries is
// gone; the journal is saved twice whatever the size. The uninstall then
// removes the library file by file and says what it left where.

#include "InstallStateSupport.h"
#include "InstallTestSupport.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstalledManifest.h"
#include "platform/FaultInjection.h"
#include "platform/HomePath.h"
#include "platform/MountPoints.h"
#include "support/BindMount.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
/** A library archive of count small containers in banks of 100; the
    variant changes every file's bytes; dropOne leaves "Bank 0/Sample 0.spc"
    out and adds "Bank 0/Sample New.spc". Made by Python's zipfile. */
juce::File makeLibraryArchive (const juce::File& out, int count, const juce::String& variant, bool dropOne)
{
    const char* const script = R"PY(
import sys, zipfile
out, count, variant, drop = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
with zipfile.ZipFile(out, "w") as zf:
    for i in range(count):
        if drop and i == 0:
            continue
        name = "Tallowmere Library/SamplerInstruments/Bank %d/Sample %d.spc" % (i // 100, i)
        info = zipfile.ZipInfo(name, date_time=(2024, 3, 5, 14, 30, 0))
        zf.writestr(info, ("%s sample %d " % (variant, i)).encode() * 8)
    if drop:
        zf.writestr(zipfile.ZipInfo("Tallowmere Library/SamplerInstruments/Bank 0/Sample New.spc",
                                    date_time=(2024, 3, 5, 14, 30, 0)), b"new in this version")
    zf.writestr(zipfile.ZipInfo("Tallowmere Library/SamplerInstruments/Library.json", date_time=(2024, 3, 5, 14, 30, 0)),
                ('{"version": "%s"}' % variant).encode())
)PY";
    out.getParentDirectory().createDirectory();
    juce::ChildProcess python;
    EXPECT_TRUE (python.start (juce::StringArray { "python3", "-c", script, out.getFullPathName(), juce::String (count), variant,
                                                   dropOne ? "1" : "0" }));
    const auto output = python.readAllProcessOutput();
    EXPECT_EQ (python.getExitCode(), 0u) << output;
    return out;
}

int filesBelow (const juce::File& folder)
{
    std::vector<platform::FileOps::TreeEntry> entries;
    platform::FileOps::listTree (folder, entries);
    int n = 0;
    for (const auto& e : entries)
        n += e.kind == platform::FileOps::TreeEntry::Kind::file ? 1 : 0;
    return n;
}
} // namespace

class LibraryUpdateTest : public ::testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P (Sizes, LibraryUpdateTest, ::testing::Values (1000, 4000),
                          [] (const auto& info) { return std::to_string (info.param) + "Files"; });

TEST_P (LibraryUpdateTest, AFullUpdateLeavesTheNewVersionAndTheUsersFilesAndTheUninstallSaysWhatItLeft)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;
    const int count = GetParam();
    const auto archives = root.getRoot().getChildFile ("archives");
    const auto older = makeLibraryArchive (archives.getChildFile ("older.zip"), count, "older", false);
    const auto newer = makeLibraryArchive (archives.getChildFile ("newer.zip"), count, "newer", true);

    ASSERT_TRUE (installtest::installArchive (context, "006", "1.0", older).installed);
    const auto instruments = context.getLibraryFolder().getChildFile ("SamplerInstruments");
    ASSERT_EQ (filesBelow (instruments), count + 1);

    // What the user keeps in the library: the sample player's presets (the
    // Hub points it here), a kit of their own with its own container, and
    // their samples folder bind-mounted inside.
    const auto preset = installtest::writeFile (instruments.getChildFile ("My Lead.qpreset"), "the user's preset");
    const auto kit = installtest::writeFile (instruments.getChildFile ("My Kits/MyKit.spc"), "the user's container");
    const auto bankPreset = installtest::writeFile (instruments.getChildFile ("Bank 1/Warm.qpreset"), "the user's bank preset");
    const auto samples = root.getRoot().getChildFile ("Home/Samples");
    installtest::writeFile (samples.getChildFile ("kick.wav"), "the user's kick");
    const auto mountPoint = instruments.getChildFile ("My Samples");
    hubtest::BindMount bind (samples, mountPoint);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    ASSERT_TRUE (platform::MountPoints::isMountRoot (mountPoint));

    // When the journal goes, the old version's files are gone already:
    // deleted where they were set aside, not moved again into a drop folder.
    int saves = 0;
    juce::StringArray hiddenAtTheEnd;
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        saves += step == "journal saved" ? 1 : 0;
        if (step != "journal removed")
            return;
        const auto files = installstate::installedFiles (context.getLibraryFolder(), {});
        hiddenAtTheEnd = installstate::leftovers (files);
        for (const auto& [path, content] : files)
            if (path.contains (".quorvelle-drop-"))
                hiddenAtTheEnd.add (path);
    });
    const auto outcome = installtest::installArchive (context, "006", "2.0", newer);
    platform::FaultInjection::setStepHook ({});

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (saves, 2) << "one plan and one mark, not a save per file";
    EXPECT_EQ (hiddenAtTheEnd.joinIntoString (", "), "") << "nothing set aside or dropped is left when the install returns";
    EXPECT_EQ (outcome.notices, juce::StringArray()) << "nothing of the old version was left";
    EXPECT_FALSE (instruments.getChildFile ("Bank 0/Sample 0.spc").exists()) << "the file the new version dropped is gone";
    EXPECT_EQ (instruments.getChildFile ("Bank 0/Sample New.spc").loadFileAsString(), "new in this version");
    EXPECT_EQ (instruments.getChildFile ("Library.json").loadFileAsString(), "{\"version\": \"newer\"}");
    for (int i = 1; i < count; i += 97)
        EXPECT_TRUE (instruments.getChildFile ("Bank " + juce::String (i / 100) + "/Sample " + juce::String (i) + ".spc")
                         .loadFileAsString().startsWith ("newer sample " + juce::String (i) + " ")) << i;
    EXPECT_EQ (preset.loadFileAsString(), "the user's preset");
    EXPECT_EQ (kit.loadFileAsString(), "the user's container");
    EXPECT_EQ (bankPreset.loadFileAsString(), "the user's bank preset");
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "the user's kick");
    EXPECT_TRUE (platform::MountPoints::isMountRoot (mountPoint));
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());

    // Exactly the new version and the user's files: count them without the mount.
    ASSERT_TRUE (bind.unmount());
    EXPECT_EQ (filesBelow (instruments), count + 1 + 3) << "the new version's files and the user's three";
    EXPECT_EQ (installstate::leftovers (installstate::installedFiles (instruments, {})).joinIntoString (", "), "");
    hubtest::BindMount again (samples, mountPoint);
    ASSERT_TRUE (again.isMounted()) << again.getErrors();

    ownership::PlacedManifest manifest;
    ASSERT_EQ (InstalledManifest::load ("006", manifest), InstalledManifest::Read::ok);
    EXPECT_EQ ((int) manifest.countFiles(), count + 1);

    // The uninstall: the library's files go, the user's stay, and are said.
    juce::String said;
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said)) << said;
    const auto shown = [] (const juce::File& f) { return platform::HomePath::abbreviateHome (f.getFullPathName()); };
    EXPECT_TRUE (said.contains ("Kept 1 file and 1 folder you added in " + shown (instruments) + ".")) << said;
    EXPECT_TRUE (said.contains ("Kept 1 file you added in " + shown (instruments.getChildFile ("Bank 1")) + ".")) << said;
    EXPECT_TRUE (said.contains ("Left " + shown (mountPoint) + " (another file system is mounted there).")) << said;
    EXPECT_EQ (preset.loadFileAsString(), "the user's preset");
    EXPECT_EQ (kit.loadFileAsString(), "the user's container");
    EXPECT_EQ (bankPreset.loadFileAsString(), "the user's bank preset");
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "the user's kick");
    EXPECT_FALSE (instruments.getChildFile ("Bank 2").exists());
    EXPECT_FALSE (instruments.getChildFile ("Library.json").exists());
    EXPECT_FALSE (InstalledRecord::hasEntry ("006"));
    EXPECT_FALSE (InstalledManifest::getFile ("006").exists());
    ASSERT_TRUE (again.unmount());
    EXPECT_EQ (filesBelow (instruments), 3);
}
