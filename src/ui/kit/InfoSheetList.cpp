/*
 * Builds one row per item, every row after the first with a separator, and stacks them at fixed
 * InfoSheetRow::height steps.
 */
#include "ui/kit/InfoSheetList.h"

InfoSheetList::InfoSheetList (std::vector<InfoSheetItem> items)
{
    for (auto& item : items)
        addAndMakeVisible (rows.add (new InfoSheetRow (std::move (item), ! rows.isEmpty())));
    resized();
}

void InfoSheetList::resized()
{
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setBounds (0, i * InfoSheetRow::height, getWidth(), InfoSheetRow::height);
}
