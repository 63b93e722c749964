// Labels, order and "~" of installed paths, and the install states derived
// from the record.

#include "pages/library/InstallStates.h"
#include "pages/library/InstalledFileLabels.h"
#include "platform/HomePath.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using platform::HomePath;

TEST (InstalledFileLabels, DescribeSortAndName)
{
    hubtest::ScopedFolderRoot root;
    const juce::String home = "/home/ann";
    // Gives two cases real folders on disk under the test root; createDirectory makes the parent
    // folders as well.
    const auto libraryFolder = root.getRoot().getChildFile ("Home/Music/Quorvelle");
    ASSERT_TRUE (libraryFolder.getChildFile ("Sibelius").createDirectory());
    const auto outside = root.getRoot().getFullPathName();

    struct Case { juce::String path; const char* label; int rank; };
    // Ranks: standalone apps 0, Audio Units 1, VST3 2, AAX 3, everything else 9. Plug-ins outside
    // the home get "(all users)", and "/home/anna" counts as outside "/home/ann". The extension
    // matches in any case ("Brasswick.VST3"), but folder names are matched case by case.
    const Case cases[] = {
        { "/home/ann/.local/share/VST3/Brasswick.vst3", "VST3 plug-in", 2 },
        { "/opt/Common Files/VST3/Brasswick.VST3", "VST3 plug-in (all users)", 2 },
        { "/home/anna/VST3/Brasswick.vst3", "VST3 plug-in (all users)", 2 },          // not inside /home/ann
        { "/home/ann/Components/X.component", "Audio Unit", 1 },
        { "/Library/AAX/X.aaxplugin", "AAX plug-in (all users)", 3 },
        { "/home/ann/Programs/Quillon Keys.exe", "Standalone app", 0 },
        { "/home/ann/Apps/Thing.app", "Standalone app", 0 },
        { "/home/ann/.local/share/applications/Quillon Keys.desktop", "Start Menu shortcut", 9 },
        { "/home/ann/Start Menu/Quillon Keys.lnk", "Start Menu shortcut", 9 },
        { "/home/ann/Avid/Sibelius 2024/Plugins/Quorvelle/Assign.plg", "Sibelius 2024 plug-in", 9 },
        { "/home/ann/Avid/Sibelius 2024/House Styles/Q.lib", "Sibelius 2024 house style", 9 },
        { "/home/ann/Avid/Sibelius 2024/Manuscript Paper/Q.sib", "Sibelius 2024 manuscript paper", 9 },
        { "/home/ann/Avid/Sibelius 2024/Sounds/Quorvelle.xml", "Sibelius 2024 sound set", 9 },
        { "/home/ann/Avid/Sibelius/Other/readme.txt", "Sibelius file", 9 },
        { libraryFolder.getChildFile ("Sibelius").getFullPathName(), "Sibelius files", 9 },
        { "/home/ann/Steinberg/Dorico 5/PlaybackTemplateGenerators/Quorvelle", "Dorico 5 playback template", 9 },
        { "/home/ann/Steinberg/Dorico 5/PluginPresetLibraries/Quorvelle", "Dorico 5 plug-in presets", 9 },
        { "/home/ann/Steinberg/Dorico 5/DefaultLibraryAdditions/Quorvelle", "Dorico 5 expression maps", 9 },
        { "/home/ann/Steinberg/Dorico 5/Other/x", "Dorico 5 support", 9 },
        { "/home/ann/steinberg/dorico 5/x", "Installed file", 9 },                     // case-sensitive search
        { libraryFolder.getFullPathName(), "Sound library", 9 },
        { "/home/ann/Music/Quorvelle/notes.txt", "Installed file", 9 },
        { "/home/ann/v1.2/readme", "Installed file", 9 },                               // a dot in a folder is no extension
    };

    for (const auto& c : cases)
    {
        // Real folders lie under the test root: they are "outside" /home/ann.
        const auto label = describeInstalledFile (c.path, c.path.startsWith (outside) ? outside + "/Home" : home);
        EXPECT_EQ (label, c.label) << c.path;
        // The rank comes from the path alone; no home is passed.
        EXPECT_EQ (installPathSortRank (c.path), c.rank) << c.path;
    }

    // The item name is the first path part that begins with the word: "Sibelius 7.5" whole, the
    // first of two Dorico folders, and the bare word when the only candidate is "Sibeliusx".
    EXPECT_EQ (installPathItemName ("/a/Sibelius 7.5/b", "Sibelius"), "Sibelius 7.5");
    EXPECT_EQ (installPathItemName ("/a/Sibeliusx/b", "Sibelius"), "Sibelius");
    EXPECT_EQ (installPathItemName ("/a/Dorico 5/b/Dorico 4", "Dorico"), "Dorico 5");
}

