/*
 * Places the Sibelius and Dorico files an install carries into those applications' support folders
 * under the roaming app data folder, finds those folders, and points the sample player's settings
 * at the library's SamplerInstruments folder. Sibelius files go rule by rule into every support
 * folder: within an install each file becomes an item of the install's journal, outside one it is
 * copied beside its target and renamed over it, and stale plug-ins are removed. Dorico files
 * always go through the journal, one Quorvelle folder per item. Settings are read and changed
 * under the context's settings lock.
 */
#include "downloads/NotationSetup.h"

#include "ownership/DeleteGate.h"
#include "downloads/InstallItems.h"
#include "downloads/InstallJournal.h"
#include "downloads/WriteFailureText.h"

#include "catalogue/LeadingNumber.h"

#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"

using ownership::DeleteGate;

namespace notationsetup_detail
{
// One kind of Sibelius file: the files matching pattern in the source subfolder go to destination
// in each support folder; removeStale, outside an install, deletes files there that match pattern
// but are not in the new set.
struct SibeliusRule
{
    const char* sourceSubfolder;   // empty: the files folder itself
    const char* pattern;
    const char* destination;       // relative to the support folder
    bool removeStale;
};

// Sound sets, plug-ins, house styles, manuscript paper, in this order.
const SibeliusRule sibeliusRules[] = {
    { "",        "*.xml", "Sounds",            false },
    { "Plugins", "*.plg", "Plugins/Quorvelle", true  },
    { "",        "*.lib", "House Styles",      false },
    { "",        "*.sib", "Manuscript Paper",  false },
};

// Looked up, ignoring case, in the install's Dorico files and by name in each Dorico support
// folder.
const char* const doricoSubfolders[] = { "PlaybackTemplateGenerators", "PluginPresetLibraries", "DefaultLibraryAdditions" };

// Any value other than findDirectories lists files, not recursively.
juce::Array<juce::File> childrenMatching (const juce::File& folder, int whatToFind, const juce::String& pattern)
{
    return whatToFind == juce::File::findDirectories
               ? InstallItems::findChildFolders (folder, pattern)
               : InstallItems::findFiles (folder, pattern, false);
}

// Gives a fixed, case-blind order whatever order the folder listing returns.
void sortByPathIgnoringCase (juce::Array<juce::File>& folders)
{
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
}

// Keeps only the first error; a null pointer means the caller takes none.
void noteError (juce::String* firstError, const juce::String& text)
{
    if (firstError != nullptr && firstError->isEmpty())
        *firstError = text;
}

/** Places one Sibelius file; true when it is there afterwards (within an
    install: when it was added to the install's items). The old file stays
    until the new one is whole: set aside by the journal, or replaced by the
    rename of a copy beside it. */
bool placeSibeliusFile (const juce::File& source, const juce::File& target, InstallJournal* journal)
{
    // A file already at its target is counted as placed without being copied.
    if (target == source)
        return true;
    if (! source.existsAsFile())
        return false;
    if (journal != nullptr)
    {
        journal->addItem (InstallFolders::Kind::notation, target.getParentDirectory(), source, target.getFileName());
        return true;
    }
    // A folder at the target's name cannot be replaced by a file.
    if (target.isDirectory())
        return false;

    // The copy is written in the target's own folder, so the rename does not cross volumes and the
    // old file stays whole until it is replaced; a partial copy is deleted.
    const auto copy = target.getSiblingFile (".quorvelle-new-" + target.getFileName());
    if (! platform::FileOps::copyFile (source, copy))
    {
        copy.deleteFile();
        return false;
    }
    platform::FaultInjection::step ("notation: copy written");
    if (platform::FileOps::renameFile (copy, target))
        return true;
    copy.deleteFile();
    return false;
}
} // namespace notationsetup_detail

