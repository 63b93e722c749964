#include "platform/KnownFolders.h"

#include "platform/Utf8Text.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
juce::String env (const char* name)
{
    // A value that is not UTF-8 counts as unset: the default folder is used.
    if (auto* v = std::getenv (name))
        return Utf8Text::decode (v, std::strlen (v)).value_or (juce::String());
    return {};
}

juce::File absoluteEnvFolder (const char* name)
{
    auto v = env (name);
    if (v.isNotEmpty() && juce::File::isAbsolutePath (v))
        return juce::File (v);
    return {};
}

juce::File home()
{
    if (auto h = absoluteEnvFolder ("HOME"); h != juce::File())
        return h;
    return juce::File ("~").getFullPathName().isEmpty() ? juce::File ("/") : juce::File ("~");
}

/** Creates the folder with mode 0700 when missing; true when it exists, is a
    real folder (not a link) and belongs to this user. */
bool makePrivateFolder (const juce::File& folder)
{
    folder.getParentDirectory().createDirectory();
    const auto path = folder.getFullPathName().toRawUTF8();
    ::mkdir (path, 0700);

    struct stat st {};
    if (::lstat (path, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::getuid())
        return false;

    if ((st.st_mode & 0777) != 0700)
        ::chmod (path, 0700);
    return true;
}

/** A folder of this process's own, made by mkdtemp (mode 0700, never an
    existing path), for when the fallback's fixed name in the shared folder
    was taken by someone else. Made once per process; empty when it fails. */
juce::File makeUniquePrivateFolder (const juce::File& parent)
{
    static std::mutex lock;
    static auto* made = new juce::File();   // leaked: workers may ask during exit

    const std::lock_guard<std::mutex> guard (lock);
    struct stat st {};
    if (*made != juce::File() && ::lstat (made->getFullPathName().toRawUTF8(), &st) == 0
        && S_ISDIR (st.st_mode) && st.st_uid == ::getuid())
        return *made;

    auto pattern = parent.getChildFile ("quorvelle-" + juce::String ((int) ::getuid()) + "-XXXXXX")
                       .getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    *made = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    return *made;
}
} // namespace

juce::File KnownFolders::getOverrideRoot()
{
    return absoluteEnvFolder (rootOverrideVariable);
}

juce::File KnownFolders::getRoamingAppData()
{
    if (auto root = getOverrideRoot(); root != juce::File())
        return root.getChildFile ("Home/AppData/Roaming");
    if (auto xdg = absoluteEnvFolder ("XDG_CONFIG_HOME"); xdg != juce::File())
        return xdg;
    return home().getChildFile (".config");
}

juce::File KnownFolders::getLocalAppData()
{
    if (auto root = getOverrideRoot(); root != juce::File())
        return root.getChildFile ("Home/AppData/Local");
    if (auto xdg = absoluteEnvFolder ("XDG_DATA_HOME"); xdg != juce::File())
        return xdg;
    return home().getChildFile (".local/share");
}

juce::File KnownFolders::xdgUserDir (const juce::String& key, const juce::String& fallbackName)
{
    // ~/.config/user-dirs.dirs holds lines like XDG_MUSIC_DIR="$HOME/Music".
    auto dirsFile = getRoamingAppData().getChildFile ("user-dirs.dirs");
    juce::StringArray lines;
    juce::MemoryBlock bytes;
    if (dirsFile.loadFileAsData (bytes))
        lines.addLines (Utf8Text::decode (bytes.getData(), bytes.getSize()).value_or (juce::String()));

    for (auto& line : lines)
    {
        auto trimmed = line.trim();
        if (! trimmed.startsWith (key + "="))
            continue;

        auto value = trimmed.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
        if (value.startsWith ("$HOME"))
            value = home().getFullPathName() + value.substring (5);

        if (juce::File::isAbsolutePath (value) && value != home().getFullPathName())
            return juce::File (value);
    }

    return home().getChildFile (fallbackName);
}

juce::File KnownFolders::getMusic()
{
    if (auto root = getOverrideRoot(); root != juce::File())
        return root.getChildFile ("Home/Music");
    return xdgUserDir ("XDG_MUSIC_DIR", "Music");
}

juce::File KnownFolders::getDesktop()
{
    if (auto root = getOverrideRoot(); root != juce::File())
        return root.getChildFile ("Home/Desktop");
    return xdgUserDir ("XDG_DESKTOP_DIR", "Desktop");
}

juce::File KnownFolders::getProfile()
{
    if (auto root = getOverrideRoot(); root != juce::File())
        return root.getChildFile ("Home");
    return home();
}

juce::File KnownFolders::getProgramFiles()
{
    if (auto root = getOverrideRoot(); root != juce::File())
        return root.getChildFile ("Program Files");
    return juce::File ("/opt");
}

juce::File KnownFolders::getApplicationsMenu()
{
    return getLocalAppData().getChildFile ("applications");
}

juce::File KnownFolders::getPrivateTempFolder()
{
    juce::File folder;
    if (auto root = getOverrideRoot(); root != juce::File())
        folder = root.getChildFile ("Temp");
    else if (auto xdg = absoluteEnvFolder ("XDG_CACHE_HOME"); xdg != juce::File())
        folder = xdg.getChildFile ("quorvelle-tmp");
    else
        folder = home().getChildFile (".cache/quorvelle-tmp");

    if (makePrivateFolder (folder))
        return folder;

    const juce::File shared ("/var/tmp");
    auto fallback = shared.getChildFile ("quorvelle-" + juce::String ((int) ::getuid()));
    if (makePrivateFolder (fallback))
        return fallback;

    // Never hand out a folder another user owns or a link they planted.
    if (auto unique = makeUniquePrivateFolder (shared); unique != juce::File())
        return unique;
    return folder;  // not usable, so writes into it fail rather than leak
}

juce::File KnownFolders::getRuntimeFolder()
{
    if (auto runtime = absoluteEnvFolder ("XDG_RUNTIME_DIR"); runtime != juce::File())
    {
        struct stat st {};
        if (::stat (runtime.getFullPathName().toRawUTF8(), &st) == 0
            && S_ISDIR (st.st_mode) && st.st_uid == ::getuid())
            return runtime;
    }
    return getPrivateTempFolder();
}

juce::File KnownFolders::getExecutableFile()
{
    // The kernel's answer: the framework's is built from argv[0], which names
    // a link or a PATH-relative name when the program was started through one.
    char buffer[4096];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    if (length > 0 && buffer[0] == '/')
        if (auto path = Utf8Text::decode (buffer, (size_t) length))
            return juce::File (*path);
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

} // namespace platform
