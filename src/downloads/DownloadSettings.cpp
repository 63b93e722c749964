/*
 * Keeps the user's install preferences in memory as path texts and flags, loads them from a JSON
 * settings file and writes them back whole, and turns them into install folders with built-in
 * fallbacks. load reads each key through readText or readBool, which leave a field untouched when
 * its key is absent, and sets a damaged file aside through DamagedFile. Each setter changes fields
 * under the recursive lock and then calls save. On failure it either restores the previous values
 * or sets unsavedChanges so that saveIfChanged tries again. Folder getters go through
 * storedFolder, which accepts only absolute paths, and storedUnlessAbsent, which asks RootPresence
 * whether a missing stored folder still wins over the default.
 */
#include "downloads/DownloadSettings.h"

#include "ownership/RootPresence.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/KnownFolders.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/JsonFiles.h"

namespace downloadsettings_detail
{
constexpr const char* logCategory = "settings";
// load and save both use these key names, so renaming one makes existing files' values under the
// old name be ignored and then dropped at the next save.
constexpr const char* keyDownloads = "downloadsDirectory";
constexpr const char* keyVst3 = "vst3Directory";
constexpr const char* keyAu = "auDirectory";
constexpr const char* keyLibrary = "instrumentDataDirectory";
constexpr const char* keyApplications = "applicationsDirectory";
constexpr const char* keyLibraryChosen = "instrumentDataDirectoryChosen";
constexpr const char* keySibelius = "sibeliusFolder";
constexpr const char* keySibeliusNotice = "sibeliusNoticeSuppressed";
constexpr const char* keyLastSynced = "lastSyncedPluginLibrary";
constexpr const char* keyVst3Mount = "vst3DirectoryMountPoint";
constexpr const char* keyApplicationsMount = "applicationsDirectoryMountPoint";
constexpr const char* keyLibraryMount = "instrumentDataDirectoryMountPoint";

/** Reads a text setting; false when the key holds something other than text. */
bool readText (const juce::DynamicObject& object, const char* key, juce::String& member)
{
    // An absent key is not damage: the member keeps its current value, normally the default, and
    // reading goes on.
    if (! object.hasProperty (key))
        return true;
    const auto& value = object.getProperty (key);
    // Wrong type: the member is left as it was and false marks the file as damaged.
    if (! value.isString())
        return false;
    member = value.toString();
    return true;
}

/** Reads a true/false setting; false when the key holds something else. */
bool readBool (const juce::DynamicObject& object, const char* key, bool& member)
{
    if (! object.hasProperty (key))
        return true;
    const auto& value = object.getProperty (key);
    // Only a JSON true or false passes; a number such as 1 is rejected here and the default stays.
    if (! value.isBool())
        return false;
    member = (bool) value;
    return true;
}

// 1 << 20 is 1,048,576 bytes, the size limit handed to JsonReader::readFile.
constexpr juce::int64 maxSettingsFileBytes = 1 << 20;   // nine short settings
} // namespace downloadsettings_detail

juce::File defaultVst3Folder()
{
    return platform::KnownFolders::getProgramFiles().getChildFile ("Common Files").getChildFile ("VST3");
}

juce::File DownloadSettings::getSettingsFile()
{
    return getHubDataFolder().getChildFile (fileName);
}

