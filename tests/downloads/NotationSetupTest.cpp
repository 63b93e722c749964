/*
 * Tests NotationSetup against folders built under a scoped folder root. The fixture's context
 * records the chosen Sibelius folder, the library setting, the last synced folder and how often it
 * was saved, and the tests read these fields back. The tests cover which Sibelius and Dorico
 * folders are found, where unpacked Sibelius files land by extension, and how stale hub plug-ins
 * are replaced. They also check that a Dorico update removes only what the earlier version placed,
 * and that the sample player's settings file changes only values the hub owns. SamplePlayerTest
 * extends the fixture with the settings file and a helper that sets the library.
 */
#include "InstallTestSupport.h"

#include "downloads/NotationSetup.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using installtest::writeFile;

namespace
{
// Fields initialise top to bottom, so the scoped root and fault reset are built before roaming and
// the folders under it are computed.
struct NotationSetupTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    // Tests set sibeliusFolder, librarySetting and lastSynced on this context, then read those
    // fields and the saves count to see what NotationSetup changed.
    installtest::FakeInstallContext context;

    juce::File roaming = platform::KnownFolders::getRoamingAppData();
    juce::File avid = roaming.getChildFile ("Avid");
    juce::File steinberg = roaming.getChildFile ("Steinberg");
    // Serves as the source folder of unpacked Sibelius content that installSibeliusFiles copies
    // from.
    juce::File files = root.getRoot().getChildFile ("unpacked/Sibelius");

    // Keeps the order of the returned folders, so an expectation checks both which folders were
    // found and their order.
    static juce::StringArray names (const juce::Array<juce::File>& folders)
    {
        juce::StringArray result;
        for (const auto& f : folders)
            result.add (f.getFileName());
        return result;
    }

    // Lists only direct children, files and folders alike. It then sorts case-sensitively, so an
    // expectation does not depend on the order findChildFiles returns; for example "A.plg" comes
    // before "notes.txt".
    static juce::StringArray childNames (const juce::File& folder)
    {
        juce::StringArray result;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }
};
} // namespace

// Only folders whose names start with "Sibelius" in any case count, so "Pro Tools" and the file
// "Sibelius.txt" are left out. The expected order puts "sibelius" before "Sibelius 2024", which a
// case-sensitive ordering would reverse.
TEST_F (NotationSetupTest, SibeliusFoldersAreSortedWithTheChosenFolderLastAndOnce)
{
    avid.getChildFile ("Sibelius 2024").createDirectory();
    avid.getChildFile ("sibelius").createDirectory();
    avid.getChildFile ("Pro Tools").createDirectory();
    writeFile (avid.getChildFile ("Sibelius.txt"));
    const auto chosen = root.getRoot().getChildFile ("Elsewhere/My Sibelius");
    chosen.createDirectory();

    // A chosen folder outside the Avid folder is appended after the sorted ones.
    context.sibeliusFolder = chosen;
    EXPECT_EQ (names (NotationSetup::findSibeliusFolders (context)),
               juce::StringArray ({ "sibelius", "Sibelius 2024", "My Sibelius" }));

    // A chosen folder that is already among the found ones appears once, in its sorted place.
    context.sibeliusFolder = avid.getChildFile ("Sibelius 2024");
    EXPECT_EQ (names (NotationSetup::findSibeliusFolders (context)), juce::StringArray ({ "sibelius", "Sibelius 2024" }));

    // A chosen folder that does not exist is dropped, leaving the two found ones.
    context.sibeliusFolder = root.getRoot().getChildFile ("Gone");
    EXPECT_EQ (NotationSetup::findSibeliusFolders (context).size(), 2);
}

// Of these names, "Dorico 4" and "Dorico 9e-9999999999" read below 5. "Dorico SE 5" and a bare
// "Dorico" have no number right after the prefix. "Dorico 5.5 AppData" is accepted with text after
// its number.
TEST_F (NotationSetupTest, DoricoFoldersNeedVersionFiveOrAbove)
{
    // A version with an exponent no double holds reads as a huge version, safely.
    for (const auto* name : { "Dorico 4", "Dorico 5", "Dorico SE 5", "Dorico 5.5 AppData", "Dorico 10", "dorico 6", "Dorico",
                              "Dorico 5e9999999999", "Dorico 9e-9999999999" })
        steinberg.getChildFile (name).createDirectory();

    // Text order: "Dorico 10" sorts before "Dorico 5". "dorico 6" has no "Dorico " with case.
    EXPECT_EQ (names (NotationSetup::findDoricoFolders()),
               juce::StringArray ({ "Dorico 10", "Dorico 5", "Dorico 5.5 AppData", "Dorico 5e9999999999" }));
}