TEST (HomePath, ReplacesTheHomeOnlyAtASlashBoundary)
{
    struct Case { const char* path; const char* home; const char* shown; bool inside; };
    // A trailing slash on the home is ignored, and the home itself shows as "~". A prefix that
    // does not end at a slash, a different letter case, a root home or an empty home leave the
    // path as it is and count as outside.
    const Case cases[] = {
        { "/home/ann/Music/x", "/home/ann", "~/Music/x", true },
        { "/home/ann", "/home/ann", "~", true },
        { "/home/ann/Music", "/home/ann/", "~/Music", true },
        { "/home/anna/Music", "/home/ann", "/home/anna/Music", false },
        { "/home/Ann/Music", "/home/ann", "/home/Ann/Music", false },     // case-sensitive
        { "/opt/VST3", "/home/ann", "/opt/VST3", false },
        { "/anything", "/", "/anything", false },                        // a root home holds nothing
        { "/anything", "", "/anything", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (HomePath::abbreviate (c.path, c.home), juce::String (c.shown)) << c.path << " in " << c.home;
        EXPECT_EQ (HomePath::isInside (c.path, c.home), c.inside) << c.path << " in " << c.home;
    }
}

TEST (InstallStates, UpdatesFollowTheRecordAndTheSoundLibrary)
{
    auto product = [] (const char* id, const char* version)
    {
        // Each product is owned and has only its id and version set.
        Product p;
        p.id = id;
        p.version = version;
        p.isOwned = true;
        return p;
    };
    Product library = product ("006", "1.3");
    // The sound library "006" at 1.3 is inactive and is passed only as a companion.
    library.active = false;

    struct Case
    {
        const char* name;
        // Product ids mapped to the versions the record holds.
        InstalledRecord::VersionMap record;
        bool containers;
        std::vector<Product> companions;
        bool installed001, update001, update002;
        const char* version002;
    };

    // Traced through the cases: "002" gets an update when its recorded version is below 2.0
    // ("1.9.9"), but not for "v2.0" or an empty version, which is reported empty. "001" gets an
    // update when the listed library is unrecorded, recorded older than 1.3, or containers is
    // false. It never gets one when no companion is listed or nothing is installed.
    const Case cases[] = {
        { "nothing installed", {}, false, { library }, false, false, false, "" },
        { "current", { { "001", "1.2" }, { "006", "1.3" }, { "002", "v2.0" } }, true, { library }, true, false, false, "v2.0" },
        { "older product", { { "001", "1.2" }, { "006", "1.3" }, { "002", "1.9.9" } }, true, { library }, true, false, true, "1.9.9" },
        { "empty recorded version", { { "001", "1.2" }, { "006", "1.3" }, { "002", "" } }, true, { library }, true, false, false, "" },
        { "library unrecorded", { { "001", "1.2" } }, true, { library }, true, true, false, "" },
        { "no containers", { { "001", "1.2" }, { "006", "1.3" } }, false, { library }, true, true, false, "" },
        { "library older", { { "001", "1.2" }, { "006", "1.2" } }, true, { library }, true, true, false, "" },
        { "no companion listed", { { "001", "1.2" } }, false, {}, true, false, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Fresh products each round, since updateInstallStates writes its results into them.
        std::vector<Product> owned { product ("001", "1.2"), product ("002", "2.0") };
        updateInstallStates (owned, c.companions, c.record, c.containers);
        EXPECT_EQ (owned[0].installed, c.installed001);
        EXPECT_EQ (owned[0].updateAvailable, c.update001);
        EXPECT_EQ (owned[1].updateAvailable, c.update002);
        EXPECT_EQ (owned[1].installedVersion, juce::String (c.version002));
    }
}