void DownloadSettings::load()
{
    using namespace downloadsettings_detail;
    // Held for the whole load so that no other thread reads a half-replaced set of fields.
    const std::lock_guard<std::recursive_mutex> hold (lock);

    const auto file = getSettingsFile();
    const auto read = platform::JsonReader::readFile (file, maxSettingsFileBytes);
    // With no file, every default stays and nothing is written.
    if (read.status == platform::JsonReader::Status::missing)
        return;

    // Only a successful read of a JSON object gives a non-null pointer; an array is excluded
    // before the object is asked for.
    const auto* object = read.ok() && ! read.value.isArray() ? read.value.getDynamicObject() : nullptr;
    if (object == nullptr)
    {
        // Defaults for this run; the file stays for the user (or support) to
        // look at, and nothing is written until a setting changes.
        DamagedFile::setAside (file, downloadsettings_detail::logCategory, read.ok() ? juce::String ("not a JSON object") : DamagedFile::describe (read));
        return;
    }

    // Each call comes before "&& allRead" so that every key is still read after one fails;
    // "allRead && read..." would short-circuit and skip the keys after the first bad one.
    bool allRead = true;
    allRead = readText (*object, keyDownloads, downloadsDirectory) && allRead;
    allRead = readText (*object, keyVst3, vst3Directory) && allRead;
    allRead = readText (*object, keyAu, auDirectory) && allRead;
    allRead = readText (*object, keyLibrary, instrumentDataDirectory) && allRead;
    allRead = readText (*object, keyApplications, applicationsDirectory) && allRead;
    allRead = readBool (*object, keyLibraryChosen, instrumentDataDirectoryChosen) && allRead;
    allRead = readText (*object, keySibelius, sibeliusFolder) && allRead;
    allRead = readBool (*object, keySibeliusNotice, sibeliusNoticeSuppressed) && allRead;
    allRead = readText (*object, keyLastSynced, lastSyncedPluginLibrary) && allRead;
    allRead = readText (*object, keyVst3Mount, vst3Mount) && allRead;
    allRead = readText (*object, keyApplicationsMount, applicationsMount) && allRead;
    allRead = readText (*object, keyLibraryMount, libraryMount) && allRead;
    // If any key had the wrong type, the code below saves the readable values only when setAside
    // returns a non-empty File. Otherwise the damaged file is neither moved nor overwritten.
    if (allRead)
        return;

    // Some settings hold what the Hub never writes there: the file is kept as
    // it was, and what could be read (the user's chosen folders) is saved anew
    // so it is not lost at the next start.
    if (DamagedFile::setAside (file, downloadsettings_detail::logCategory, "a setting of the wrong type") != juce::File())
        unsavedChanges = ! save();
}

bool DownloadSettings::saveIfChanged()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    // Returns true at once when nothing is pending; otherwise it returns save's result, which
    // clears the flag on success.
    return ! unsavedChanges || save();
}

bool DownloadSettings::save()
{
    using namespace downloadsettings_detail;
    // The lock is recursive so that setters and load, which already hold it, can call save.
    const std::lock_guard<std::recursive_mutex> hold (lock);

    auto* object = new juce::DynamicObject();
    // The var takes a reference on the object and keeps it alive; the raw pointer is only used to
    // fill it in.
    const juce::var document (object);
    object->setProperty (keyDownloads, downloadsDirectory);
    object->setProperty (keyVst3, vst3Directory);
    object->setProperty (keyAu, auDirectory);
    object->setProperty (keyLibrary, instrumentDataDirectory);
    object->setProperty (keyApplications, applicationsDirectory);
    object->setProperty (keyLibraryChosen, instrumentDataDirectoryChosen);
    object->setProperty (keySibelius, sibeliusFolder);
    object->setProperty (keySibeliusNotice, sibeliusNoticeSuppressed);
    object->setProperty (keyLastSynced, lastSyncedPluginLibrary);
    // A mount is written only when known, so an unknown mount leaves no key and load keeps that
    // field empty.
    for (const auto& [key, mount] : { std::pair<const char*, const juce::String*> { keyVst3Mount, &vst3Mount },
                                      { keyApplicationsMount, &applicationsMount }, { keyLibraryMount, &libraryMount } })
        if (mount->isNotEmpty())
            object->setProperty (key, *mount);

    // unsavedChanges is cleared only when the write succeeded; a failed save leaves the flag as it
    // was.
    const auto written = writeJsonFileAtomically (getSettingsFile(), document, true);
    if (written)
        unsavedChanges = false;
    return written;
}

