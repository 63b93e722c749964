/*
 * Installs a downloaded product archive. It checks the product id and every archive header,
 * extracts into a per-product temporary folder, and finds the items in the extraction listing. It
 * then hands each item to an InstallJournal in a fixed order: VST3 bundles, top-level programs
 * with their menu entries, the sound library, then Sibelius and Dorico files. The helpers share
 * one Run, which collects the items and keeps only the first error. Items are placed by
 * journal.placeAll only when no step failed and something was added; any later failure rolls the
 * journal back. A successful commit writes the record, and ExtractionFolder deletes the extraction
 * on every return.
 */
#include "downloads/InstallPipeline.h"

#include "downloads/ArchiveExtractor.h"
#include "downloads/InstallItems.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "downloads/NotationSetup.h"
#include "downloads/SoundLibraryInstaller.h"
#include "downloads/WriteFailureText.h"
#include "platform/ContentHash.h"
#include "ownership/RootPresence.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "platform/KnownFolders.h"
#include "platform/MenuShortcut.h"

#include <set>
#include <sys/stat.h>

namespace installpipeline_detail
{
const char* const invalidArchiveText = "Downloaded file is not a valid archive";
const char* const nothingFoundText = "No plugin files found in archive";

/** What one install found in its extraction folder and has added so far. */
struct Run
{
    // The Run holds references to installArchive's locals, so it must not outlive that call.
    InstallContext& context;
    const InstallJob& job;
    InstallOutcome& outcome;
    InstallJournal& journal;
    juce::File extraction;
    // The listing starts as what the extraction wrote; addPrograms appends each menu entry it
    // creates, so placement sees those files like extracted ones.
    ArchiveExtractor::Listing listing;

    // Each list is filled by findItems from the listing, as files inside the extraction folder.
    juce::Array<juce::File> bundles, programs, libraries, sibeliusFolders, doricoFolders;
    // Set when any item is queued; still false at the end means the archive held nothing to
    // install, and the install reports nothingFoundText.
    bool anythingInstalled = false;
    // Later items are still attempted after a failure, but only the first failure's text reaches
    // the outcome.
    juce::String firstError;
    juce::StringArray folderNotices;   // a chosen folder that was not there

