#include "downloads/DownloadSettings.h"

#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/DataFolders.h"
#include "services/JsonFiles.h"

namespace downloadsettings_detail
{
constexpr const char* keyDownloads = "downloadsDirectory";
constexpr const char* keyVst3 = "vst3Directory";
constexpr const char* keyAu = "auDirectory";
constexpr const char* keyLibrary = "instrumentDataDirectory";
constexpr const char* keyApplications = "applicationsDirectory";
constexpr const char* keyLibraryChosen = "instrumentDataDirectoryChosen";
constexpr const char* keySibelius = "sibeliusFolder";
constexpr const char* keySibeliusNotice = "sibeliusNoticeSuppressed";
constexpr const char* keyLastSynced = "lastSyncedPluginLibrary";

void readText (const juce::DynamicObject& object, const char* key, juce::String& member)
{
    if (object.hasProperty (key))
        member = object.getProperty (key).toString();
}

void readBool (const juce::DynamicObject& object, const char* key, bool& member)
{
    if (object.hasProperty (key))
        member = (bool) object.getProperty (key);
}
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
    const std::lock_guard<std::recursive_mutex> hold (lock);

    const auto parsed = readJsonFile (getSettingsFile());
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;

    readText (*object, keyDownloads, downloadsDirectory);
    readText (*object, keyVst3, vst3Directory);
    readText (*object, keyAu, auDirectory);
    readText (*object, keyLibrary, instrumentDataDirectory);
    readText (*object, keyApplications, applicationsDirectory);
    readBool (*object, keyLibraryChosen, instrumentDataDirectoryChosen);
    readText (*object, keySibelius, sibeliusFolder);
    readBool (*object, keySibeliusNotice, sibeliusNoticeSuppressed);
    readText (*object, keyLastSynced, lastSyncedPluginLibrary);
}

bool DownloadSettings::save()
{
    using namespace downloadsettings_detail;
    const std::lock_guard<std::recursive_mutex> hold (lock);

    auto* object = new juce::DynamicObject();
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

    return writeJsonFileAtomically (getSettingsFile(), document, true);
}

// A stored path is used only when it is absolute: a relative text would
// otherwise be resolved against whatever the working folder happens to be.
juce::File DownloadSettings::storedFolder (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

bool DownloadSettings::existsAt (const juce::String& path)
{
    const auto folder = storedFolder (path);
    return folder != juce::File() && folder.exists();
}

juce::String DownloadSettings::pathText (const juce::File& folder)
{
    return folder == juce::File() ? juce::String() : folder.getFullPathName();
}

juce::File DownloadSettings::getDownloadsFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (existsAt (downloadsDirectory))
        return storedFolder (downloadsDirectory);

    auto folder = getBrandDataFolder().getChildFile ("Downloads");
    folder.createDirectory();
    return folder;
}

juce::File DownloadSettings::getVst3Folder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (existsAt (vst3Directory))
        return storedFolder (vst3Directory);

    const auto shared = defaultVst3Folder();
    if (shared.isDirectory() && platform::FileOps::hasWriteAccess (shared))
        return shared;

    return platform::KnownFolders::getLocalAppData().getChildFile ("Programs").getChildFile ("Common").getChildFile ("VST3");
}

juce::File DownloadSettings::getApplicationsFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (existsAt (applicationsDirectory))
        return storedFolder (applicationsDirectory);

    return platform::KnownFolders::getLocalAppData().getChildFile ("Programs").getChildFile ("Quorvelle");
}

juce::File DownloadSettings::getLibraryFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    if (existsAt (instrumentDataDirectory))
        return storedFolder (instrumentDataDirectory);

    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
}

bool DownloadSettings::isLibraryLocationChosen()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    return instrumentDataDirectoryChosen || instrumentDataDirectory.isNotEmpty();
}

bool DownloadSettings::isLibraryInstalled()
{
    const auto instruments = getLibraryFolder().getChildFile ("SamplerInstruments");
    if (! instruments.isDirectory())
        return false;

    // File-name patterns stay case-insensitive on every platform.
    for (const auto& entry : juce::RangedDirectoryIterator (instruments, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().endsWithIgnoreCase (".spc"))
            return true;

    return false;
}

void DownloadSettings::setLibraryFolder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    instrumentDataDirectory = pathText (folder);
    instrumentDataDirectoryChosen = true;
    save();
}

bool DownloadSettings::moveLibraryFolderTo (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    const auto previousFolder = instrumentDataDirectory;
    const auto previousChosen = instrumentDataDirectoryChosen;
    instrumentDataDirectory = pathText (folder);
    instrumentDataDirectoryChosen = true;
    if (save())
        return true;

    instrumentDataDirectory = previousFolder;
    instrumentDataDirectoryChosen = previousChosen;
    return false;
}

void DownloadSettings::setVst3Folder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    vst3Directory = pathText (folder);
    save();
}

void DownloadSettings::setApplicationsFolder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    applicationsDirectory = pathText (folder);
    save();
}

void DownloadSettings::setSibeliusNoticeSuppressed (bool suppressed)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    sibeliusNoticeSuppressed = suppressed;
    save();
}

void DownloadSettings::setSibeliusFolder (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    sibeliusFolder = pathText (folder);
    save();
}

void DownloadSettings::setLastSyncedPluginLibrary (const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
    lastSyncedPluginLibrary = pathText (folder);
    save();
}

juce::File DownloadSettings::getStoredLibraryFolder()
{
    const std::lock_guard<std::recursive_mutex> hold (lock);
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
