/*
 * Builds and queries the per-kind folder sets the Hub installs into. standard() gathers the
 * built-in folders, and current() adds the ones the settings choose now. Every folder goes through
 * add, which keeps each kind's list in the order added and uses a set of full paths to drop
 * repeats. holdsAsItem judges, from the path's text alone, whether a path is an item of a kind
 * inside a folder; rootsFor and whyNotAnItem are built on it. toVar and fromVar write and read the
 * lists under the same kind names that kindName and kindFrom map.
 */
#include "downloads/InstallFolders.h"

#include "downloads/DownloadSettings.h"
#include "downloads/InstallContext.h"
#include "downloads/InstalledRecord.h"
#include "downloads/NotationSetup.h"
#include "platform/PlainPath.h"
#include "platform/KnownFolders.h"

namespace installfolders_detail
{
const char* const kindNames[] = { "plugins", "programs", "menu", "library", "notation" };

// Only the last extension is removed, and only when the dot is not the first character:
// "Foo.component" is looked up as "Foo", while ".hidden" is looked up as it stands.
bool isKnownBundle (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    return knownPluginBundleIds().count (dot > 0 ? name.substring (0, dot) : name) != 0;
}
} // namespace installfolders_detail

InstallFolders InstallFolders::standard()
{
    using platform::KnownFolders;
    InstallFolders result;
    for (const auto& folder : InstalledRecord::getPluginSearchFolders())
        result.add (Kind::plugins, folder);
    result.add (Kind::programs, KnownFolders::getLocalAppData().getChildFile ("Programs").getChildFile ("Quorvelle"));
    result.add (Kind::menu, KnownFolders::getApplicationsMenu());
    result.add (Kind::library, KnownFolders::getMusic().getChildFile ("Quorvelle"));
    for (const auto& folder : NotationSetup::getStandardPlacementFolders())
        result.add (Kind::notation, folder);
    return result;
}

InstallFolders InstallFolders::current (InstallContext& context)
{
    // Starts from the built-in set, so a chosen folder is added beside the standard one rather
    // than replacing it. A folder that equals one already there is dropped by add.
    auto result = standard();
    result.add (Kind::plugins, context.getVst3Folder());
    result.add (Kind::programs, context.getApplicationsFolder());
    result.add (Kind::library, context.getLibraryFolder());
    {
        // The chosen library folder is the Hub's even before an install makes it.
        const std::lock_guard<std::recursive_mutex> hold (context.getSettingsLock());
        // The raw setting can be empty when nothing is stored, and add ignores an empty File.
        result.add (Kind::library, context.getLibraryFolderSetting());
    }
    for (const auto& folder : NotationSetup::getPlacementFolders (context))
        result.add (Kind::notation, folder);
    return result;
}

void InstallFolders::add (Kind kind, const juce::File& folder)
{
    // The set insert runs only after the emptiness and plain-path checks pass, so a rejected
    // folder is never remembered as known. An insert that finds the path already present also
    // skips the list add, which keeps each list free of duplicates.
    if (folder != juce::File() && platform::isPlainAbsolutePath (folder.getFullPathName())
        && known[(size_t) kind].insert (folder.getFullPathName()).second)
        folders[(size_t) kind].add (folder);
}

void InstallFolders::addAll (const InstallFolders& other)
{
    for (int k = 0; k < numKinds; ++k)
        for (const auto& folder : other.folders[k])
            add ((Kind) k, folder);
}

bool InstallFolders::isEmpty() const noexcept
{
    for (const auto& list : folders)
        if (! list.isEmpty())
            return false;
    return true;
}

juce::Array<juce::File> InstallFolders::all() const
{
    juce::Array<juce::File> result;
    // A folder listed under two kinds appears once, at its first position in kind order.
    std::set<juce::String> seen;
    for (const auto& list : folders)
        for (const auto& folder : list)
            if (seen.insert (folder.getFullPathName()).second)
                result.add (folder);
    return result;
}