juce::Array<juce::File> NotationSetup::findSibeliusFolders (InstallContext& context)
{
    using namespace notationsetup_detail;

    // Every "Sibelius*" folder under Avid, sorted; the chosen folder from the settings is appended
    // last.
    auto folders = childrenMatching (platform::KnownFolders::getRoamingAppData().getChildFile ("Avid"),
                                     juce::File::findDirectories, "Sibelius*");
    sortByPathIgnoringCase (folders);

    juce::File chosen;
    {
        // The setting is read under the lock and the lock is released before the folders are
        // checked.
        const std::lock_guard<std::recursive_mutex> lock (context.getSettingsLock());
        chosen = context.getSibeliusFolderSetting();
    }

    // A chosen folder that no longer exists, or is already listed, is not added.
    if (chosen != juce::File() && chosen.isDirectory() && ! folders.contains (chosen))
        folders.add (chosen);

    return folders;
}

juce::Array<juce::File> NotationSetup::findDoricoFolders()
{
    using namespace notationsetup_detail;

    juce::Array<juce::File> kept;
    for (const auto& folder : childrenMatching (platform::KnownFolders::getRoamingAppData().getChildFile ("Steinberg"),
                                                juce::File::findDirectories, "Dorico *"))
    {
        // The version follows "Dorico " (with case): "Dorico 5.5 AppData"
        // gives 5.5, "Dorico SE 5" gives nothing and is not kept.
        const auto name = folder.getFileName();
        const auto at = name.indexOf ("Dorico ");
        const auto version = at < 0 ? 0.0 : readLeadingDouble (name.substring (at + 7));
        // "Dorico 4 AppData" gives 4.0 and is skipped: only version 5 and later is kept.
        if (version >= 5.0)
            kept.add (folder);
    }

    sortByPathIgnoringCase (kept);
    return kept;
}

namespace notationsetup_detail
{
// One destination for each Sibelius rule in each given folder, then each Dorico subfolder of every
// Dorico folder found now; a folder named twice is listed once.
juce::Array<juce::File> placementFoldersIn (const juce::Array<juce::File>& sibeliusFolders)
{
    juce::Array<juce::File> folders;
    for (const auto& support : sibeliusFolders)
        for (const auto& rule : sibeliusRules)
            folders.addIfNotAlreadyThere (support.getChildFile (rule.destination));
    for (const auto& support : NotationSetup::findDoricoFolders())
        for (const auto* subfolder : doricoSubfolders)
            folders.addIfNotAlreadyThere (support.getChildFile (subfolder));
    return folders;
}
} // namespace notationsetup_detail

juce::Array<juce::File> NotationSetup::getPlacementFolders (InstallContext& context)
{
    return notationsetup_detail::placementFoldersIn (findSibeliusFolders (context));
}

// Unlike getPlacementFolders, ignores the Sibelius folder the settings name.
juce::Array<juce::File> NotationSetup::getStandardPlacementFolders()
{
    using namespace notationsetup_detail;
    auto folders = childrenMatching (platform::KnownFolders::getRoamingAppData().getChildFile ("Avid"),
                                     juce::File::findDirectories, "Sibelius*");
    sortByPathIgnoringCase (folders);
    return placementFoldersIn (folders);
}

bool NotationSetup::isSibeliusFolder (const juce::File& folder)
{
    // Either subfolder is enough for a folder to count as a Sibelius one.
    return folder.getChildFile ("Sounds").isDirectory() || folder.getChildFile ("Plugins").isDirectory();
}

