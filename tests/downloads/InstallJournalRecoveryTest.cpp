// Install journals met at start that name what the Hub never placed: a
// user's folder, a path through a linked folder, the record itself, a placed
// bundle the user has put files into or rewritten since, a copy that took
// its name, journals of the earlier formats; and the item placed, met again
// under other device numbers (a remount). With real files: what the user
// has survives, and only the very item the Hub placed is removed.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "platform/FaultInjection.h"
#include "platform/FileIdentity.h"
#include "platform/ItemFingerprint.h"
#include "platform/KnownFolders.h"
#include "services/HubLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using platform::KnownFolders;

juce::File vst3() { return KnownFolders::getProgramFiles().getChildFile ("Common Files/VST3"); }
juce::File documents() { return KnownFolders::getProfile().getChildFile ("Documents"); }

/** How a journal item names the item it placed. */
enum class Placed
{
    unnamed,        // not at all
    shape,          // identity and shape, as journals before fingerprints did
    fingerprint,    // identity and fingerprint
    remounted       // fingerprint, with the identity the item had on another device
};

/** One journal item as a journal on disk holds it. */
struct JournalItem
{
    juce::File target;
    juce::File aside;
    Placed placed = Placed::unnamed;   // taken of the item as it is now
};

/** Writes the product's journal; folders: the plug-in folders it names
    ({} writes the earlier format, without folders or identities). */
void writeJournal (const std::vector<JournalItem>& items, const juce::Array<juce::File>& pluginFolders, bool earlierFormat)
{
    auto* document = new juce::DynamicObject();
    const juce::var value (document);
    document->setProperty ("product", "001");
    document->setProperty ("version", "2.0");
    document->setProperty ("installedAt", "2026-01-01T00:00:00.000Z");
    if (! earlierFormat)
    {
        InstallFolders folders;
        for (const auto& folder : pluginFolders)
            folders.add (InstallFolders::Kind::plugins, folder);
        document->setProperty ("folders", folders.toVar());
    }
    juce::Array<juce::var> list;
    for (const auto& item : items)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("target", item.target.getFullPathName());
        entry->setProperty ("aside", item.aside == juce::File() ? juce::String() : item.aside.getFullPathName());
        entry->setProperty ("staging", "");
        auto identity = platform::FileIdentity::of (item.target);
        if (item.placed == Placed::remounted)
            identity.device += 1;
        if (item.placed != Placed::unnamed)
            entry->setProperty ("placed", identity.toString());
        if (item.placed == Placed::shape)
            entry->setProperty ("shape", platform::FileIdentity::shapeOf (item.target));
        else if (item.placed != Placed::unnamed)
            entry->setProperty ("fingerprint", platform::ItemFingerprint::of (item.target, platform::ItemFingerprint::Hashing::allFiles));
        list.add (juce::var (entry));
    }
    document->setProperty ("items", list);
    const auto file = InstallJournal::getFile ("001");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (value)));
}

enum class JournalAfter { gone, keptAsBad };

struct Case
{
    const char* what;
    /** Lays out the files and writes the journal; returns the user's files
        (path -> content) that must survive. */
    std::function<std::map<juce::String, juce::String>()> prepare;
    JournalAfter journal;
    /** Checked afterwards (the Hub's own items). */
    std::function<void()> check = {};
};

juce::File userFile (std::map<juce::String, juce::String>& files, const juce::File& file, const juce::String& text)
{
    installtest::writeFile (file, text);
    files[file.getFullPathName()] = text;
    return file;
}
} // namespace

