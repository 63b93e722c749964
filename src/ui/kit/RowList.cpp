/*
 * Keeps an owned list of entries stacked from the top, gap pixels apart, at the list's full width.
 * append places only the new entry below the last one, while resized stacks every entry again at
 * the current width. getTotalHeight sums the same heights and gaps that resized uses, so the owner
 * can size the list from it. clear hands the entries to deferred deletion and lays the list out
 * again.
 */
#include "ui/kit/RowList.h"

#include "ui/kit/DeferredDelete.h"

template <typename Item>
Item* RowList::append (std::unique_ptr<Item> item)
{
    // Only the new entry is placed: laying the whole list out again for
    // every append made building a long list quadratic.
    int y = 0;
    // The first entry starts at 0; after one at 0 that is 40 high, the next starts at 48.
    if (auto* last = entries.getLast())
        y = last->getBottom() + gap;

    auto* raw = item.get();
    // The array owns the entry before it becomes a child.
    entries.add (item.release());
    raw->setBounds (0, y, getWidth(), raw->getItemHeight());
    addAndMakeVisible (raw);
    return raw;
}

ListHeading* RowList::addHeading (const juce::String& text)
{
    return append (std::make_unique<ListHeading> (text));
}

ListRow* RowList::addRow (const juce::String& title)
{
    return append (std::make_unique<ListRow> (title));
}

void RowList::clear()
{
    std::vector<std::unique_ptr<juce::Component>> removed;
    removed.reserve ((size_t) entries.size());
    while (! entries.isEmpty())
    {
        // Taken from the end, so nothing shifts; removeAndReturn does not delete, and ownership
        // moves to the vector.
        auto* entry = entries.removeAndReturn (entries.size() - 1);
        removeChildComponent (entry);
        removed.emplace_back (entry);
    }
    deleteAfterCurrentEvent (std::move (removed));
    resized();
}

int RowList::getTotalHeight() const
{
    int y = 0;
    for (int i = 0; i < entries.size(); ++i)
        y += (i > 0 ? gap : 0) + entries.getUnchecked (i)->getItemHeight();
    return y;
}

void RowList::resized()
{
    int y = 0;
    for (int i = 0; i < entries.size(); ++i)
    {
        auto* entry = entries.getUnchecked (i);
        if (i > 0)
            y += gap;
        const int h = entry->getItemHeight();
        entry->setBounds (0, y, getWidth(), h);
        y += h;
    }
}
