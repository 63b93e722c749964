/*
 * Turns installed paths into labels and a sort order for the installation paths sheet.
 * describeInstalledFile checks the extension first, then notation-program folders named in the
 * path, then whether the path is a folder. installPathSortRank and installPathItemName build on
 * the same extension helper.
 */
#include "pages/library/InstalledFileLabels.h"

#include "platform/HomePath.h"

juce::String installPathExtension (const juce::String& path)
{
    // dot > slash keeps dots in folder names out: "/a.b/c" has its dot at 2 and its slash at 4,
    // giving ""; "x.vst3" has no slash (-1), giving ".vst3"; with no dot both are -1 and the
    // result is "".
    const auto dot = path.lastIndexOfChar ('.');
    const auto slash = path.lastIndexOfChar ('/');
    return dot > slash ? path.substring (dot).toLowerCase() : juce::String();
}

int installPathSortRank (const juce::String& path)
{
    const auto ext = installPathExtension (path);
    if (ext == ".app" || ext == ".exe")  return 0;
    if (ext == ".component")             return 1;
    if (ext == ".vst3")                  return 2;
    if (ext == ".aaxplugin")             return 3;
    // Unknown kinds share rank 9, so they sort after every plug-in kind.
    return 9;
}

juce::String installPathItemName (const juce::String& path, const juce::String& word)
{
    // The first element that matches wins; for example, the word "Foo" in "/a/Foo 5/b" gives "Foo
    // 5", while "Foobar" does not match because a space must follow the word.
    for (const auto& element : juce::StringArray::fromTokens (path, "/", {}))
        if (element == word || element.startsWith (word + " "))
            return element;
    return word;
}

juce::String describeInstalledFile (const juce::String& path)
{
    return describeInstalledFile (path, platform::HomePath::getHome());
}

juce::String describeInstalledFile (const juce::String& path, const juce::String& home)
{
    const auto ext = installPathExtension (path);
    // Only plug-in labels carry the suffix; programs and shortcuts are labelled the same inside
    // and outside the home.
    const juce::String suffix = platform::HomePath::isInside (path, home) ? "" : " (all users)";
    const juce::File file (path);
    // Only absolute paths are looked up on disk; a relative path always counts as a file.
    const auto isFolder = juce::File::isAbsolutePath (path) && file.isDirectory();

    if (ext == ".vst3")       return "VST3 plug-in" + suffix;
    if (ext == ".component")  return "Audio Unit" + suffix;
    if (ext == ".aaxplugin")  return "AAX plug-in" + suffix;
    if (ext == ".app" || ext == ".exe")
        return "Standalone app";
    // A freedesktop menu entry is this platform's Start-menu shortcut.
    if (ext == ".lnk" || ext == ".desktop")
        return "Start Menu shortcut";

    // The name is matched anywhere in the path, but the plug-in and program extensions above are
    // checked first, so a ".vst3" under such a folder is still labelled as a VST3 plug-in.
    if (path.contains ("Sibelius"))
    {
        const auto name = installPathItemName (path, "Sibelius");
        if (ext == ".plg") return name + " plug-in";
        if (ext == ".lib") return name + " house style";
        if (ext == ".sib") return name + " manuscript paper";
        if (ext == ".xml") return name + " sound set";
        return isFolder ? juce::String ("Sibelius files") : name + " file";
    }

    if (path.contains ("Dorico"))
    {
        const auto name = installPathItemName (path, "Dorico");
        // The kind of file comes from the name of the folder that directly holds it, not from its
        // extension.
        const auto parent = file.getParentDirectory().getFileName();
        if (parent == "PlaybackTemplateGenerators") return name + " playback template";
        if (parent == "PluginPresetLibraries")      return name + " plug-in presets";
        if (parent == "DefaultLibraryAdditions")    return name + " expression maps";
        return name + " support";
    }

    return isFolder ? "Sound library" : "Installed file";
}