// A stored path is used only when it is absolute: a relative text would
// otherwise be resolved against whatever the working folder happens to be.
juce::File DownloadSettings::storedFolder (const juce::String& path)
{
    // For example, "Music/Samples" is relative and gives an empty File, exactly as an unset path
    // does.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

bool DownloadSettings::existsAt (const juce::String& path)
{
    const auto folder = storedFolder (path);
    // False for unset or relative paths as well as for paths with nothing at them.
    return folder != juce::File() && folder.exists();
}

juce::File DownloadSettings::storedUnlessAbsent (const juce::String& path, const juce::String& mount)
{
    const auto folder = storedFolder (path);
    // An unset path returns empty and the default applies; a path where something exists returns
    // as is. Otherwise it returns empty only when RootPresence reports absent for the folder and
    // its remembered mount. Any other state keeps the stored folder even though nothing is there.
    if (folder == juce::File() || folder.exists())
        return folder;
    // A drive that is missing is no reason to install elsewhere.
    return ownership::RootPresence::of (folder, storedFolder (mount)).state == ownership::RootPresence::State::absent ? juce::File()
                                                                                                                 : folder;
}

juce::String DownloadSettings::mountPointText (const juce::File& folder)
{
    // An empty folder gives empty text, so save writes no mount key for it.
    return folder == juce::File() ? juce::String() : pathText (ownership::RootPresence::mountPointToRemember (folder));
}

juce::File DownloadSettings::getRememberedMountPoint (Chosen which)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    switch (which)
    {
        case Chosen::vst3: return storedFolder (vst3Mount);
        case Chosen::applications: return storedFolder (applicationsMount);
        case Chosen::library: return storedFolder (libraryMount);
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

juce::File DownloadSettings::getStoredFolder (Chosen which)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    switch (which)
    {
        case Chosen::vst3: return storedFolder (vst3Directory);
        case Chosen::applications: return storedFolder (applicationsDirectory);
        case Chosen::library: return storedFolder (instrumentDataDirectory);
    }
    return {};
}

juce::String DownloadSettings::pathText (const juce::File& folder)
{
    return folder == juce::File() ? juce::String() : folder.getFullPathName();
}

juce::File DownloadSettings::getDownloadsFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    // The downloads folder uses existsAt rather than storedUnlessAbsent and has no remembered
    // mount, so a stored path with nothing at it falls back to the default.
    if (existsAt (downloadsDirectory))
        return storedFolder (downloadsDirectory);

    auto folder = getBrandDataFolder().getChildFile ("Downloads");
    platform::FileOps::createFolder (folder);
    return folder;
}

juce::File DownloadSettings::getVst3Folder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (const auto stored = storedUnlessAbsent (vst3Directory, vst3Mount); stored != juce::File())
        return stored;

    const auto shared = defaultVst3Folder();
    // The shared folder is used only when it is already a directory and writable. Otherwise the
    // per-user VST3 path is returned, and it is not created here.
    if (shared.isDirectory() && platform::FileOps::hasWriteAccess (shared))
        return shared;

    return platform::KnownFolders::getLocalAppData().getChildFile ("Programs").getChildFile ("Common").getChildFile ("VST3");
}

juce::File DownloadSettings::getApplicationsFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (const auto stored = storedUnlessAbsent (applicationsDirectory, applicationsMount); stored != juce::File())
        return stored;

    return platform::KnownFolders::getLocalAppData().getChildFile ("Programs").getChildFile ("Quorvelle");
}

juce::File DownloadSettings::getLibraryFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (const auto stored = storedUnlessAbsent (instrumentDataDirectory, libraryMount); stored != juce::File())
        return stored;

    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
}

bool DownloadSettings::isLibraryLocationChosen()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    // Counts as chosen if either the flag is set or any library path text is stored, so a file
    // holding a path without the flag still counts.
    return instrumentDataDirectoryChosen || instrumentDataDirectory.isNotEmpty();
}