TEST_F (NotationSetupTest, PluginsReplaceStalePluginsAndNothingElseIsCreated)
{
    writeFile (files.getChildFile ("Plugins/A.plg"), "new A");
    const auto supportA = avid.getChildFile ("Sibelius");
    const auto supportB = avid.getChildFile ("Sibelius 2024");
    for (const auto& support : { supportA, supportB })
    {
        // Each support folder starts with a stale plug-in and a non-plug-in file in the hub's
        // plug-in folder, to show which of them a new install touches.
        writeFile (support.getChildFile ("Plugins/Quorvelle/B.plg"), "stale");
        writeFile (support.getChildFile ("Plugins/Quorvelle/notes.txt"), "mine");
    }

    juce::StringArray paths;
    juce::String error;
    const auto copied = NotationSetup::installSibeliusFiles (files, { supportA, supportB }, paths, &error);

    // The count adds up across support folders: one A.plg placed in each of two folders gives 2.
    EXPECT_EQ (copied, 2);
    EXPECT_EQ (error, "");
    for (const auto& support : { supportA, supportB })
    {
        // B.plg is gone while notes.txt stays, so only .plg files in this folder are treated as
        // stale.
        EXPECT_EQ (childNames (support.getChildFile ("Plugins/Quorvelle")), juce::StringArray ({ "A.plg", "notes.txt" }));
        EXPECT_EQ (support.getChildFile ("Plugins/Quorvelle/A.plg").loadFileAsString(), "new A");
        // The source holds no files for the other rules, so no Sounds, House Styles or Manuscript
        // Paper folder appears.
        EXPECT_EQ (childNames (support), juce::StringArray ({ "Plugins" }));
    }
    // One full path for each placed file, in the order the support folders were given.
    EXPECT_EQ (paths, installtest::strings ({ supportA.getChildFile ("Plugins/Quorvelle/A.plg").getFullPathName(),
                                              supportB.getChildFile ("Plugins/Quorvelle/A.plg").getFullPathName() }));
}

// The expected folders are .xml to Sounds, .plg to Plugins/Quorvelle, .lib to House Styles and
// .sib to Manuscript Paper, with extensions matched in any case. readme.txt matches no rule, so 4
// of the 5 files count.
TEST_F (NotationSetupTest, EveryRulePlacesItsFilesAndPatternsIgnoreCase)
{
    writeFile (files.getChildFile ("Strings.XML"));
    writeFile (files.getChildFile ("House.lib"));
    writeFile (files.getChildFile ("Paper.Sib"));
    writeFile (files.getChildFile ("readme.txt"));
    writeFile (files.getChildFile ("plugins/Tool.PLG"));   // made on Windows: case of the folder differs
    const auto support = avid.getChildFile ("Sibelius");
    support.createDirectory();

    juce::StringArray paths;
    EXPECT_EQ (NotationSetup::installSibeliusFiles (files, { support }, paths), 4);

    EXPECT_TRUE (support.getChildFile ("Sounds/Strings.XML").existsAsFile());
    EXPECT_TRUE (support.getChildFile ("Plugins/Quorvelle/Tool.PLG").existsAsFile());
    EXPECT_TRUE (support.getChildFile ("House Styles/House.lib").existsAsFile());
    EXPECT_TRUE (support.getChildFile ("Manuscript Paper/Paper.Sib").existsAsFile());
    EXPECT_EQ (paths.size(), 4);
}

// With no .plg in the source, the old plug-in survives, so stale plug-ins are removed only when
// new ones are placed. Sounds.xml alone gives the count of 1.
TEST_F (NotationSetupTest, WithoutPluginFilesTheHubsPluginFolderIsKept)
{
    writeFile (files.getChildFile ("Sounds.xml"));
    const auto support = avid.getChildFile ("Sibelius");
    writeFile (support.getChildFile ("Plugins/Quorvelle/Old.plg"));

    juce::StringArray paths;
    EXPECT_EQ (NotationSetup::installSibeliusFiles (files, { support }, paths), 1);
    EXPECT_TRUE (support.getChildFile ("Plugins/Quorvelle/Old.plg").existsAsFile());
}