TEST (InstallJournalRecoveryTest, hostileAndEarlierJournalsLeaveEveryUserFileAndRemoveOnlyTheItemPlaced)
{
    const auto bundle = [] { return vst3().getChildFile ("Product.vst3"); };
    const auto aside = [] { return vst3().getChildFile (".quorvelle-old-Product.vst3-0123456789abcdef"); };
    const auto kept = [] { return vst3().getChildFile ("Product.vst3 (changed, kept by Quorvelle Hub)"); };

    const std::vector<Case> cases {
        { "a new item naming the user's Documents", []
          {
              std::map<juce::String, juce::String> files;
              userFile (files, documents().getChildFile ("tax/2025.pdf"), "the user's");
              writeJournal ({ { documents(), {}, Placed::shape } }, { vst3() }, false);
              return files;
          }, JournalAfter::keptAsBad },
        { "the same in the earlier format", []
          {
              std::map<juce::String, juce::String> files;
              userFile (files, documents().getChildFile ("letter.odt"), "the user's");
              writeJournal ({ { documents(), {} } }, {}, true);
              return files;
          }, JournalAfter::keptAsBad },
        { "a file reached through a linked folder in the VST3 folder", []
          {
              std::map<juce::String, juce::String> files;
              const auto mine = userFile (files, documents().getChildFile ("preset.txt"), "the user's");
              EXPECT_TRUE (vst3().createDirectory());
              EXPECT_TRUE (documents().createSymbolicLink (vst3().getChildFile ("Presets"), true));
              writeJournal ({ { vst3().getChildFile ("Presets/preset.txt"), {}, Placed::shape } }, { vst3() }, false);
              return files;
          }, JournalAfter::keptAsBad },
        { "a bundle name that is a link to the user's Documents", []
          {
              std::map<juce::String, juce::String> files;
              userFile (files, documents().getChildFile ("thesis.tex"), "the user's");
              EXPECT_TRUE (vst3().createDirectory());
              EXPECT_TRUE (documents().createSymbolicLink (vst3().getChildFile ("Linked.vst3"), true));
              writeJournal ({ { vst3().getChildFile ("Linked.vst3"), {}, Placed::shape } }, { vst3() }, false);
              return files;
          }, JournalAfter::gone },   // the link alone may go; what it leads to stays
        { "the user's .ssh folder", []
          {
              std::map<juce::String, juce::String> files;
              userFile (files, KnownFolders::getProfile().getChildFile (".ssh/id_ed25519"), "key");
              writeJournal ({ { KnownFolders::getProfile().getChildFile (".ssh"), {}, Placed::shape } }, { vst3() }, false);
              return files;
          }, JournalAfter::keptAsBad },
        { "the installed-products record itself", []
          {
              std::map<juce::String, juce::String> files;
              EXPECT_TRUE (InstalledRecord::addEntry ("007", "1.0", { vst3().getChildFile ("Cadentor.vst3").getFullPathName() }));
              files[InstalledRecord::getFile().getFullPathName()] = InstalledRecord::getFile().loadFileAsString();
              writeJournal ({ { InstalledRecord::getFile(), {}, Placed::shape } }, { vst3() }, false);
              return files;
          }, JournalAfter::keptAsBad },
        { "a journal that claims the user's Documents as a plug-in folder", []
          {
              std::map<juce::String, juce::String> files;
              userFile (files, documents().getChildFile ("Mine.vst3/notes.txt"), "the user's");
              writeJournal ({ { documents().getChildFile ("Mine.vst3"), {}, Placed::shape } }, { documents() }, false);
              return files;
          }, JournalAfter::keptAsBad },
        { "a placed bundle the user has put a preset into since (journal with shapes)", [bundle, aside, kept]
          {
              std::map<juce::String, juce::String> files;
              installtest::writeFile (aside().getChildFile ("Contents/plugin.so"), "old");
              installtest::writeFile (bundle().getChildFile ("Contents/plugin.so"), "new");
              writeJournal ({ { bundle(), aside(), Placed::shape } }, { vst3() }, false);
              installtest::writeFile (bundle().getChildFile ("Presets/mine.preset"), "the user's");
              files[kept().getChildFile ("Presets/mine.preset").getFullPathName()] = "the user's";
              return files;
          }, JournalAfter::gone,
          [bundle, aside, kept]
          {
              // One whole version stands; what changed is kept beside it.
              EXPECT_EQ (bundle().getChildFile ("Contents/plugin.so").loadFileAsString(), "old");
              EXPECT_EQ (kept().getChildFile ("Contents/plugin.so").loadFileAsString(), "new");
              EXPECT_FALSE (aside().exists());
              const auto log = HubLog::getInstance().getRecentText();
              EXPECT_TRUE (log.contains ("kept " + bundle().getFullPathName() + " (placed by an unfinished install) (not made by "
                                         "the Hub: its content changed since the Hub placed it)"));
              EXPECT_TRUE (log.contains ("kept " + bundle().getFullPathName() + " as " + kept().getFileName()));
              EXPECT_TRUE (log.contains ("undone: 1 item put back, 1 item kept (not shown to be the Hub's)"));
          } },
        { "a preset rewritten in place inside a placed bundle (same names, same inode)", [bundle, aside, kept]
          {
              std::map<juce::String, juce::String> files;
              installtest::writeFile (aside().getChildFile ("Contents/plugin.so"), "old");
              installtest::writeFile (bundle().getChildFile ("Contents/plugin.so"), "new");
              installtest::writeFile (bundle().getChildFile ("Presets/factory.preset"), "factory");
              writeJournal ({ { bundle(), aside(), Placed::fingerprint } }, { vst3() }, false);
              const auto preset = bundle().getChildFile ("Presets/factory.preset");
              {
                  juce::FileOutputStream out (preset);   // the same file, rewritten
                  EXPECT_TRUE (out.openedOk());
                  out.setPosition (0);
                  out.writeText ("the user's", false, false, nullptr);
              }
              files[kept().getChildFile ("Presets/factory.preset").getFullPathName()] = "the user's";
              return files;
          }, JournalAfter::gone,
          [bundle, kept]
          {
              EXPECT_EQ (bundle().getChildFile ("Contents/plugin.so").loadFileAsString(), "old");
              EXPECT_EQ (kept().getChildFile ("Contents/plugin.so").loadFileAsString(), "new");
          } },
        { "the user's copy of the placed bundle, files and times alike, under its name (another inode)", [bundle, aside]
          {
              std::map<juce::String, juce::String> files;
              installtest::writeFile (bundle().getChildFile ("Contents/plugin.so"), "new");
              const auto copy = vst3().getChildFile ("Copy.vst3");
              EXPECT_TRUE (copy.getChildFile ("Contents").createDirectory());
              EXPECT_TRUE (bundle().getChildFile ("Contents/plugin.so").copyFileTo (copy.getChildFile ("Contents/plugin.so")));
              EXPECT_TRUE (copy.getChildFile ("Contents/plugin.so")
                               .setLastModificationTime (bundle().getChildFile ("Contents/plugin.so").getLastModificationTime()));
              writeJournal ({ { bundle(), {}, Placed::fingerprint } }, { vst3() }, false);
              EXPECT_EQ (platform::ItemFingerprint::of (copy, platform::ItemFingerprint::Hashing::allFiles),
                         platform::ItemFingerprint::of (bundle(), platform::ItemFingerprint::Hashing::allFiles));
              EXPECT_TRUE (bundle().deleteRecursively());
              EXPECT_TRUE (copy.moveFileTo (bundle()));
              files[bundle().getChildFile ("Contents/plugin.so").getFullPathName()] = "new";
              return files;
          }, JournalAfter::gone,
          []
          {
              EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("another item on the same disk"));
          } },
        { "the item placed, met under another device number (a remount): removed, the old one put back", [bundle, aside]
          {
              std::map<juce::String, juce::String> files;
              installtest::writeFile (aside().getChildFile ("Contents/plugin.so"), "old");
              installtest::writeFile (bundle().getChildFile ("Contents/plugin.so"), "new");
              userFile (files, vst3().getChildFile ("Someone Else.vst3/Contents/plugin.so"), "another maker's");
              writeJournal ({ { bundle(), aside(), Placed::remounted } }, { vst3() }, false);
              return files;
          }, JournalAfter::gone,
          [bundle, aside]
          {
              EXPECT_EQ (bundle().getChildFile ("Contents/plugin.so").loadFileAsString(), "old");
              EXPECT_FALSE (aside().exists());
              EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("undone: 1 item put back, 1 item deleted"));
          } },
        { "an item the user replaced since (another inode)", [bundle]
          {
              std::map<juce::String, juce::String> files;
              installtest::writeFile (bundle().getChildFile ("Contents/plugin.so"), "new");
              writeJournal ({ { bundle(), {}, Placed::shape } }, { vst3() }, false);
              const auto replacement = vst3().getChildFile ("Replacement.vst3");
              installtest::writeFile (replacement.getChildFile ("Contents/plugin.so"), "the user's build");
              EXPECT_TRUE (bundle().deleteRecursively());
              EXPECT_TRUE (replacement.moveFileTo (bundle()));
              files[bundle().getChildFile ("Contents/plugin.so").getFullPathName()] = "the user's build";
              return files;
          }, JournalAfter::gone },
        { "the earlier format: a new item is never removed, an old one is renamed back", [aside]
          {
              std::map<juce::String, juce::String> files;
              const auto other = vst3().getChildFile ("Other.vst3");
              const auto otherAside = vst3().getChildFile (".quorvelle-old-Other.vst3-0123456789abcdef");
              installtest::writeFile (otherAside.getChildFile ("Contents/plugin.so"), "old other");
              userFile (files, vst3().getChildFile ("New.vst3/Contents/plugin.so"), "perhaps the user's");
              writeJournal ({ { vst3().getChildFile ("New.vst3"), {} }, { other, otherAside } }, {}, true);
              return files;
          }, JournalAfter::gone,
          []
          {
              EXPECT_EQ (vst3().getChildFile ("Other.vst3/Contents/plugin.so").loadFileAsString(), "old other");
          } },
        { "the earlier format with only old items to put back", []
          {
              std::map<juce::String, juce::String> files;
              const auto otherAside = vst3().getChildFile (".quorvelle-old-Other.vst3-0123456789abcdef");
              installtest::writeFile (otherAside.getChildFile ("Contents/plugin.so"), "old other");
              userFile (files, vst3().getChildFile ("notes.txt"), "the user's");
              writeJournal ({ { vst3().getChildFile ("Other.vst3"), otherAside } }, {}, true);
              return files;
          }, JournalAfter::gone,
          []
          {
              EXPECT_EQ (vst3().getChildFile ("Other.vst3/Contents/plugin.so").loadFileAsString(), "old other");
          } },
        { "the very item placed, unchanged: removed and the old one put back", [bundle, aside]
          {
              std::map<juce::String, juce::String> files;
              installtest::writeFile (aside().getChildFile ("Contents/plugin.so"), "old");
              installtest::writeFile (bundle().getChildFile ("Contents/plugin.so"), "new");
              userFile (files, vst3().getChildFile ("Someone Else.vst3/Contents/plugin.so"), "another maker's");
              writeJournal ({ { bundle(), aside(), Placed::shape } }, { vst3() }, false);
              return files;
          }, JournalAfter::gone,
          [bundle, aside]
          {
              EXPECT_EQ (bundle().getChildFile ("Contents/plugin.so").loadFileAsString(), "old");
              EXPECT_FALSE (aside().exists());
              const auto log = HubLog::getInstance().getRecentText();
              EXPECT_TRUE (log.contains ("deleted " + bundle().getFullPathName() + " (placed by an unfinished install)"));
              EXPECT_TRUE (log.contains ("put back " + bundle().getFullPathName()));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        const auto userFiles = c.prepare();
        const auto journal = InstallJournal::getFile ("001");
        const auto journalText = journal.loadFileAsString();
        ASSERT_TRUE (journalText.isNotEmpty());

        {
            DownloadManager restarted (DownloadManager::TokenSource {});
        }

        for (const auto& [path, text] : userFiles)
            EXPECT_EQ (juce::File (path).loadFileAsString(), text) << path;
        EXPECT_FALSE (journal.exists());
        const auto bad = journal.getSiblingFile ("install_journal_001.json.bad");
        EXPECT_EQ (bad.existsAsFile(), c.journal == JournalAfter::keptAsBad);
        if (bad.existsAsFile())
            EXPECT_EQ (bad.loadFileAsString(), journalText);
        if (c.check)
            c.check();
    }
}