bool DownloadSettings::isLibraryInstalled()
{
    // Uses getLibraryFolder, so the default library folder is checked when the stored one is
    // missing.
    const auto instruments = getLibraryFolder().getChildFile ("SamplerInstruments");
    if (! instruments.isDirectory())
        return false;

    // File-name patterns stay case-insensitive on every platform.
    for (const auto& entry : juce::RangedDirectoryIterator (instruments, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().endsWithIgnoreCase (".spc"))
            return true;

    // The scan is not recursive and looks at files only. A name ending in ".spc" in any case, such
    // as "Piano.SPC", returns true on the first match.
    return false;
}

bool DownloadSettings::setLibraryFolder (const juce::File& folder)
{
    // Delegates, so a failed save also restores the previous library values here.
    return moveLibraryFolderTo (folder);
}

bool DownloadSettings::useLibraryFolder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    instrumentDataDirectory = pathText (folder);
    libraryMount = mountPointText (folder);
    instrumentDataDirectoryChosen = true;
    if (save())
        return true;

    // The new values stay in memory and the flag makes saveIfChanged write them later.
    unsavedChanges = true;
    return false;
}

bool DownloadSettings::moveLibraryFolderTo (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    // All three are copied first so that a failed save restores them together and the path, mount
    // and flag never disagree.
    const auto previousFolder = instrumentDataDirectory;
    const auto previousMount = libraryMount;
    const auto previousChosen = instrumentDataDirectoryChosen;
    instrumentDataDirectory = pathText (folder);
    libraryMount = mountPointText (folder);
    instrumentDataDirectoryChosen = true;
    if (save())
        return true;

    instrumentDataDirectory = previousFolder;
    libraryMount = previousMount;
    instrumentDataDirectoryChosen = previousChosen;
    return false;
}

template <typename Value>
bool DownloadSettings::changeAndSave (Value& setting, const Value& value)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    // The previous value is copied before assignment so it can be put back when save fails.
    const auto previous = setting;
    setting = value;
    if (save())
        return true;

    // What is not on disk is not kept: the user would believe it saved.
    setting = previous;
    return false;
}

bool DownloadSettings::setVst3Folder (const juce::File& folder)
{
    // The lock is held across both steps. The mount is set first so that the save inside
    // changeAndSave writes the path and mount together. On failure, changeAndSave restores the
    // path and this method restores the mount.
    const std::lock_guard<std::recursive_mutex> hold (lock);
    const auto previousMount = vst3Mount;
    vst3Mount = mountPointText (folder);
    if (changeAndSave (vst3Directory, pathText (folder)))
        return true;
    vst3Mount = previousMount;
    return false;
}

bool DownloadSettings::setApplicationsFolder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    const auto previousMount = applicationsMount;
    applicationsMount = mountPointText (folder);
    if (changeAndSave (applicationsDirectory, pathText (folder)))
        return true;
    applicationsMount = previousMount;
    return false;
}

bool DownloadSettings::setSibeliusNoticeSuppressed (bool suppressed)
{
    return changeAndSave (sibeliusNoticeSuppressed, suppressed);
}

void DownloadSettings::setSibeliusFolder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    sibeliusFolder = pathText (folder);
    // These values are not put back on failure; the flag keeps them for a later saveIfChanged.
    unsavedChanges = ! save();
}

void DownloadSettings::setLastSyncedPluginLibrary (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    lastSyncedPluginLibrary = pathText (folder);
    unsavedChanges = ! save();
}

juce::File DownloadSettings::getStoredLibraryFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    // Returns only absolute paths and does not check whether anything exists there.
    return storedFolder (instrumentDataDirectory);
}

juce::File DownloadSettings::getSibeliusFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    return storedFolder (sibeliusFolder);
}

juce::File DownloadSettings::getLastSyncedPluginLibrary()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    return storedFolder (lastSyncedPluginLibrary);
}

bool DownloadSettings::isSibeliusNoticeSuppressed()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    return sibeliusNoticeSuppressed;
}
