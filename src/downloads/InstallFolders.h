#pragma once

#include <juce_core/juce_core.h>

#include <set>

class InstallContext;

/** The Hub's own folders for each kind of item it installs: plug-in bundles,
    programs, menu entries, the sound library, notation files. Journals record
    them when they are written, record entries with each install; a later
    delete (recovery, uninstall) acts only inside folders that are still the
    Hub's for that kind, and only on items of that kind. Any thread. */
class InstallFolders
{
public:
    enum class Kind { plugins, programs, menu, library, notation };
    static constexpr int numKinds = 5;

    InstallFolders() = default;

    /** The built-in folders: the standard plug-in folders, the default
        program, menu and library folders, the notation apps' placement
        folders found now. */
    static InstallFolders standard();

    /** The standard folders and those the settings choose now. */
    static InstallFolders current (InstallContext& context);

    void add (Kind kind, const juce::File& folder);
    void addAll (const InstallFolders& other);
    const juce::Array<juce::File>& get (Kind kind) const noexcept { return folders[(size_t) kind]; }
    bool contains (Kind kind, const juce::File& folder) const { return known[(size_t) kind].count (folder.getFullPathName()) != 0; }
    bool isEmpty() const noexcept;

    /** Every folder of every kind. */
    juce::Array<juce::File> all() const;

    /** The folders of this set that are the Hub's for the same kind in now. */
    InstallFolders keptBy (const InstallFolders& now) const;

    /** Why the path is no item the Hub places in these folders: it must lie in
        one of them as an item of that kind (a "*.vst3" bundle directly in a
        plug-in folder, a "*.exe" in a program folder, a menu entry, the
        library's "SamplerInstruments" or "Sibelius" folder or something in
        its "SamplerInstruments", a file or folder directly in a notation
        placement folder). Empty when it is such an item. Only the path's
        text is judged; DeleteGate judges links and the disk. */
    juce::String whyNotAnItem (const juce::File& path) const;

    /** The folder of this set that holds the path as an item (empty when
        none): the root a delete of the path is judged against. */
    juce::Array<juce::File> rootsFor (const juce::File& path) const;

    /** The kind's name in journals and manifests ("plugins", "programs",
        "menu", "library", "notation"); false from kindFrom for any other text. */
    static juce::String kindName (Kind kind);
    static bool kindFrom (const juce::String& name, Kind& kind);

    juce::var toVar() const;
    /** Reads toVar()'s form; folders that are not plain absolute paths are
        left out. False when the value is not of that form at all. */
    static bool fromVar (const juce::var& value, InstallFolders& out);

private:
    static bool holdsAsItem (Kind kind, const juce::File& folder, const juce::File& path);

    juce::Array<juce::File> folders[numKinds];   // in the order added (the journal's)
    std::set<juce::String> known[numKinds];      // their full paths: adding stays linear
};
