// Files two products share: a patch (another product) replacing a file of the
// sound library, an add-on replacing a file of a bundle. Each is installed
// over its base and both are uninstalled, in either order: whoever's bytes
// stand where is said as theirs, the Hub's kept copies name their owner and
// go once no product lists them, and nothing of either is left at the end.

#include "InstallTestSupport.h"

#include "downloads/InstallFolders.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "ownership/KeptName.h"
#include "platform/FileOps.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using installtest::ZipEntry;

/** Everything below the folder, relative: each file with its text, each
    folder as "/". */
std::map<juce::String, juce::String> filesBelow (const juce::File& folder)
{
    std::map<juce::String, juce::String> found;
    std::vector<platform::FileOps::TreeEntry> entries;
    platform::FileOps::listTree (folder, entries);
    for (const auto& e : entries)
        found[e.relativePath] = e.kind == platform::FileOps::TreeEntry::Kind::file
                                    ? folder.getChildFile (e.relativePath).loadFileAsString()
                                    : juce::String ("/");
    return found;
}

/** Copies the Hub keeps under a visible name, anywhere below the folder. */
juce::StringArray keptCopiesBelow (const juce::File& folder)
{
    juce::StringArray kept;
    for (const auto& [path, text] : filesBelow (folder))
        if (path.contains (ownership::KeptName::marker))
            kept.add (path + " = " + text);
    return kept;
}

juce::String describe (const std::map<juce::String, juce::String>& files)
{
    juce::StringArray lines;
    for (const auto& [path, text] : files)
        lines.add (path + " = " + text);
    return lines.joinIntoString ("; ");
}

/** What no sentence about another product's file may say. */
void expectNoneCalledTheUsers (const juce::String& said)
{
    EXPECT_FALSE (said.contains ("you added")) << said;
    EXPECT_FALSE (said.contains ("did not place")) << said;
}

struct Shared
{
    const char* what;
    juce::String baseId, otherId;
    std::vector<ZipEntry> base, other;
    juce::String sharedPath;       // below the install folder
    juce::String baseText, otherText;
    juce::File (*folderOf) (installtest::FakeInstallContext&);
    /** A patch into the library is the library's from then on: its list
        names the patched bytes and nobody lists the old ones. An add-on
        leaves the bundle's own bytes to come back. */
    bool baseGainsIt;
};

std::vector<Shared> sharedCases()
{
    return {
        { "a patch over the sound library", "006", "008",
          { { "Library/SamplerInstruments/Strings/Strings.spc", "strings samples" },
            { "Library/SamplerInstruments/Strings/Strings.cfg", "the library's cfg" } },
          { { "Patch/SamplerInstruments/Strings/Strings.cfg", "the patch's cfg" },
            { "Patch/SamplerInstruments/Patch Notes/Notes.txt", "the patch's notes" } },
          "SamplerInstruments/Strings/Strings.cfg", "the library's cfg", "the patch's cfg",
          [] (installtest::FakeInstallContext& c) { return c.getLibraryFolder(); }, true },
        { "an add-on over a bundle", "001", "002",
          { { "Thing.vst3/Contents/x86_64-linux/Thing.so", "the plug-in" },
            { "Thing.vst3/Contents/Resources/readme.txt", "the base's readme" } },
          { { "Thing.vst3/Contents/Resources/readme.txt", "the add-on's readme" },
            { "Thing.vst3/Contents/Resources/AddOn/extra.txt", "the add-on's extra" } },
          "Thing.vst3/Contents/Resources/readme.txt", "the base's readme", "the add-on's readme",
          [] (installtest::FakeInstallContext& c) { return c.getVst3Folder(); }, false },
    };
}
} // namespace

TEST (SharedFilesTest, eachOwnerKeepsItsBytesAndNothingOfEitherStaysOnceBothAreUninstalledInEitherOrder)
{
    for (const auto& c : sharedCases())
        for (const bool otherGoesFirst : { true, false })
        {
            SCOPED_TRACE (juce::String (c.what) + (otherGoesFirst ? ", the other product goes first" : ", the base goes first"));
            hubtest::ScopedFolderRoot root;
            installtest::FakeInstallContext context;
            const auto zips = installtest::makeZips (root.getRoot(), { { "base.zip", c.base }, { "other.zip", c.other } });
            const auto folder = c.folderOf (context);
            const auto shared = folder.getChildFile (c.sharedPath);

            const auto base = installtest::installArchive (context, c.baseId, "1.0", zips[0]);
            ASSERT_TRUE (base.installed) << base.error;
            const auto other = installtest::installArchive (context, c.otherId, "1.0", zips[1]);
            ASSERT_TRUE (other.installed) << other.error;
            EXPECT_EQ (shared.loadFileAsString(), c.otherText);
            // The base's file it replaced is the base's, never something the Hub did not place.
            const auto otherSaid = other.notices.joinIntoString ("\n");
            expectNoneCalledTheUsers (otherSaid);
            if (c.baseGainsIt)
                EXPECT_EQ (keptCopiesBelow (folder), juce::StringArray()) << otherSaid;
            else
                EXPECT_TRUE (otherSaid.contains ("(Quorvelle Hub placed it for " + c.baseId + ")")) << otherSaid;

            const auto firstId = otherGoesFirst ? c.otherId : c.baseId;
            const auto secondId = otherGoesFirst ? c.baseId : c.otherId;
            juce::String said;
            ASSERT_TRUE (InstalledRecord::uninstallProduct (firstId, InstallFolders::current (context), &said)) << said;
            expectNoneCalledTheUsers (said);
            if (otherGoesFirst)
                EXPECT_EQ (shared.loadFileAsString(), c.baseGainsIt ? c.otherText : c.baseText)
                    << "the base's bytes stand: " << describe (filesBelow (folder));
            else
                EXPECT_EQ (shared.loadFileAsString(), c.otherText) << "the other's file stays for it";
            // Whoever's bytes a kept copy holds, it is never left once its owner is gone.
            EXPECT_EQ (keptCopiesBelow (folder), juce::StringArray()) << said;

            ASSERT_TRUE (InstalledRecord::uninstallProduct (secondId, InstallFolders::current (context), &said)) << said;
            expectNoneCalledTheUsers (said);
            EXPECT_EQ (describe (filesBelow (folder)), "") << said;
            EXPECT_TRUE (InstalledRecord::load().getDynamicObject()->getProperties().isEmpty());
        }
}