int NotationSetup::installSibeliusFiles (const juce::File& sibeliusFiles, const juce::Array<juce::File>& supportFolders,
                                         juce::StringArray& installedPaths, juce::String* firstError,
                                         InstallJournal* journal)
{
    using namespace notationsetup_detail;

    // Counts each placement, so a file placed into two support folders counts twice.
    int copied = 0;
    for (const auto& support : supportFolders)
    {
        for (const auto& rule : sibeliusRules)
        {
            // An empty subfolder means the files folder itself; a named one such as "Plugins" is
            // found ignoring case.
            const auto sourceFolder = juce::String (rule.sourceSubfolder).isEmpty()
                                          ? sibeliusFiles
                                          : InstallItems::childIgnoringCase (sibeliusFiles, rule.sourceSubfolder);
            const auto files = childrenMatching (sourceFolder, juce::File::findFiles, rule.pattern);
            // A rule with no matching files neither creates its destination nor removes anything.
            if (files.isEmpty())
                continue;

            const auto destination = support.getChildFile (rule.destination);
            const auto failureText = "Could not copy the Sibelius files to " + destination.getFullPathName()
                                     + ". Check permissions.";

            // When the destination cannot be made, this rule is skipped for this support folder
            // only and the reason is taken from what failed.
            if (const auto made = platform::FileOps::createFolder (destination); ! made)
            {
                noteError (firstError, "Could not copy the Sibelius files to " + destination.getFullPathName() + ". "
                                           + WriteFailureText::reason (made, support, "Check permissions."));
                continue;
            }

            // Within an install, what the old version placed and the new one
            // no longer carries goes by its manifest; files of others stay.
            if (rule.removeStale && journal == nullptr)
            {
                // Names compare with case: with a.plg and b.plg carried and a.plg and old.plg in
                // the destination, only old.plg is removed, through the delete gate limited to the
                // destination.
                juce::StringArray names;
                for (const auto& file : files)
                    names.add (file.getFileName());

                for (const auto& old : childrenMatching (destination, juce::File::findFiles, rule.pattern))
                    if (! names.contains (old.getFileName()))
                        DeleteGate::remove ({ old, { destination }, {}, {} }, "install",
                                            "a Sibelius plug-in the new files no longer carry");
            }

            for (const auto& file : files)
            {
                const auto target = InstallItems::childOf (destination, file.getFileName());
                if (placeSibeliusFile (file, target, journal))
                {
                    installedPaths.add (target.getFullPathName());
                    ++copied;
                }
                else
                {
                    // Every failed file notes the same text; only the first error is kept.
                    noteError (firstError, failureText);
                }
            }
        }
    }
    return copied;
}

int NotationSetup::installDoricoFiles (const juce::File& doricoFiles, const juce::Array<juce::File>& supportFolders,
                                       juce::StringArray& installedPaths, InstallJournal& journal,
                                       juce::String* firstError)
{
    using namespace notationsetup_detail;

    // Counts each Quorvelle folder for each support folder it is added to.
    int copied = 0;
    for (const auto& support : supportFolders)
    {
        for (const auto* subfolder : doricoSubfolders)
        {
            const auto source = InstallItems::childIgnoringCase (doricoFiles, subfolder);
            if (! source.isDirectory())
                continue;

            for (const auto& child : InstallItems::findChildFolders (source, "*"))
            {
                // Only folders whose names start with "Quorvelle" are placed; other folders in the
                // source are ignored.
                if (! child.getFileName().startsWith ("Quorvelle"))
                    continue;

                // Files the new version no longer carries go by the old
                // version's manifest; what others put there stays.
                const auto target = support.getChildFile (subfolder).getChildFile (child.getFileName());
                // Only the parent is made here; the folder itself is placed by the journal as one
                // item.
                const auto made = platform::FileOps::createFolder (target.getParentDirectory());
                const auto failureText = "Could not copy the Dorico files to " + target.getParentDirectory().getFullPathName()
                                         + ". " + WriteFailureText::reason (made, support, "Check permissions.");
                // The item is added only when the parent exists; a failed parent notes its reason
                // and the folder is skipped.
                const bool placed = made.ok;
                if (placed)
                    journal.addItem (InstallFolders::Kind::notation, target.getParentDirectory(), child, child.getFileName());
                if (placed)
                {
                    installedPaths.add (target.getFullPathName());
                    ++copied;
                }
                else
                {
                    noteError (firstError, failureText);
                }
            }
        }
    }
    return copied;
}

bool NotationSetup::hasSibeliusPlugins (InstallContext& context)
{
    for (const auto& support : findSibeliusFolders (context))
    {
        const auto ours = support.getChildFile ("Plugins").getChildFile ("Quorvelle");
        // Looks at files directly inside Plugins/Quorvelle, not in its subfolders.
        if (ours.isDirectory() && ! ours.findChildFiles (juce::File::findFiles, false, "*").isEmpty())
            return true;
    }
    return false;
}

