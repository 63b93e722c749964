#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The operating system's per-user folders, under the names the rest of the
    Hub uses for them.

    On Linux the Windows folders map to their XDG equivalents. Setting the
    environment variable QUORVELLE_FOLDERS_ROOT moves every one of them under
    that folder (tests and the demo never touch the real home):

      roaming app data   $XDG_CONFIG_HOME or ~/.config        root/Home/AppData/Roaming
      local app data     $XDG_DATA_HOME or ~/.local/share     root/Home/AppData/Local
      Music, Desktop     XDG user dirs or ~/Music, ~/Desktop  root/Home/Music, root/Home/Desktop
      profile            $HOME                                root/Home
      Program Files      /opt                                 root/Program Files
      applications menu  <local app data>/applications        root/Home/AppData/Local/applications
      private temporary  $XDG_CACHE_HOME/quorvelle-tmp        root/Temp

    As in a real home, the per-user folders lie inside the profile folder
    (so paths show as "~/..." and count as per-user), while Program Files
    lies outside it.

    Any thread may call these; they only build paths, except
    getPrivateTempFolder, which creates its folder (mode 0700). */
class KnownFolders
{
public:
    static constexpr const char* rootOverrideVariable = "QUORVELLE_FOLDERS_ROOT";

    static juce::File getRoamingAppData();
    static juce::File getLocalAppData();
    static juce::File getMusic();
    static juce::File getDesktop();
    static juce::File getProfile();
    static juce::File getProgramFiles();
    static juce::File getApplicationsMenu();

    /** A private per-user temporary folder on disk (not tmpfs: it holds
        multi-gigabyte extractions), created with mode 0700 and checked to be
        owned by this user. Falls back to a child of the system temp folder
        only when the cache folder cannot be made. */
    static juce::File getPrivateTempFolder();

    /** The folder for per-user runtime objects (the single-instance socket);
        $XDG_RUNTIME_DIR when usable, else the private temporary folder. */
    static juce::File getRuntimeFolder();

    /** The override root, or an empty File when none is set. */
    static juce::File getOverrideRoot();

    /** The running program's own file. */
    static juce::File getExecutableFile();

private:
    static juce::File xdgUserDir (const juce::String& key, const juce::String& fallbackName);
};

} // namespace platform
