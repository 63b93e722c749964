#pragma once

#include "ui/kit/ListHeading.h"
#include "ui/kit/ListRow.h"

#include <memory>
#include <vector>

/** A vertical list of headings and glass rows that owns its entries, stacks
    them from the top 8 px apart and reports the height they need; its owner
    places it (usually in a GlassViewport through layoutViewportContent with
    getTotalHeight). Message thread. */
class RowList : public juce::Component
{
public:
    static constexpr int gap = 8;

    RowList() = default;

    /** Appends a heading; owned by the list. */
    ListHeading* addHeading (const juce::String& text);

    /** Appends a row; owned by the list, valid until clear(). */
    ListRow* addRow (const juce::String& title);

    /** Removes every entry. A row's own callback may call this: the entries
        leave the list at once and are deleted after the current event. */
    void clear();

    int getNumEntries() const noexcept { return entries.size(); }
    ListItem* getEntry (int index) const noexcept { return entries[index]; }

    /** The entries' heights plus the gaps between them; 0 when empty. */
    int getTotalHeight() const;

    void resized() override;

private:
    template <typename Item>
    Item* append (std::unique_ptr<Item> item);

    juce::OwnedArray<ListItem> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RowList)
};