// Matching is per kind: a folder that is now the Hub's only under a different kind is left out of
// the result.
InstallFolders InstallFolders::keptBy (const InstallFolders& now) const
{
    InstallFolders result;
    for (int k = 0; k < numKinds; ++k)
        for (const auto& folder : folders[k])
            if (now.contains ((Kind) k, folder))
                result.add ((Kind) k, folder);
    return result;
}

bool InstallFolders::holdsAsItem (Kind kind, const juce::File& folder, const juce::File& path)
{
    const auto name = path.getFileName();
    // Both folder and path must match exactly as files: the path's parent has to be the folder
    // itself, and the non-empty name check excludes a path that is a file-system root.
    const bool direct = path.getParentDirectory() == folder && name.isNotEmpty();
    switch (kind)
    {
        case Kind::plugins:
            return direct && (name.endsWithIgnoreCase (".vst3") || installfolders_detail::isKnownBundle (name));
        case Kind::programs:
            return direct && name.endsWithIgnoreCase (".exe");
        case Kind::menu:
            return direct && name.startsWith ("quorvelle-") && name.endsWith (".desktop");
        case Kind::library:
        {
            const auto instruments = folder.getChildFile ("SamplerInstruments");
            // A path counts here in either of two ways. It can be one of the two named folders
            // directly in the library folder, or anything at any depth below its
            // "SamplerInstruments". For example, folder/SamplerInstruments/Piano/a.wav counts even
            // though it is not direct.
            return (direct && (name == "SamplerInstruments" || name == "Sibelius")) || path.isAChildOf (instruments);
        }
        case Kind::notation:
            return direct;
    }
    // Reached only when kind holds a value outside the enumerators.
    return false;
}

juce::Array<juce::File> InstallFolders::rootsFor (const juce::File& path) const
{
    juce::Array<juce::File> roots;
    for (int k = 0; k < numKinds; ++k)
        for (const auto& folder : folders[k])
            if (holdsAsItem ((Kind) k, folder, path))
                roots.addIfNotAlreadyThere (folder);
    return roots;
}

juce::String InstallFolders::whyNotAnItem (const juce::File& path) const
{
    if (! platform::isPlainAbsolutePath (path.getFullPathName()))
        return "not a plain absolute path";
    // When some root holds the path it is an item. Otherwise the loop below tells a wrong kind
    // inside a Hub folder apart from a path outside all of them.
    if (! rootsFor (path).isEmpty())
        return {};
    for (const auto& folder : all())
        if (path.isAChildOf (folder))
            return "not a kind of item the Hub places in " + folder.getFullPathName();
    return "outside the Hub's install folders";
}

juce::String InstallFolders::kindName (Kind kind)
{
    // The kind's integer value indexes kindNames, so the enum and the array must list the kinds in
    // the same order.
    return installfolders_detail::kindNames[(size_t) kind];
}

bool InstallFolders::kindFrom (const juce::String& name, Kind& kind)
{
    for (int k = 0; k < numKinds; ++k)
        if (name == installfolders_detail::kindNames[k])
        {
            kind = (Kind) k;
            return true;
        }
    return false;
}

juce::var InstallFolders::toVar() const
{
    auto* object = new juce::DynamicObject();
    const juce::var value (object);
    for (int k = 0; k < numKinds; ++k)
    {
        juce::Array<juce::var> list;
        for (const auto& folder : folders[k])
            list.add (folder.getFullPathName());
        object->setProperty (installfolders_detail::kindNames[k], list);
    }
    return value;
}

bool InstallFolders::fromVar (const juce::var& value, InstallFolders& out)
{
    // out is cleared first, so a false return leaves it empty.
    out = {};
    // Only an object is accepted. A kind whose property is missing or is not an array is simply
    // left empty, and the result is still true.
    if (value.getDynamicObject() == nullptr || value.isArray())
        return false;
    for (int k = 0; k < numKinds; ++k)
        if (const auto* list = value.getProperty (installfolders_detail::kindNames[k], {}).getArray())
            for (const auto& element : *list)
                if (element.isString() && platform::isPlainAbsolutePath (element.toString()))
                    out.add ((Kind) k, juce::File (element.toString()));
    return true;
}
