/*
 * Lays out a centred row of selectable chip buttons and rebuilds it when the category list
 * changes. Each Chip keeps a reference to its bar: a click selects its category through the bar,
 * then passes a copy of it to onCategorySelected. setCategories replaces the whole chip set,
 * deleting the old chips only after the current event, and marks the stored selection again among
 * the new ones; resized centres the chips from their label-based widths.
 */
#include "ui/kit/FilterBar.h"

#include "ui/kit/DeferredDelete.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"

#include <cmath>

namespace filterbar_detail
{
juce::Font chipFont()
{
    return makeHubFont ("Semibold", 12.5f);
}
} // namespace filterbar_detail

//==============================================================================
FilterBar::Chip::Chip (FilterBar& bar, const juce::String& label, const juce::String& chipCategory)
    : juce::Button (label), owner (bar), category (chipCategory)
{
    setButtonText (label);
    // Lets the keyboard reach each chip so it can be pressed without the mouse.
    setWantsKeyboardFocus (true);
}

void FilterBar::Chip::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

int FilterBar::Chip::getChipWidth() const
{
    // The label's measured width rounded up, plus 28 of padding: a label measuring 30.2 gives 31 +
    // 28 = 59.
    return (int) std::ceil (filterbar_detail::chipFont().getStringWidthFloat (getButtonText())) + 28;
}

void FilterBar::Chip::focusGained (FocusChangeType cause)
{
    juce::Button::focusGained (cause);
    repaint();
}

// Without this the focus look would stay on a chip that lost the focus.
void FilterBar::Chip::focusLost (FocusChangeType cause)
{
    juce::Button::focusLost (cause);
    repaint();
}

bool FilterBar::Chip::keyPressed (const juce::KeyPress& key)
{
    // With any modifier down the key goes to the button's own handling; a disabled chip ignores
    // Space.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! key.getModifiers().isAnyModifierKeyDown() && isEnabled())
    {
        triggerClick();
        return true;
    }
    return juce::Button::keyPressed (key);
}

void FilterBar::Chip::clicked()
{
    // Copies: the callback may give the bar new chips (this one then leaves
    // the bar) or delete the bar; nothing of the chip is touched afterwards.
    auto& bar = owner;
    const auto chosen = category;
    bar.setSelectedCategory (chosen);
    if (auto callback = bar.onCategorySelected)
        callback (chosen);
}

void FilterBar::Chip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto area = getLocalBounds().toFloat();
    // The ring marks the keyboard's place also on the selected (already lit) chip.
    const bool focused = FocusVisibility::isFocusShown (*this);
    // An unselected chip that is neither pressed, hovered nor focused draws no panel, only its
    // label.
    if (selected)
        fillGlassPanel (g, area, 15.0f, 0.2f, 0.34f, juce::Colours::white);
    else if (down)
        fillGlassPanel (g, area, 15.0f, 0.16f, 0.16f, juce::Colours::white);
    else if (highlighted || focused)
        fillGlassPanel (g, area, 15.0f, 0.09f, 0.16f, juce::Colours::white);

    if (focused)
        drawFocusRing (g, area.reduced (1.5f), 13.5f);

    g.setColour (juce::Colours::white);
    g.setFont (filterbar_detail::chipFont());
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
FilterBar::FilterBar()
    : juce::Component ("Filter")
{
}

void FilterBar::setCategories (const juce::StringArray& newCategories, bool newWithAll)
{
    if (newCategories == categories && newWithAll == withAll)
        return;

    categories = newCategories;
    withAll = newWithAll;

    // A chip's own click may have led here: detach the old chips now and
    // delete them after the event.
    std::vector<std::unique_ptr<juce::Component>> removed;
    while (! chips.isEmpty())
    {
        // Each chip leaves the array and the bar before its ownership moves into the vector, so
        // the array itself deletes none of them.
        auto* chip = chips.removeAndReturn (chips.size() - 1);
        removeChildComponent (chip);
        removed.emplace_back (chip);
    }
    deleteAfterCurrentEvent (std::move (removed));

    // The All chip carries an empty category, so it matches an empty selectedCategory.
    if (withAll)
        addChip ("All", {});
    for (const auto& category : categories)
        addChip (category, category);

    // A stored category missing from the new list stays stored, with no chip marked.
    setSelectedCategory (selectedCategory);
    resized();
}

void FilterBar::addChip (const juce::String& label, const juce::String& category)
{
    auto* chip = chips.add (new Chip (*this, label, category));
    addAndMakeVisible (chip);
}

void FilterBar::setSelectedCategory (const juce::String& category)
{
    selectedCategory = category;
    for (auto* chip : chips)
        chip->setSelected (chip->getCategory() == category);
}

void FilterBar::resized()
{
    std::vector<int> widths;
    int total = 0;
    for (auto* chip : chips)
    {
        widths.push_back (chip->getChipWidth());
        total += widths.back();
    }
    if (chips.size() > 1)
        total += chipGap * (chips.size() - 1);

    // Widths 50 and 60 give a total of 50 + 6 + 60 = 116; on a 200-wide bar x starts at 100 - 58 =
    // 42, placing the chips at 42 and 98.
    int x = getWidth() / 2 - total / 2;
    int used = 0;
    for (int i = 0; i < chips.size(); ++i)
    {
        const int w = juce::jmin (widths[(size_t) i], total - used);
        chips.getUnchecked (i)->setBounds (x, 0, w, chipHeight);
        x += w;
        used += w;
        // After the last chip total - used is zero, so no trailing gap is added and used ends
        // equal to total.
        const int gap = juce::jmin (chipGap, total - used);
        x += gap;
        used += gap;
    }
}
