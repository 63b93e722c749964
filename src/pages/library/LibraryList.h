#pragma once

#include "pages/library/GlassProductRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The rows of the library page, stacked with a pitch of 86 px (76 px rows,
    10 px apart), in the order of the products given. Each row's callbacks
    are bound to the list's callbacks of the same name. The record of
    installed files is read once per setProducts or refreshRecord and shared
    by every row (a list of hundreds of rows reads it once). Message thread. */
class LibraryList : public juce::Component
{
public:
    static constexpr int rowPitch = 86;
    static constexpr int rowHeight = 76;

    GlassProductRow::ProductCallback onInstall, onCancel, onChanged, onMoveLibrary, onReinstallLibrary;
    std::function<bool (const Product&, juce::String& whyNot)> runUninstall, runForget;
    std::function<juce::String (const Product&)> uninstallRefusal, missingDrive;

    /** Replaces every row (an open sheet closes with its row). */
    void setProducts (const std::vector<Product>& products);

    /** The first row showing the product id, or null. */
    GlassProductRow* findRow (const juce::String& productId) const;

    int getNumRows() const noexcept { return rows.size(); }
    GlassProductRow* getRow (int index) const noexcept { return rows[index]; }

    /** Reads the installed-products record again (after installs and
        uninstalls) for the rows' program lookups. */
    void refreshRecord();

    /** The content height for n rows. */
    static int heightForRows (int n) noexcept { return n > 0 ? rowPitch * n - 10 : 0; }

    void resized() override;

private:
    juce::File lookUpProgram (const Product& product) const;

    juce::OwnedArray<GlassProductRow> rows;
    juce::var record;
};
