#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A centred row of pill-shaped text chips of which at most one is selected:
    the library page's category filter (with a leading "All" chip, whose
    category is empty) and the administration page's tab bar. A click selects
    its chip and reports the category through onCategorySelected, which may
    give the bar new categories: the old chips leave the bar at once and are
    deleted after the click. Message thread. */
class FilterBar : public juce::Component
{
public:
    static constexpr int chipHeight = 30;
    static constexpr int chipGap = 6;

    class Chip : public juce::Button
    {
    public:
        Chip (FilterBar& owner, const juce::String& label, const juce::String& category);

        const juce::String& getCategory() const noexcept { return category; }
        bool isSelected() const noexcept { return selected; }
        void setSelected (bool shouldBeSelected);

        /** The chip's width for its label. */
        int getChipWidth() const;

        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;
        /** Space presses the chip, as Return does. */
        bool keyPressed (const juce::KeyPress&) override;

    protected:
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        void clicked() override;

    private:
        FilterBar& owner;
        juce::String category;
        bool selected = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chip)
    };

    FilterBar();

    /** Called with the clicked chip's category ("" for "All"). */
    std::function<void (const juce::String&)> onCategorySelected;

    /** Rebuilds the chips, unless the list and the flag are the current ones;
        the selected category is marked again among the new chips. */
    void setCategories (const juce::StringArray& categories, bool withAll);

    /** Marks the chip whose category equals it exactly; none when no chip has it. */
    void setSelectedCategory (const juce::String& category);

    /** The selected category; empty for "All" and before any selection. */
    const juce::String& getSelectedCategory() const noexcept { return selectedCategory; }

    int getNumChips() const noexcept { return chips.size(); }
    Chip* getChip (int index) const noexcept { return chips[index]; }

    void resized() override;

private:
    void addChip (const juce::String& label, const juce::String& category);

    juce::StringArray categories;
    bool withAll = true;
    juce::String selectedCategory;
    juce::OwnedArray<Chip> chips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterBar)
};