TEST_F (NotationSetupTest, AFileThatCannotBeCopiedIsNotCountedAndLeavesAText)
{
    writeFile (files.getChildFile ("A.xml"));
    writeFile (files.getChildFile ("B.xml"));
    const auto support = avid.getChildFile ("Sibelius");
    support.createDirectory();
    // Makes the second copy fail. The test expects A.xml to be copied first and B.xml to be the
    // one that fails.
    platform::FaultInjection::setFailNthCopy (2);

    juce::StringArray paths;
    juce::String error;
    EXPECT_EQ (NotationSetup::installSibeliusFiles (files, { support }, paths, &error), 1);
    // The message names the destination folder rather than the failing file.
    EXPECT_EQ (error, "Could not copy the Sibelius files to " + support.getChildFile ("Sounds").getFullPathName()
                          + ". Check permissions.");
    EXPECT_EQ (paths.size(), 1);
    EXPECT_FALSE (support.getChildFile ("Sounds/B.xml").exists());
}

// Version 1.0 places old.json and new.json; the user then adds files and version 2.0 is installed.
// Only old.json, which version 1.0 placed and 2.0 lacks, may go. Of the archive, only the hub's
// "Quorvelle Tallowmere" folders are copied, so "Other Vendor" is never created.
TEST_F (NotationSetupTest, DoricoFoldersLoseWhatTheOldVersionPlacedAndKeepTheRestOnlyTheHubsAreCopied)
{
    const auto dorico = steinberg.getChildFile ("Dorico 5");
    dorico.createDirectory();
    const auto archives = root.getRoot().getChildFile ("archives");
    const auto older = installtest::makeZip (archives, "older.zip", {
        { "Dorico/PlaybackTemplateGenerators/Quorvelle Tallowmere/old.json", "old" },
        { "Dorico/PlaybackTemplateGenerators/Quorvelle Tallowmere/new.json", "first" } });
    const auto newer = installtest::makeZip (archives, "newer.zip", {
        { "Dorico/PlaybackTemplateGenerators/Quorvelle Tallowmere/new.json", "second" },
        { "Dorico/PlaybackTemplateGenerators/Other Vendor/x.json", "theirs" },
        { "Dorico/PluginPresetLibraries/Quorvelle Tallowmere/p.vstpreset", "preset" } });
    // Installing the older archive first gives the second install a record of what the older
    // version placed.
    ASSERT_TRUE (installtest::installArchive (context, "005", "1.0", older).installed);

    const auto generators = dorico.getChildFile ("PlaybackTemplateGenerators");
    // These files appear after the first install, so they are not among its placed files and must
    // survive the update.
    writeFile (generators.getChildFile ("Someone Else/keep.json"), "another maker's");
    writeFile (generators.getChildFile ("Quorvelle Tallowmere/mine.json"), "the user's");

    const auto outcome = installtest::installArchive (context, "005", "2.0", newer);
    ASSERT_TRUE (outcome.installed) << outcome.error;
    // 2 counts new.json and p.vstpreset; x.json under "Other Vendor" is not copied and not
    // counted.
    EXPECT_EQ (outcome.doricoFilesAdded, 2);

    EXPECT_EQ (childNames (generators), juce::StringArray ({ "Quorvelle Tallowmere", "Someone Else" }));
    EXPECT_EQ (childNames (generators.getChildFile ("Quorvelle Tallowmere")), juce::StringArray ({ "mine.json", "new.json" }))
        << "the old version's own file is gone, the user's stays";
    EXPECT_EQ (generators.getChildFile ("Quorvelle Tallowmere/new.json").loadFileAsString(), "second");
    EXPECT_EQ (generators.getChildFile ("Quorvelle Tallowmere/mine.json").loadFileAsString(), "the user's");
    EXPECT_EQ (generators.getChildFile ("Someone Else/keep.json").loadFileAsString(), "another maker's");
    EXPECT_FALSE (generators.getChildFile ("Other Vendor").exists());
    EXPECT_TRUE (dorico.getChildFile ("PluginPresetLibraries/Quorvelle Tallowmere/p.vstpreset").existsAsFile());
    EXPECT_FALSE (dorico.getChildFile ("DefaultLibraryAdditions").exists());
    // installedPaths lists each product folder rather than each file inside it.
    EXPECT_TRUE (outcome.installedPaths.contains (generators.getChildFile ("Quorvelle Tallowmere").getFullPathName()));
    EXPECT_TRUE (outcome.installedPaths.contains (dorico.getChildFile ("PluginPresetLibraries/Quorvelle Tallowmere").getFullPathName()));
}

