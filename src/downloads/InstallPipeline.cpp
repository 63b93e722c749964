#include "downloads/InstallPipeline.h"

#include "downloads/ArchiveExtractor.h"
#include "downloads/InstallItems.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "downloads/NotationSetup.h"
#include "downloads/SoundLibraryInstaller.h"
#include "platform/KnownFolders.h"
#include "platform/MenuShortcut.h"

namespace installpipeline_detail
{
const char* const invalidArchiveText = "Downloaded file is not a valid archive";
const char* const nothingFoundText = "No plugin files found in archive";

/** What one install found in its extraction folder and has placed so far. */
struct Run
{
    InstallContext& context;
    const InstallJob& job;
    InstallOutcome& outcome;
    InstallJournal& journal;
    juce::File extraction;

    juce::Array<juce::File> bundles, programs, libraries, sibeliusFolders, doricoFolders;
    juce::Array<juce::File> allFound;
    bool anythingInstalled = false;
    juce::String firstError;

    void fail (const juce::String& text)
    {
        if (firstError.isEmpty())
            firstError = text;
    }

    /** An item may be renamed out of the extraction folder only when no other
        item found for any stage lies inside it or holds it: later stages
        must still find exactly what a copy would have left. */
    bool mayMove (const juce::File& item) const
    {
        for (const auto& other : allFound)
            if (other != item && (other.isAChildOf (item) || item.isAChildOf (other)))
                return false;
        return true;
    }
};

juce::String recordFailureText()
{
    return "Could not write the list of installed products (" + InstalledRecord::getFile().getFullPathName()
           + "). Check you have enough free disk space and try again.";
}

/** Deletes the extraction folder on every way out. */
struct ExtractionFolder
{
    explicit ExtractionFolder (juce::File f) : folder (std::move (f)) {}
    ~ExtractionFolder() { InstallItems::remove (folder); }
    juce::File folder;
};

/** An existing folder, created (with its parents) when missing; why not
    in whyNot. */
bool ensureFolder (const juce::File& folder, juce::String& whyNot)
{
    if (folder == juce::File())
    {
        whyNot = "no folder set";
        return false;
    }
    if (! folder.exists())
        if (const auto made = platform::FileOps::createFolder (folder); ! made.ok)
            whyNot = made.error;
    if (folder.isDirectory())
        return true;
    if (whyNot.isEmpty())
        whyNot = "something else is at that path";
    return false;
}

bool ensureFolder (const juce::File& folder)
{
    juce::String whyNot;
    return ensureFolder (folder, whyNot);
}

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

void placeBundles (Run& run)
{
    for (const auto& bundle : run.bundles)
    {
        const auto vst3 = run.context.getVst3Folder();
        juce::String whyNot;
        if (! ensureFolder (vst3, whyNot))
        {
            run.fail ("Could not create the VST3 folder (" + vst3.getFullPathName() + "): " + whyNot + ". Check permissions.");
            continue;
        }

        const auto target = InstallItems::childOf (vst3, bundle.getFileName());
        if (run.journal.place (bundle, target, run.mayMove (bundle)).ok)
        {
            run.anythingInstalled = true;
            run.outcome.installedPaths.add (target.getFullPathName());
        }
        else
        {
            run.fail ("Could not write to the VST3 folder (" + vst3.getFullPathName() + "). Check permissions.");
        }
    }
}

void placePrograms (Run& run)
{
    for (const auto& program : run.programs)
    {
        const auto applications = run.context.getApplicationsFolder();
        const auto failureText = "Could not write the application to " + applications.getFullPathName() + ". Check permissions.";
        if (! ensureFolder (applications))
        {
            run.fail (failureText);
            continue;
        }

        const auto target = InstallItems::childOf (applications, program.getFileName());
        if (! run.journal.place (program, target, run.mayMove (program)).ok)
        {
            run.fail (failureText);
            continue;
        }

        run.anythingInstalled = true;
        run.outcome.installedPaths.add (target.getFullPathName());

        // A menu entry that cannot be made is no reason to fail the install.
        // It is written whole in the extraction folder and placed like every
        // other item, so the journal knows it by identity before it is there.
        const auto shortcut = platform::MenuShortcut::getShortcutFileFor (target);
        const auto text = platform::MenuShortcut::buildEntryText (target);
        const auto made = run.extraction.getChildFile (".quorvelle-menu-" + shortcut.getFileName());
        if (text.isNotEmpty() && platform::FileOps::createFolder (shortcut.getParentDirectory()).ok
            && platform::FileOps::replaceFileAtomically (made, text).ok && run.journal.place (made, shortcut, true).ok)
            run.outcome.installedPaths.add (shortcut.getFullPathName());
    }
}

/** Keeps the archive's Sibelius files in the library so that they can be
    installed again later. A "Sibelius" folder already there is replaced only
    when the Hub made it: a user's own folder of that name is never deleted. */
void storeSibeliusFiles (Run& run, const juce::File& source)
{
    const auto library = run.context.getLibraryFolder();
    const auto target = library.getChildFile ("Sibelius");
    const auto defaultLibrary = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");

    // A copy stored earlier in this same install (the archive carries more
    // than one "Sibelius" folder) is the Hub's own although not recorded yet.
    const bool placedByThisInstall = run.outcome.installedPaths.contains (target.getFullPathName());

    if (target.exists() && ! (placedByThisInstall || isRecordedByHub (target) || target.isAChildOf (defaultLibrary)))
    {
        run.fail ("The library folder already holds a folder named Sibelius that was not installed by Quorvelle Hub ("
                  + target.getFullPathName() + "). Move or rename it, then install again.");
        return;
    }

    const bool placed = ensureFolder (library) && run.journal.place (source, target, false).ok;
    if (placed)
    {
        run.outcome.installedPaths.add (target.getFullPathName());
        return;
    }

    run.fail ("Could not keep a copy of the Sibelius files in " + target.getFullPathName()
              + ". Check you have enough free disk space and that the drive is connected.");
}

void placeSibeliusFiles (Run& run)
{
    for (const auto& source : run.sibeliusFolders)
    {
        const auto supportFolders = NotationSetup::findSibeliusFolders (run.context);

        if (run.context.isInstallSibeliusFilesEnabled())
        {
            if (supportFolders.isEmpty())
            {
                run.outcome.sibeliusFolderMissing = true;
            }
            else
            {
                const auto added = NotationSetup::installSibeliusFiles (source, supportFolders,
                                                                        run.outcome.installedPaths, &run.firstError,
                                                                        &run.journal);
                run.outcome.sibeliusFilesAdded += added;
                run.anythingInstalled = run.anythingInstalled || added > 0;
            }
        }

        storeSibeliusFiles (run, source);
    }
}

void placeDoricoFiles (Run& run)
{
    for (const auto& source : run.doricoFolders)
    {
        if (! InstallItems::childIgnoringCase (source, "PlaybackTemplateGenerators").isDirectory()
            || ! run.context.isInstallDoricoFilesEnabled())
            continue;

        const auto supportFolders = NotationSetup::findDoricoFolders();
        if (supportFolders.isEmpty())
            continue;

        const auto added = NotationSetup::installDoricoFiles (source, supportFolders, run.outcome.installedPaths,
                                                              run.journal, &run.firstError);
        run.outcome.doricoFilesAdded += added;
        run.anythingInstalled = run.anythingInstalled || added > 0;
    }
}

void findItems (Run& run, const juce::File& root)
{
    run.bundles = InstallItems::findFolders (root, "*.vst3");
    // Top level only: programs in subfolders are helpers of the product.
    run.programs = InstallItems::findFiles (root, "*.exe", false);
    run.libraries = InstallItems::findFolders (root, "SamplerInstruments");
    run.sibeliusFolders = InstallItems::findFolders (root, "Sibelius");
    run.doricoFolders = InstallItems::findFolders (root, "Dorico");

    for (const auto* list : { &run.bundles, &run.programs, &run.libraries, &run.sibeliusFolders, &run.doricoFolders })
        run.allFound.addArray (*list);
}

/** Records what was placed, or puts everything back as it was: an install
    is whole and recorded, or it did not happen. */
void finish (Run& run)
{
    auto& outcome = run.outcome;

    // Files the record does not list show as not installed and can never be
    // uninstalled: an install whose record could not be written is undone.
    if (run.anythingInstalled && run.firstError.isEmpty())
    {
        if (! run.journal.commit (outcome.installedPaths))
            run.fail (recordFailureText());
    }
    else
    {
        run.journal.rollBack();
    }

    if (! (run.anythingInstalled && run.firstError.isEmpty()))
        outcome.installedPaths.clear();

    outcome.installed = run.anythingInstalled && run.firstError.isEmpty();
    outcome.error = outcome.installed ? juce::String()
                                      : (run.firstError.isNotEmpty() ? run.firstError : juce::String (nothingFoundText));
}
} // namespace installpipeline_detail

