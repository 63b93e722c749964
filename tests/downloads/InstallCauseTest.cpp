// An install that cannot write its files says the true cause, met for real:
// a full disk, a read-only one, a folder the Hub may not write to, an
// install folder that is a link leading to no folder, and a drive that is
// not there.

#include "InstallTestSupport.h"

#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "support/FullFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/mount.h>

namespace
{
// Each fault is one way a write into the install folder can fail, made real on disk or through
// fault injection.
enum class Fault { fullDisk, readOnly, noPermission, linkToAFile, driveGone };

/** The install folder of the case, the fault made real below the root. */
struct FaultyFolder
{
    // The install folder is always root/Drive/Install. Each case builds Drive or the link so the
    // fault shows up at exactly that path.
    FaultyFolder (Fault fault, const juce::File& root) : folder (root.getChildFile ("Drive/Install"))
    {
        switch (fault)
        {
            case Fault::fullDisk:
                full = std::make_unique<hubtest::FullFileSystem> (root.getChildFile ("Drive"),
                                                                  [this] { platform::FileOps::createFolder (folder); });
                // When the full filesystem cannot be mounted, its errors become the reason to skip
                // the case.
                if (! full->isMounted())
                    whyNot = full->getErrors();
                break;
            case Fault::readOnly:
                platform::FileOps::createFolder (root.getChildFile ("Drive"));
                // A 1 MB tmpfs is mounted writable first, so the install folder can be created
                // inside it before the remount to read-only.
                mounted = ::mount ("tmpfs", path (root.getChildFile ("Drive")), "tmpfs", 0, "size=1m") == 0;
                platform::FileOps::createFolder (folder);
                // If either mount fails, the case is skipped. mounted records only the first
                // mount, so the destructor still detaches a tmpfs whose remount failed.
                if (! mounted || ::mount (nullptr, path (root.getChildFile ("Drive")), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    whyNot = "cannot mount a tmpfs read-only (needs root)";
                drive = root.getChildFile ("Drive");
                break;
            case Fault::noPermission:
                platform::FileOps::createFolder (folder);
                platform::FaultInjection::setWriteAccessDenied (folder);
                break;
            case Fault::linkToAFile:
                installtest::writeFile (root.getChildFile ("a-file"));
                platform::FileOps::createFolder (folder.getParentDirectory());
                // Creates Install as a symbolic link to a regular file. Its parent must exist
                // first for the link to be made.
                root.getChildFile ("a-file").createSymbolicLink (folder, true);
                break;
            case Fault::driveGone:
                platform::FileOps::createFolder (folder.getParentDirectory());
                // The link leads to a path that is never created, like a folder on a drive that is
                // not connected.
                root.getChildFile ("Unplugged/Install").createSymbolicLink (folder, true);
                break;
        }
    }

    ~FaultyFolder()
    {
        if (mounted)
            ::umount2 (path (drive), MNT_DETACH);
    }

    // The returned pointer is used only inside the mount calls, while the File it came from is
    // still alive.
    static const char* path (const juce::File& f) { return f.getFullPathName().toRawUTF8(); }

    juce::File folder, drive;
    std::unique_ptr<hubtest::FullFileSystem> full;
    bool mounted = false;
    juce::String whyNot;
};
} // namespace

TEST (InstallCauseTest, aFailedWriteIntoAnInstallFolderSaysItsTrueCause)
{
    const juce::String full = "The drive is full. Free some space on it and try again.";
    const juce::String readOnly = "The drive is read-only. Make it writable and try again.";
    const juce::String permissions = "Check permissions.";
    const juce::String link = "It is a link that does not lead to a folder. Choose the folder itself in Settings.";
    const juce::String gone = "The folder is not there. Check that the drive is connected.";

    struct Case { const char* what; bool library; Fault fault; juce::String start, end; };
    // "<folder>" is replaced with the case's real install path before comparing. A failed write
    // uses the "write" prefix, while a link to a file or a missing drive fails at folder creation
    // and uses the "create" prefix.
    const juce::String bundleWrite = "Could not write to the VST3 folder (<folder>). ";
    const juce::String bundleCreate = "Could not create the VST3 folder (<folder>): ";
    const juce::String libraryWrite = "Could not write the sound library to <folder>/SamplerInstruments. ";
    for (const auto& c : { Case { "bundle, full disk", false, Fault::fullDisk, bundleWrite, full },
                           Case { "bundle, read-only disk", false, Fault::readOnly, bundleWrite, readOnly },
                           Case { "bundle, no permission", false, Fault::noPermission, bundleWrite, permissions },
                           Case { "bundle, folder is a link to a file", false, Fault::linkToAFile, bundleCreate, link },
                           Case { "bundle, drive gone", false, Fault::driveGone, bundleCreate, gone },
                           Case { "library, full disk", true, Fault::fullDisk, libraryWrite, full },
                           Case { "library, read-only disk", true, Fault::readOnly, libraryWrite, readOnly },
                           Case { "library, no permission", true, Fault::noPermission, libraryWrite, permissions } })
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        // Locals are destroyed in reverse order: faulty detaches its mount first, then faults are
        // reset, then root's scope ends with nothing mounted inside it.
        installtest::ScopedFaultReset faults;
        FaultyFolder faulty (c.fault, root.getRoot());
        // A fault that cannot be set up here, such as one that needs root to mount, is printed and
        // skipped instead of failing.
        if (faulty.whyNot.isNotEmpty())
        {
            std::cout << "[ skipped  ] " << c.what << ": " << faulty.whyNot << std::endl;
            continue;
        }

        installtest::FakeInstallContext context;
        // The library cases point the library setting at the faulty folder. The bundle cases point
        // the VST3 folder at it instead.
        if (c.library)
            context.librarySetting = faulty.folder;
        else
            context.vst3Folder = faulty.folder;
        const auto outcome = installtest::installArchive (context, c.library ? "006" : "001", "1.0.0",
                                                          installtest::fixtureArchive (c.library ? "soundlibrary-full" : "brasswick"));
        EXPECT_FALSE (outcome.installed);
        const auto start = c.start.replace ("<folder>", faulty.folder.getFullPathName());
        // The message must name the action and folder at its start and the cause at its end, so a
        // wrong cause fails even when the folder is right.
        EXPECT_TRUE (outcome.error.startsWith (start) && outcome.error.endsWith (c.end)) << outcome.error;
        // The permissions hint appears only for the no-permission fault, never as a fallback for
        // the other causes.
        EXPECT_EQ (outcome.error.contains (permissions), c.fault == Fault::noPermission) << outcome.error;
    }
}