// For Sibelius, the hub's plug-in folder must hold at least one file. For Dorico, a "quorvelle
// maps" folder under DefaultLibraryAdditions counts even while empty, but the folder "Other" does
// not.
TEST_F (NotationSetupTest, PresenceChecksLookForTheHubsOwnFiles)
{
    EXPECT_FALSE (NotationSetup::hasSibeliusPlugins (context));
    EXPECT_FALSE (NotationSetup::hasDoricoFiles());

    avid.getChildFile ("Sibelius/Plugins/Quorvelle").createDirectory();
    steinberg.getChildFile ("Dorico 5/PluginPresetLibraries/Other").createDirectory();
    EXPECT_FALSE (NotationSetup::hasSibeliusPlugins (context));   // an empty folder is no plug-in
    EXPECT_FALSE (NotationSetup::hasDoricoFiles());

    writeFile (avid.getChildFile ("Sibelius/Plugins/Quorvelle/any.txt"));
    steinberg.getChildFile ("Dorico 5/DefaultLibraryAdditions/quorvelle maps").createDirectory();
    EXPECT_TRUE (NotationSetup::hasSibeliusPlugins (context));
    EXPECT_TRUE (NotationSetup::hasDoricoFiles());
}

TEST_F (NotationSetupTest, ReinstallAndCopyToUseTheStoredFiles)
{
    avid.getChildFile ("Sibelius/Sounds").createDirectory();
    // Before any files are stored, reinstall gives -1 even though a Sibelius support folder
    // exists.
    EXPECT_EQ (NotationSetup::reinstallSibeliusFiles (context), -1);

    const auto notSibelius = root.getRoot().getChildFile ("Documents");
    notSibelius.createDirectory();
    // Documents has neither a Sibelius name nor a Plugins folder and is refused with -1; the
    // context keeps no folder and is not saved.
    EXPECT_EQ (NotationSetup::copySibeliusFilesTo (context, notSibelius), -1);
    EXPECT_EQ (context.sibeliusFolder, juce::File());
    EXPECT_EQ (context.saves, 0);

    const auto chosen = root.getRoot().getChildFile ("Other/Sibelius Ultimate");
    chosen.getChildFile ("Plugins").createDirectory();
    EXPECT_EQ (NotationSetup::copySibeliusFilesTo (context, chosen), 0);   // nothing stored yet
    // An accepted folder is stored in the context and saved once, even when there is nothing to
    // copy.
    EXPECT_EQ (context.sibeliusFolder, chosen);
    EXPECT_EQ (context.saves, 1);

    // Files written into the stored folder are what later copies and reinstalls place.
    writeFile (NotationSetup::getStoredSibeliusFiles (context).getChildFile ("Sounds.xml"));
    EXPECT_EQ (NotationSetup::copySibeliusFilesTo (context, chosen), 1);
    EXPECT_TRUE (chosen.getChildFile ("Sounds/Sounds.xml").existsAsFile());

    // Every support folder: the one under Avid and the chosen one.
    EXPECT_EQ (NotationSetup::reinstallSibeliusFiles (context), 2);
    EXPECT_TRUE (avid.getChildFile ("Sibelius/Sounds/Sounds.xml").existsAsFile());
}

namespace
{
struct SamplePlayerTest : NotationSetupTest
{
    juce::File settingsFile = NotationSetup::getSamplePlayerSettingsFile();

    // Creates the library folder and points the context at it. It returns the library's
    // SamplerInstruments path, which the settings file is expected to hold; that folder itself is
    // not created.
    juce::File useLibraryAt (const juce::String& relative)
    {
        const auto library = root.getRoot().getChildFile (relative);
        library.createDirectory();
        context.librarySetting = library;
        return library.getChildFile ("SamplerInstruments");
    }

    // Gives null when the settings file is missing or does not parse.
    std::unique_ptr<juce::XmlElement> read() const { return juce::parseXML (settingsFile); }
};
} // namespace

TEST_F (SamplePlayerTest, NoFileAndTheDefaultLibraryChangesNothing)
{
    const auto earlier = root.getRoot().getChildFile ("Earlier/SamplerInstruments");
    context.lastSynced = earlier;

    // The empty second argument means no previous folder is given.
    NotationSetup::writeSamplePlayerSettings (context, {});

    EXPECT_FALSE (settingsFile.exists());
    EXPECT_EQ (context.lastSynced, earlier);
    EXPECT_EQ (context.saves, 0);
}

