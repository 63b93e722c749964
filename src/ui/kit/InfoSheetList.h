#pragma once

#include "ui/kit/InfoSheetRow.h"

#include <vector>

/** The rows of an InfoSheet, stacked 54 px apart without gaps. */
class InfoSheetList : public juce::Component
{
public:
    /** One row per item; every row but the first has a separator. */
    explicit InfoSheetList (std::vector<InfoSheetItem> items);

    int getNumRows() const noexcept { return rows.size(); }
    InfoSheetRow* getRow (int index) const noexcept { return rows[index]; }

    /** The rows' height: 54 per row. */
    int getContentHeight() const noexcept { return rows.size() * InfoSheetRow::height; }

    void resized() override;

private:
    juce::OwnedArray<InfoSheetRow> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoSheetList)
};