bool InstallPipeline::isSafeProductId (const juce::String& productId)
{
    return productId.isNotEmpty() && productId != "." && productId != ".."
           && productId.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

juce::File InstallPipeline::getExtractionFolder (const juce::String& productId)
{
    jassert (isSafeProductId (productId));
    return platform::KnownFolders::getPrivateTempFolder().getChildFile ("Quorvelle_Install_" + productId);
}

InstallOutcome InstallPipeline::installArchive (InstallContext& context, const InstallJob& job)
{
    using namespace installpipeline_detail;

    InstallOutcome outcome;

    if (! isSafeProductId (job.productId))
    {
        outcome.error = "Cannot install a product with the id \"" + job.productId + "\".";
        return outcome;
    }

    // Every header is checked before anything is written.
    ArchiveExtractor extractor (job.archiveFile);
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
    if (const auto made = extraction.folder.createDirectory(); made.failed())
    {
        outcome.error = "Failed to extract: " + made.getErrorMessage();
        return outcome;
    }

    const auto extracted = extractor.extractTo (extraction.folder);
    if (extracted.status != ArchiveExtractor::Status::extracted)
    {
        outcome.error = "Failed to extract: " + extracted.message;
        return outcome;
    }

    // Nothing installed is touched unless the next start can put it right.
    InstallJournal journal (job.productId, job.version, InstallFolders::current (context));
    if (! journal.begin())
    {
        outcome.error = recordFailureText();
        return outcome;
    }

    Run run { context, job, outcome, journal, extraction.folder };
    findItems (run, extraction.folder);

    placeBundles (run);
    placePrograms (run);

    SoundLibraryInstaller::Stage libraryStage { outcome.installedPaths, run.anythingInstalled, run.firstError,
                                                [&run] (const juce::File& item) { return run.mayMove (item); },
                                                journal };
    if (SoundLibraryInstaller::run (context, run.libraries, libraryStage))
    {
        placeSibeliusFiles (run);
        placeDoricoFiles (run);
    }

    finish (run);
    return outcome;
}