    void fail (const juce::String& text)
    {
        // For example, a VST3 folder that cannot be created followed by a library write failure
        // reports only the VST3 text.
        if (firstError.isEmpty())
            firstError = text;
    }
};

// Used when the journal's commit fails without giving its own reason.
juce::String recordFailureText()
{
    return "Could not write the list of installed products (" + InstalledRecord::getFile().getFullPathName()
           + "). Check you have enough free disk space and try again.";
}

/** Deletes the extraction folder on every way out. */
struct ExtractionFolder
{
    explicit ExtractionFolder (juce::File f) : folder (std::move (f)) {}
    // Runs on every return from installArchive after the folder is named, including early failures
    // and the successful path.
    ~ExtractionFolder() { InstallItems::remove (folder); }
    juce::File folder;
};

/** An existing folder, created (with its parents) when missing; the
    system's reason when not. */
platform::FileResult ensureFolder (const juce::File& folder)
{
    // An empty File means no folder is set; it is reported rather than passed on to createFolder.
    if (folder == juce::File())
        return platform::FileResult::failure ("no folder set");
    return platform::FileOps::createFolder (folder);
}

// Reads the record anew on each call and walks every product's "files" array; only absolute
// entries are compared, by exact path, so relative entries never match.
bool isRecordedByHub (const juce::File& path)
{
    const auto record = InstalledRecord::load();
    if (auto* products = record.getDynamicObject())
        for (const auto& product : products->getProperties())
        {
            const auto files = product.value.getProperty ("files", {});
            if (auto* list = files.getArray())
                for (const auto& recorded : *list)
                    if (juce::File::isAbsolutePath (recorded.toString()) && juce::File (recorded.toString()) == path)
                        return true;
        }
    return false;
}

/** False (and said) when the folder the user chose for the kind is on a
    drive that is missing: nothing is written in its place, nor on the disk
    below its mount point. A chosen folder that is simply not there gives way
    to the default, and the install says where its items went. */
bool chosenFolderUsable (Run& run, InstallFolders::Kind kind, const juce::File& used, const juce::String& what)
{
    // An empty chosen folder means the user picked none, so the default folder is used with no
    // check.
    const auto chosen = run.context.getChosenFolder (kind);
    if (chosen.folder == juce::File())
        return true;
    const auto presence = ownership::RootPresence::of (chosen.folder, chosen.mountPoint);
    using State = ownership::RootPresence::State;
    // A disconnected drive or a dangling link fails the install, so nothing lands on the disk
    // under the mount point instead.
    if (presence.state == State::notConnected || presence.state == State::danglingLink)
    {
        run.fail ("Could not install into the " + what + " you chose: " + presence.describe() + ". Connect the drive, or choose "
                  "another " + what + " in Settings, then try again.");
        return false;
    }
    // No notice is given when the folder in use is the chosen one itself; addIfNotAlreadyThere
    // keeps one notice when several items of a kind go to the same fallback.
    if (presence.state == State::absent && used != chosen.folder)
        run.folderNotices.addIfNotAlreadyThere ("The " + what + " you chose (" + platform::HomePath::abbreviateHome (chosen.folder.getFullPathName())
                                                + ") was not there, so this install went to "
                                                + platform::HomePath::abbreviateHome (used.getFullPathName()) + ".");
    return true;
}

void addBundles (Run& run)
{
    // A bundle that fails does not stop the loop; later bundles are still checked, but firstError
    // keeps the first failure.
    for (const auto& bundle : run.bundles)
    {
        const auto vst3 = run.context.getVst3Folder();
        if (! chosenFolderUsable (run, InstallFolders::Kind::plugins, vst3, "VST3 folder"))
            continue;
        if (const auto made = ensureFolder (vst3); ! made)
        {
            run.fail ("Could not create the VST3 folder (" + vst3.getFullPathName() + "): " + made.error + ". "
                      + WriteFailureText::reason (made, vst3, "Check permissions."));
            continue;
        }
        // Only queues the bundle in the journal; nothing is written to the VST3 folder until
        // placeAll.
        run.journal.addItem (InstallFolders::Kind::plugins, vst3, bundle, bundle.getFileName());
        run.anythingInstalled = true;
    }
}

void addPrograms (Run& run)
{
    for (const auto& program : run.programs)
    {
        const auto applications = run.context.getApplicationsFolder();
        if (! chosenFolderUsable (run, InstallFolders::Kind::programs, applications, "applications folder"))
            continue;
        if (const auto made = ensureFolder (applications); ! made)
        {
            run.fail ("Could not write the application to " + applications.getFullPathName() + ". "
                      + WriteFailureText::reason (made, applications, "Check permissions."));
            continue;
        }

        // The path the program will have once placed, so the menu entry can name it before it
        // exists.
        const auto target = InstallItems::childOf (applications, program.getFileName());
        run.journal.addItem (InstallFolders::Kind::programs, applications, program, program.getFileName());
        run.anythingInstalled = true;

        // A menu entry that cannot be made is no reason to fail the install.
        // It is written whole in the extraction folder and placed like every
        // other item, so the journal knows it before it is there.
        const auto shortcut = platform::MenuShortcut::getShortcutFileFor (target);
        const auto text = platform::MenuShortcut::buildEntryText (target);
        // The entry is written under a dot-prefixed name inside the extraction, so it sits beside
        // the extracted files and goes through the same placement.
        const auto made = run.extraction.getChildFile (".quorvelle-menu-" + shortcut.getFileName());
        // An empty entry text, a menu folder that cannot be made, or a failed write skips only the
        // menu entry; the program stays queued.
        if (text.isEmpty() || ! platform::FileOps::createFolder (shortcut.getParentDirectory()).ok
            || ! platform::FileOps::replaceFileAtomically (made, text).ok)
            continue;
        // lstat gives the written file's size and modification time, recorded with its content
        // hash like every extracted file.
        struct stat st {};
        if (::lstat (made.getFullPathName().toRawUTF8(), &st) != 0)
            continue;
        run.listing.files.push_back ({ made.getFileName(), (juce::int64) st.st_size,
                                       { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec },
                                       platform::ContentHash::ofFile (made) });
        // The menu entry goes in as its own kind, with the shortcut's folder as its root and the
        // shortcut's name as its target.
        run.journal.addItem (InstallFolders::Kind::menu, shortcut.getParentDirectory(), made, shortcut.getFileName());
    }
}

/** Keeps the archive's Sibelius files in the library so that they can be
    installed again later. A "Sibelius" folder already there is replaced only
    when the Hub made it: a user's own folder of that name is never touched. */
void storeSibeliusFiles (Run& run, const juce::File& source)
{
    const auto library = run.context.getLibraryFolder();
    // The stored copy always lives at "Sibelius" directly inside the library folder.
    const auto target = library.getChildFile ("Sibelius");
    const auto defaultLibrary = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");

    // A copy stored earlier in this same install (the archive carries more
    // than one "Sibelius" folder) is the Hub's own although not recorded yet.
    const bool placedByThisInstall = run.journal.getItemPaths().contains (target.getFullPathName());

    // An existing folder counts as the Hub's when this install queued it, the record lists it, or
    // it lies under the default library in Music; otherwise the install fails.
    if (target.exists() && ! (placedByThisInstall || isRecordedByHub (target) || target.isAChildOf (defaultLibrary)))
    {
        run.fail ("The library folder already holds a folder named Sibelius that was not installed by Quorvelle Hub ("
                  + target.getFullPathName() + "). Move or rename it, then install again.");
        return;
    }

    // The library folder is created if needed, and the whole source folder is queued to become
    // library/Sibelius.
    const auto made = ensureFolder (library);
    if (made)
    {
        run.journal.addItem (InstallFolders::Kind::library, library, source, "Sibelius");
        return;
    }

    run.fail ("Could not keep a copy of the Sibelius files in " + target.getFullPathName() + ". "
              + WriteFailureText::reason (made, library, "Check you have enough free disk space and that the drive is connected."));
}

void addSibeliusFiles (Run& run)
{
    for (const auto& source : run.sibeliusFolders)
    {
        // Searched once for each Sibelius folder the archive carries.
        const auto supportFolders = NotationSetup::findSibeliusFolders (run.context);

        // Copying into Sibelius support folders is optional, but the library copy below is stored
        // whether or not it is enabled.
        if (run.context.isInstallSibeliusFilesEnabled())
        {
            if (supportFolders.isEmpty())
            {
                // No Sibelius support folder is not a failure; the outcome only notes it.
                run.outcome.sibeliusFolderMissing = true;
            }
            else
            {
                juce::StringArray ignored;   // the journal's items are the record's paths
                // NotationSetup gets firstError and the journal directly, so its failures and
                // queued files join the same run.
                const auto added = NotationSetup::installSibeliusFiles (source, supportFolders, ignored, &run.firstError,
                                                                        &run.journal);
                run.outcome.sibeliusFilesAdded += added;
                // Only a positive count marks the install as having placed something.
                run.anythingInstalled = run.anythingInstalled || added > 0;
            }
        }

        storeSibeliusFiles (run, source);
    }
}

void addDoricoFiles (Run& run)
{
    for (const auto& source : run.doricoFolders)
    {
        // A Dorico folder is used only when it holds a PlaybackTemplateGenerators folder, matched
        // ignoring case, and Dorico files are enabled.
        if (! InstallItems::childIgnoringCase (source, "PlaybackTemplateGenerators").isDirectory()
            || ! run.context.isInstallDoricoFilesEnabled())
            continue;

        const auto supportFolders = NotationSetup::findDoricoFolders();
        // Unlike Sibelius, missing Dorico support folders skip the folder without any flag on the
        // outcome.
        if (supportFolders.isEmpty())
            continue;

        juce::StringArray ignored;
        const auto added = NotationSetup::installDoricoFiles (source, supportFolders, ignored, run.journal, &run.firstError);
        run.outcome.doricoFilesAdded += added;
        run.anythingInstalled = run.anythingInstalled || added > 0;
    }
}

/** The extraction's folders named like the pattern, at any depth, in walking
    order (depth first, by name), read from what the extraction wrote. */
juce::Array<juce::File> foldersNamed (const Run& run, const juce::String& pattern)
{
    // A folder is a folder entry or the parent of an entry: a file's own
    // path never counts, whatever its name ("Thing.vst3" as a file).
    std::set<juce::String> folders (run.listing.folders.begin(), run.listing.folders.end());
    // Adds every ancestor of every file path. For "A/B/c.txt" it adds "A/B" then "A"; for
    // "A/B/d.txt" inserting "A/B" fails, so the walk stops, since its ancestors are already in.
    for (const auto& e : run.listing.files)
        for (auto folder = e.path; folder.containsChar ('/');)
        {
            folder = folder.upToLastOccurrenceOf ("/", false, false);
            if (! folders.insert (folder).second)
                break;
        }
    std::vector<juce::String> found;
    // Matches only the last path component, ignoring case, so "x/Thing.VST3" matches "*.vst3".
    for (const auto& folder : folders)
        if (folder.fromLastOccurrenceOf ("/", false, false).matchesWildcard (pattern, true))
            found.push_back (folder);
    // Ordered by walksBefore, so the items come in the same order a walk of the folders gives.
    std::sort (found.begin(), found.end(), [] (const juce::String& a, const juce::String& b)
               { return ownership::PlacedManifest::walksBefore (a, b); });
    juce::Array<juce::File> files;
    for (const auto& folder : found)
        files.add (InstallItems::childOf (run.extraction, folder));
    return files;
}

void findItems (Run& run)
{
    run.bundles = foldersNamed (run, "*.vst3");
    // Top level only: programs in subfolders are helpers of the product.
    std::vector<juce::String> programs;
    // Only top-level entries ending in ".exe", ignoring case, count as programs.
    for (const auto& e : run.listing.files)
        if (! e.path.containsChar ('/') && e.path.matchesWildcard ("*.exe", true))
            programs.push_back (e.path);
    // Sorting then unique drops a path the listing names twice, so a program is never queued
    // twice.
    std::sort (programs.begin(), programs.end());
    programs.erase (std::unique (programs.begin(), programs.end()), programs.end());
    for (const auto& p : programs)
        run.programs.add (InstallItems::childOf (run.extraction, p));
    run.libraries = foldersNamed (run, "SamplerInstruments");
    run.sibeliusFolders = foldersNamed (run, "Sibelius");
    run.doricoFolders = foldersNamed (run, "Dorico");
}

/** The text for a placement that failed, by the kind of folder it failed in. */
juce::String placementFailure (const Run& run, const platform::FileResult& placed, const SoundLibraryInstaller::Stage& library)
{
    // The error text carries the failing path, which tells a Sibelius copy from a sound library
    // write within the library folder.
    const auto at = placed.error;
    const auto why = [&] (const juce::File& root, const char* whenUnknown)
    { return WriteFailureText::reason (placed, root, whenUnknown); };
    const char* const freeSpaceOrDrive = "Check you have enough free disk space and that the drive is connected.";
    // The root the placement was working in when it failed, when the journal knows it.
    if (const auto* failed = run.journal.getFailedRoot())
    {
        const auto& root = *failed;
            switch (root.kind)
            {
                case InstallFolders::Kind::plugins:
                    return "Could not write to the VST3 folder (" + root.folder.getFullPathName() + "). "
                           + why (root.folder, "Check permissions.");
                case InstallFolders::Kind::programs:
                // A program and its menu entry share one message naming the applications folder.
                case InstallFolders::Kind::menu:
                    return "Could not write the application to " + run.context.getApplicationsFolder().getFullPathName()
                           + ". " + why (root.folder, "Check permissions.");
                case InstallFolders::Kind::library:
                    // A library failure mentioning library/Sibelius is the stored Sibelius copy;
                    // anything else there is the sound library, at its own target or at
                    // SamplerInstruments under the root.
                    if (at.contains (root.folder.getChildFile ("Sibelius").getFullPathName()))
                        return "Could not keep a copy of the Sibelius files in " + root.folder.getChildFile ("Sibelius").getFullPathName()
                               + ". " + why (root.folder, freeSpaceOrDrive);
                    return SoundLibraryInstaller::writeFailure (library.target != juce::File() ? library.target
                                                                                              : root.folder.getChildFile ("SamplerInstruments"),
                                                                placed.errorCode);
                case InstallFolders::Kind::notation:
                    // A path containing "/Steinberg/" selects the Dorico text; any other notation
                    // path gets the Sibelius text.
                    return "Could not copy the " + juce::String (at.contains ("/Steinberg/") ? "Dorico" : "Sibelius") + " files to "
                           + root.folder.getFullPathName() + ". " + why (root.folder, "Check permissions.");
            }
    }
    // With no failed root known, a staged sound library still gets its own message.
    if (library.target != juce::File())
        return SoundLibraryInstaller::writeFailure (library.target, placed.errorCode);
    return "Could not install: " + at;
}
} // namespace installpipeline_detail