// With no settings file and a library set elsewhere, a file with a Settings root is written. Both
// folder attributes point at the library's SamplerInstruments folder, and lastSynced follows with
// one save.
TEST_F (SamplePlayerTest, NoFileAndALibraryElsewhereWritesANewFile)
{
    const auto instruments = useLibraryAt ("Drive/Library");

    NotationSetup::writeSamplePlayerSettings (context, {});

    const auto xml = read();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Settings");
    EXPECT_EQ (xml->getStringAttribute ("instrumentFolder"), instruments.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("presetFolder"), instruments.getFullPathName());
    // The header must be exactly this UTF-8 declaration ended by a CR LF pair.
    EXPECT_TRUE (settingsFile.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_EQ (context.lastSynced, instruments);
    EXPECT_EQ (context.saves, 1);
}

// Case 1 keeps the user's path and fills an empty preset. Case 2 keeps a relative path and
// replaces the default folder. Case 3 replaces the last synced folder, and the previous folder
// even with a trailing slash. Case 4 keeps the default in upper case, which does not match on
// Linux.
TEST_F (SamplePlayerTest, OnlyEmptyValuesAndFoldersTheHubSetAreReplaced)
{
    const auto instruments = useLibraryAt ("New/Library");
    const auto defaultFolder = NotationSetup::getDefaultInstrumentsFolder().getFullPathName();
    const auto lastSynced = root.getRoot().getChildFile ("Last/SamplerInstruments");
    const auto previous = root.getRoot().getChildFile ("Old/SamplerInstruments");
    const auto users = root.getRoot().getChildFile ("Mine/Instruments").getFullPathName();
    context.lastSynced = lastSynced;

    struct Case { juce::String instrumentFolder, presetFolder, expectedInstrument, expectedPreset; };
    const auto target = instruments.getFullPathName();
    const std::vector<Case> cases = {
        { users, "", users, target },                                             // the user's own choice stays
        { "Relative/Folder", defaultFolder, "Relative/Folder", target },          // a relative path stays
        { lastSynced.getFullPathName(), previous.getFullPathName() + "/", target, target },
        { defaultFolder.toUpperCase(), users, defaultFolder.toUpperCase(), users }, // paths compare with case on Linux
    };

    for (const auto& c : cases)
    {
        // The Prefs root, the volume attribute and the Window child are there to show that the
        // rest of the document survives a rewrite.
        writeFile (settingsFile, "<?xml version=\"1.0\"?>\n<Prefs volume=\"0.8\" instrumentFolder=\"" + c.instrumentFolder
                                     + "\" presetFolder=\"" + c.presetFolder + "\"><Window x=\"10\"/></Prefs>\n");

        // Passing the previous folder makes a value the hub set for an earlier library count as
        // hub-set too.
        NotationSetup::writeSamplePlayerSettings (context, previous);

        const auto xml = read();
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "Prefs");
        EXPECT_EQ (xml->getStringAttribute ("instrumentFolder"), c.expectedInstrument) << c.instrumentFolder;
        EXPECT_EQ (xml->getStringAttribute ("presetFolder"), c.expectedPreset) << c.presetFolder;
        EXPECT_EQ (xml->getStringAttribute ("volume"), "0.8");
        ASSERT_NE (xml->getChildByName ("Window"), nullptr);
        EXPECT_EQ (xml->getChildByName ("Window")->getIntAttribute ("x"), 10);
        // The call moves lastSynced to the new target, so it is reset for the next case to match
        // on the original.
        context.lastSynced = lastSynced;
    }
}

TEST_F (SamplePlayerTest, AnUnchangedOrUnreadableFileIsLeftAlone)
{
    const auto instruments = useLibraryAt ("Lib");
    // The instrument folder already matches and "/Mine" is the user's, so nothing changes and the
    // file stays byte for byte.
    const auto unchanged = "<Settings instrumentFolder=\"" + instruments.getFullPathName() + "\" presetFolder=\"/Mine\"/>";
    writeFile (settingsFile, unchanged);
    NotationSetup::writeSamplePlayerSettings (context, {});
    EXPECT_EQ (settingsFile.loadFileAsString(), unchanged);
    EXPECT_EQ (context.lastSynced, instruments);   // remembered all the same

    writeFile (settingsFile, "not xml at all <<<");
    // Cleared first, so the check below shows that an unreadable file leaves lastSynced unset.
    context.lastSynced = juce::File();
    NotationSetup::writeSamplePlayerSettings (context, {});
    EXPECT_EQ (settingsFile.loadFileAsString(), "not xml at all <<<");
    EXPECT_EQ (context.lastSynced, juce::File());
}
