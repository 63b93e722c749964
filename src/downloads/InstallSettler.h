#pragma once

#include "downloads/InstallPlan.h"
#include "ownership/RemovalNotes.h"

#include <functional>
#include <utility>
#include <vector>

/** Settles a saved install plan, either way, at the cost of its entries
    (one pass, opened folders, a hash read only where size and time cannot
    decide):
    - undo (the plan was not marked placed): every new file that stands
      where it was placed and is the one placed goes; one that changed is
      kept under a visible name when the old one must come back; what was
      set aside is renamed back; hidden copies with the plan's tag and
      folders the install made go;
    - record (marked placed): the product's manifest, the manifests a patch
      adds to, then the installed-products record;
    - drop (recorded): what was set aside goes when it is the old version's
      own file unchanged, else it is kept under a visible name; what the old
      version placed and the new one no longer carries is removed by its
      manifest; the old folders left empty go.
    Each says what it left in the notes, and counts each file for the
    progress once it is settled. Any thread. */
class InstallSettler
{
public:
    using Progress = std::function<void (juce::int64 done, juce::int64 total)>;

    /** False when a step the disk refused leaves something to do. reached,
        when given, is set to how many of the plan's files the placing had
        reached (set aside, or put in place). */
    static bool undo (const InstallPlan& plan, RemovalNotes& notes, const Progress& progress = {},
                      juce::int64* reached = nullptr);

    /** False (whyNot) when the manifest or the record could not be written. */
    static bool record (const InstallPlan& plan, juce::String& whyNot);

    /** The old version's files set aside and judged to go, by root
        (paths relative to it): deleted where they stand, many at once. */
    struct Deletions
    {
        std::vector<std::pair<juce::File, std::vector<juce::String>>> byRoot;
        bool isEmpty() const noexcept { return byRoot.empty(); }
    };

    /** False when a step the disk refused leaves something to do. With
        later, the set-aside files that go are handed over there instead of
        deleted (deleteNow, once nobody waits for them); the journal must
        stay until they are gone. */
    static bool drop (const InstallPlan& plan, RemovalNotes& notes, const Progress& progress = {}, Deletions* later = nullptr);

    /** Deletes them; false (and noted) when some could not be deleted. */
    static bool deleteNow (const Deletions& deletions, RemovalNotes& notes);
};