bool InstallPipeline::isSafeProductId (const juce::String& productId)
{
    // Only letters, digits, '.', '_' and '-' pass, so no '/' can reach the folder name; "." and
    // ".." are refused on their own. "synth-2.1" passes, "a/b" and "" fail.
    return productId.isNotEmpty() && productId != "." && productId != ".."
           && productId.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

juce::File InstallPipeline::getExtractionFolder (const juce::String& productId)
{
    // Checked only in debug builds; callers must test the id first, as installArchive does.
    jassert (isSafeProductId (productId));
    return platform::KnownFolders::getPrivateTempFolder().getChildFile ("Quorvelle_Install_" + productId);
}

InstallOutcome InstallPipeline::installArchive (InstallContext& context, const InstallJob& job)
{
    using namespace installpipeline_detail;

    InstallOutcome outcome;

    // The id is checked before any folder name is built from it.
    if (! isSafeProductId (job.productId))
    {
        outcome.error = "Cannot install a product with the id \"" + job.productId + "\".";
        return outcome;
    }

    // Every header is checked before anything is written.
    ArchiveExtractor extractor (job.archiveFile);
    // scan reads every header before anything is written to disk.
    const auto scanned = extractor.scan();
    if (scanned.status == ArchiveExtractor::Status::notAnArchive)
    {
        outcome.error = invalidArchiveText;
        return outcome;
    }
    if (scanned.status != ArchiveExtractor::Status::extracted)
    {
        outcome.error = "Failed to extract: " + scanned.message;
        return outcome;
    }

    // A leftover of an interrupted install of this product goes first.
    ExtractionFolder extraction (getExtractionFolder (job.productId));
    InstallItems::remove (extraction.folder);
    if (const auto made = platform::FileOps::createFolder (extraction.folder); ! made)
    {
        outcome.error = "Failed to extract: " + made.error;
        return outcome;
    }

    // Extraction happens only after the headers were found valid and the folder is freshly empty.
    const auto extracted = extractor.extractTo (extraction.folder);
    if (extracted.status != ArchiveExtractor::Status::extracted)
    {
        outcome.error = "Failed to extract: " + extracted.message;
        return outcome;
    }

    // Nothing installed is touched unless the next start can put it right.
    InstallJournal journal (job.productId, job.version, InstallFolders::current (context));
    juce::String whyNot;
    if (! journal.begin (whyNot))
    {
        outcome.error = whyNot;
        return outcome;
    }

    // The Run takes the listing extractTo produced; findItems reads only that listing, not the
    // disk.
    Run run { context, job, outcome, journal, extraction.folder, extractor.takeListing() };
    findItems (run);

    // Programs follow bundles, and both run before the library step, which gets the listing after
    // menu entries were added.
    addBundles (run);
    addPrograms (run);

    SoundLibraryInstaller::Stage libraryStage { outcome.installedPaths, run.anythingInstalled, run.firstError, journal,
                                                extraction.folder, &run.listing };
    // When the sound library step returns false, the Sibelius and Dorico steps are skipped.
    if (SoundLibraryInstaller::addItems (context, run.libraries, libraryStage))
    {
        addSibeliusFiles (run);
        addDoricoFiles (run);
    }

    // Nothing is placed unless everything can be.
    if (run.firstError.isNotEmpty() || ! run.anythingInstalled)
    {
        journal.rollBack();
        outcome.installedPaths.clear();
        outcome.error = run.firstError.isNotEmpty() ? run.firstError : juce::String (nothingFoundText);
        return outcome;
    }

    const auto placed = journal.placeAll (extraction.folder, run.listing);
    // finishPlacing is told whether placement succeeded, and its own result must also hold for the
    // install to go on.
    const bool libraryWhole = SoundLibraryInstaller::finishPlacing (libraryStage, placed.ok);
    if (! placed || ! libraryWhole)
    {
        journal.rollBack();
        outcome.installedPaths.clear();
        // The rollback removed the notation files too, so their counts must not report them.
        outcome.sibeliusFilesAdded = outcome.doricoFilesAdded = 0;   // undone
        // An unwritable journal reports placeAll's own error first, then any error recorded while
        // gathering, and only then a text chosen by the root that failed.
        outcome.error = journal.journalUnwritable() ? placed.error
                        : run.firstError.isNotEmpty()  ? run.firstError
                                                       : placementFailure (run, placed, libraryStage);
        return outcome;
    }

    RemovalNotes notes;
    // The commit writes the record of what was placed; RemovalNotes collects lines that are added
    // to the notices on success.
    if (! journal.commit (whyNot, notes))
    {
        outcome.installedPaths.clear();
        outcome.error = whyNot.isNotEmpty() ? whyNot : recordFailureText();
        return outcome;
    }

    outcome.installed = true;
    // The reported paths are the journal's items, not what the steps added to installedPaths.
    outcome.installedPaths = journal.getItemPaths();
    outcome.notices = run.folderNotices;
    outcome.notices.addArray (notes.lines());
    // Sample player settings are written only when the library step asked for it.
    if (libraryStage.pointSamplePlayer)
        NotationSetup::writeSamplePlayerSettings (context, {});
    return outcome;
}