TEST (InstallJournalRecoveryTest, aRecoveryTheDiskRefusesKeepsItsJournalAndFinishesAtTheNextStart)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    const auto bundle = vst3().getChildFile ("Product.vst3");
    const auto aside = vst3().getChildFile (".quorvelle-old-Product.vst3-0123456789abcdef");
    installtest::writeFile (aside.getChildFile ("Contents/plugin.so"), "old");
    installtest::writeFile (bundle.getChildFile ("Contents/plugin.so"), "new");
    writeJournal ({ { bundle, aside, Placed::fingerprint } }, { vst3() }, false);
    const auto journal = InstallJournal::getFile ("001");
    const auto bad = journal.getSiblingFile ("install_journal_001.json.bad");

    // The old version cannot be renamed back now (a read-only moment).
    platform::FaultInjection::setRenameFailsFrom (vst3());
    {
        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        EXPECT_TRUE (journal.existsAsFile()) << "kept to try again";
        EXPECT_FALSE (bad.exists());
        EXPECT_TRUE (restarted.takeStartupNotices().joinIntoString ("\n").contains ("It tries again at the next start."));
        const auto log = HubLog::getInstance().getRecentText();
        EXPECT_TRUE (log.contains ("undone: 1 item deleted, left for the next start: " + aside.getFullPathName()
                                   + " could not be renamed back")) << log;
        EXPECT_TRUE (log.contains ("install journal install_journal_001.json kept to try again at the next start"));
    }

    platform::FaultInjection::reset();
    {
        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        EXPECT_TRUE (restarted.takeStartupNotices().isEmpty());
    }
    EXPECT_FALSE (journal.exists());
    EXPECT_FALSE (bad.exists());
    EXPECT_EQ (bundle.getChildFile ("Contents/plugin.so").loadFileAsString(), "old");
    EXPECT_FALSE (aside.exists());
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("was cut short before it was recorded; undone: 1 item put back"));
}