TEST (SharedFilesTest, aFileOfTheUsersNamedLikeAKeptCopyIsTheUsersAndStays)
{
    hubtest::ScopedFolderRoot root;
    installtest::FakeInstallContext context;
    const auto zip = installtest::makeZip (root.getRoot(), "bundle.zip", { { "Thing.vst3/Contents/x86_64-linux/Thing.so", "the plug-in" },
                                                                           { "Thing.vst3/Contents/Resources/readme.txt", "the readme" } });
    const auto installed = installtest::installArchive (context, "001", "1.0", zip);
    ASSERT_TRUE (installed.installed) << installed.error;
    const auto resources = context.getVst3Folder().getChildFile ("Thing.vst3/Contents/Resources");

    // Named as the Hub names what it keeps, but bytes no product placed; and
    // one with the readme's own bytes, which is the product's.
    const auto users = installtest::writeFile (resources.getChildFile ("readme (changed, kept by Quorvelle Hub) 2.txt"), "my notes");
    const auto own = resources.getChildFile ("readme (changed, kept by Quorvelle Hub).txt");
    installtest::writeFile (own, "the readme");

    juce::String said;
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &said)) << said;
    EXPECT_EQ (users.loadFileAsString(), "my notes");
    EXPECT_FALSE (own.exists()) << said;
    EXPECT_TRUE (said.contains ("Kept 1 file you added in")) << said;
    EXPECT_FALSE (said.contains ("Quorvelle Hub kept it")) << said;
}

TEST (SharedFilesTest, anAddOnWhoseListWasLostIsForgottenWithoutTellingTheUserToDeleteTheBundle)
{
    hubtest::ScopedFolderRoot root;
    installtest::FakeInstallContext context;
    const auto zips = installtest::makeZips (root.getRoot(), { { "base.zip", sharedCases()[1].base }, { "addon.zip", sharedCases()[1].other } });
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", zips[0]).installed);
    ASSERT_TRUE (installtest::installArchive (context, "002", "1.0", zips[1]).installed);
    ASSERT_TRUE (InstalledManifest::getFile ("002").deleteFile());
    const auto before = filesBelow (context.getVst3Folder());

    juce::String said;
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("002", InstallFolders::current (context), &said)) << said;
    EXPECT_TRUE (said.contains ("no longer listed as installed")) << said;
    EXPECT_FALSE (said.contains ("delete the files yourself")) << said;
    EXPECT_EQ (describe (filesBelow (context.getVst3Folder())), describe (before)) << "nothing removed without a list";
    EXPECT_TRUE (InstalledRecord::hasEntry ("001"));
}

TEST (SharedFilesTest, aNewVersionInstalledAfterItsListWasLostKeepsTheOldFilesAsTheHubsNotAsFilesItDidNotPlace)
{
    hubtest::ScopedFolderRoot root;
    installtest::FakeInstallContext context;
    const auto zips = installtest::makeZips (root.getRoot(), {
        { "v1.zip", { { "Library/SamplerInstruments/Strings.spc", "strings 1" }, { "Library/SamplerInstruments/Horns.spc", "horns" } } },
        { "v2.zip", { { "Library/SamplerInstruments/Strings.spc", "strings 2" }, { "Library/SamplerInstruments/Horns.spc", "horns" } } } });
    ASSERT_TRUE (installtest::installArchive (context, "006", "1.0", zips[0]).installed);
    ASSERT_TRUE (InstalledManifest::getFile ("006").deleteFile());

    const auto update = installtest::installArchive (context, "006", "2.0", zips[1]);
    ASSERT_TRUE (update.installed) << update.error;
    const auto said = update.notices.joinIntoString ("\n");
    const auto instruments = context.getLibraryFolder().getChildFile ("SamplerInstruments");
    EXPECT_EQ (instruments.getChildFile ("Strings.spc").loadFileAsString(), "strings 2");
    // Without the list its old bytes cannot be told from the user's: kept, said as the Hub's.
    EXPECT_EQ (instruments.getChildFile ("Strings (changed, kept by Quorvelle Hub).spc").loadFileAsString(), "strings 1") << said;
    EXPECT_TRUE (said.contains ("Quorvelle Hub placed it, but without its list of files it cannot tell whether you changed it")) << said;
    expectNoneCalledTheUsers (said);
    EXPECT_EQ (keptCopiesBelow (instruments).size(), 1) << "the same bytes are adopted, not kept";

    // The copy is the Hub's: said so at the uninstall, left for the user.
    juce::String removed;
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &removed)) << removed;
    EXPECT_TRUE (removed.contains ("(Quorvelle Hub kept it when it placed another file there)")) << removed;
    expectNoneCalledTheUsers (removed);
    EXPECT_EQ (instruments.getChildFile ("Strings (changed, kept by Quorvelle Hub).spc").loadFileAsString(), "strings 1");
}