bool NotationSetup::hasDoricoFiles()
{
    using namespace notationsetup_detail;

    for (const auto& support : findDoricoFolders())
        for (const auto* subfolder : doricoSubfolders)
            if (! childrenMatching (support.getChildFile (subfolder), juce::File::findDirectories, "Quorvelle*").isEmpty())
                return true;

    return false;
}

juce::File NotationSetup::getStoredSibeliusFiles (InstallContext& context)
{
    return context.getLibraryFolder().getChildFile ("Sibelius");
}

int NotationSetup::reinstallSibeliusFiles (InstallContext& context)
{
    const auto stored = getStoredSibeliusFiles (context);
    // -1 tells a missing stored folder apart from 0 files placed.
    if (! stored.isDirectory())
        return -1;

    juce::StringArray discarded;
    // Passes no journal, so each file is copied and renamed over its target and stale plug-ins are
    // removed.
    return installSibeliusFiles (stored, findSibeliusFolders (context), discarded);
}

int NotationSetup::copySibeliusFilesTo (InstallContext& context, const juce::File& folder)
{
    // -1 when the folder is not a Sibelius one, before the setting is touched.
    if (! isSibeliusFolder (folder))
        return -1;

    {
        const std::lock_guard<std::recursive_mutex> lock (context.getSettingsLock());
        // The setting is saved before any copy, so the chosen folder is kept even when nothing is
        // stored and 0 is returned.
        context.setSibeliusFolderSetting (folder);
        context.saveSettings();
    }

    const auto stored = getStoredSibeliusFiles (context);
    if (! stored.isDirectory())
        return 0;

    juce::StringArray discarded;
    return installSibeliusFiles (stored, { folder }, discarded);
}

juce::File NotationSetup::getSamplePlayerSettingsFile()
{
    return platform::KnownFolders::getRoamingAppData().getChildFile ("SamplePlayer").getChildFile ("settings.xml");
}

juce::File NotationSetup::getDefaultInstrumentsFolder()
{
    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle").getChildFile ("SamplerInstruments");
}

void NotationSetup::writeSamplePlayerSettings (InstallContext& context, const juce::File& previousInstruments)
{
    // One hold for reading the last synced folder, the change and its save.
    const std::lock_guard<std::recursive_mutex> lock (context.getSettingsLock());

    const auto target = context.getLibraryFolder().getChildFile ("SamplerInstruments");
    const auto defaultFolder = getDefaultInstrumentsFolder();
    const auto file = getSamplePlayerSettingsFile();
    const auto lastSynced = context.getLastSyncedPluginLibrary();

    std::unique_ptr<juce::XmlElement> document;
    // With no settings file and the library at the default folder, nothing is written and the last
    // synced folder is left unchanged.
    if (! file.existsAsFile())
    {
        // The sample player looks in the default folder by itself.
        if (target == defaultFolder)
            return;
        document = std::make_unique<juce::XmlElement> ("Settings");
    }
    else
    {
        document = juce::parseXML (file);
        // An unreadable file is left as it is, and the last synced folder is not recorded.
        if (document == nullptr)
            return;   // not ours to repair
    }

    // A value counts as the Hub's when empty, the default folder, the last synced folder or
    // previousInstruments: "" becomes the target while "D:/Mine" or any relative path stays the
    // user's.
    const auto setByHub = [&] (const juce::String& value)
    {
        if (value.isEmpty())
            return true;
        if (! juce::File::isAbsolutePath (value))
            return false;

        const juce::File folder (value);
        return folder == defaultFolder
               || (lastSynced != juce::File() && folder == lastSynced)
               || (previousInstruments != juce::File() && folder == previousInstruments);
    };

    bool changed = false;
    for (const auto* attribute : { "instrumentFolder", "presetFolder" })
    {
        const auto value = document->getStringAttribute (attribute);
        if (setByHub (value) && value != target.getFullPathName())
        {
            document->setAttribute (attribute, target.getFullPathName());
            changed = true;
        }
    }

    // The file is rewritten only when an attribute changed.
    if (changed)
        platform::FileOps::replaceFileAtomically (file, document->toString());

    // Recorded after any write, including when no attribute changed, so that the next call treats
    // the target as a value the Hub set.
    context.setLastSyncedPluginLibrary (target);
    context.saveSettings();
}
