// HubLookAndFeel: the folder chooser's browser in the Hub's fonts and
// colours, as the question boxes have them.

#include "ui/kit/HubLookAndFeel.h"

#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"

namespace hublookandfeel_filebrowser
{
/** A folder's outline (a tab on its back), fitted into the area. */
juce::Path folderShape (juce::Rectangle<float> area)
{
    // The box is at most 1.25 times as wide as it is high and centred: a 16×16 area gives a
    // 16×12.8 box.
    const auto box = area.withSizeKeepingCentre (juce::jmin (area.getWidth(), area.getHeight() * 1.25f),
                                                 juce::jmin (area.getHeight(), area.getWidth() * 0.8f));
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    // The tab is a fifth of the box's height; the front panel's top edge lies at 1.8 tabs, 36%
    // down.
    const float tab = h * 0.2f;
    juce::Path p;
    // Traced clockwise from the left edge's top: down, across the bottom, up the right side to the
    // front's top, left to 45% of the width, up a slope to the tab's end at 35%, then back along
    // the top.
    p.startNewSubPath (x, y + tab);
    p.lineTo (x, y + h);
    p.lineTo (x + w, y + h);
    p.lineTo (x + w, y + tab * 1.8f);
    p.lineTo (x + w * 0.45f, y + tab * 1.8f);
    p.lineTo (x + w * 0.35f, y);
    p.lineTo (x, y);
    p.closeSubPath();
    return p;
}
} // namespace hublookandfeel_filebrowser

juce::AttributedString HubLookAndFeel::createFileChooserHeaderText (const juce::String& title, const juce::String& instructions)
{
    // As a question box's title: left, in the Hub's semibold.
    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    // The title's colour comes from this look and feel's colour table.
    text.append (title, makeHubFont ("Semibold", 16.0f), findColour (juce::FileChooserDialogBox::titleTextColourId));
    // Only non-empty instructions add a line, so a bare title leaves no empty line under it.
    if (instructions.isNotEmpty())
        text.append ("\n" + instructions, makeHubFont ("Regular", 13.5f), juce::Colours::white.withAlpha ((juce::uint8) 0xd6));
    return text;
}

void HubLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&, const juce::String& filename,
                                         juce::Image*, const juce::String&, const juce::String&, bool isDirectory,
                                         bool isItemSelected, int, juce::DirectoryContentsDisplayComponent& display)
{
    using namespace hublookandfeel_filebrowser;
    // Colours are looked up on the list component when the display is one, so colours set on it
    // win; otherwise the look and feel's own table answers.
    auto* list = dynamic_cast<juce::Component*> (&display);
    const auto colour = [&] (int id) { return list != nullptr ? list->findColour (id) : findColour (id); };

    const auto row = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);
    if (isItemSelected)
    {
        g.setColour (colour (juce::DirectoryContentsDisplayComponent::highlightColourId));
        // Inset from the row's edges, so the highlight stands clear of the list's sides.
        g.fillRoundedRectangle (row.reduced (3.0f, 1.5f), 6.0f);
    }

    const auto textColour = colour (isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                                   : juce::DirectoryContentsDisplayComponent::textColourId);
    // At most 16 px, shrinking on rows under 24 px high: a 20 px row gets a 12 px icon, centred
    // vertically 10 px in.
    const float iconSize = juce::jmin (16.0f, (float) height - 8.0f);
    const juce::Rectangle<float> iconArea (10.0f, ((float) height - iconSize) / 2.0f, iconSize, iconSize);
    // Only folders draw an icon, but files keep its room so every name starts at the same x.
    if (isDirectory)
    {
        g.setColour (textColour.withMultipliedAlpha (0.85f));
        g.strokePath (folderShape (iconArea), juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (textColour);
    g.setFont (makeHubFont ("Regular", 14.0f));
    // With a 16 px icon the text starts at 36; its width keeps an 8 px right margin and never
    // drops below zero.
    const int textX = (int) iconArea.getRight() + 10;
    g.drawText (filename, textX, 0, juce::jmax (0, width - textX - 8), height, juce::Justification::centredLeft, true);
}

void HubLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser, juce::DirectoryContentsDisplayComponent* list,
                                                 juce::FilePreviewComponent* preview, juce::ComboBox* pathBox,
                                                 juce::TextEditor* folderBox, juce::Button* upButton)
{
    // The dialog's panel keeps the room at its edges: the browser fills what
    // it is given, its boxes as high as the Hub's buttons.
    constexpr int gap = 10;
    constexpr int upWidth = 44;
    // Rows are cut from the top and bottom first, then the preview from the right, so the list
    // gets what is left.
    auto area = browser.getLocalBounds();

    auto top = area.removeFromTop (fileBrowserControlHeight);
    if (upButton != nullptr)
        upButton->setBounds (top.removeFromRight (upWidth));
    // The 8 px gap is kept even without an up button, so the path box's width does not depend on
    // it.
    top.removeFromRight (8);
    if (pathBox != nullptr)
        pathBox->setBounds (top);
    area.removeFromTop (gap);

    // The bottom row is reserved even without a folder box, so the list's height does not change.
    auto bottom = area.removeFromBottom (fileBrowserControlHeight);
    area.removeFromBottom (gap);
    if (folderBox != nullptr)
    {
        // Its caption ("folder:") stands at its left, inside the browser.
        const auto captionWidth = (int) std::ceil (makeHubFont ("Regular", 13.0f).getStringWidthFloat ("folder:")) + 10;
        // Leaves room at the box's left for its caption, measured in 13 pt regular type plus 10
        // px.
        bottom.removeFromLeft (captionWidth);
        folderBox->setBounds (bottom);
    }

    if (preview != nullptr)
        preview->setBounds (area.removeFromRight (area.getWidth() / 3));
    // The display interface is not itself a Component, so it is cast to one before being placed.
    if (auto* listComponent = dynamic_cast<juce::Component*> (list))
        listComponent->setBounds (area);
}

juce::Button* HubLookAndFeel::createFileBrowserGoUpButton()
{
    // An up arrow, stroked like the Hub's icons.
    auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);
    // Drawn in a 24-unit square: a shaft from the bottom up to the tip at (12, 5), and a head of
    // two strokes meeting at that tip.
    juce::Path arrow;
    arrow.startNewSubPath (12.0f, 19.0f);
    arrow.lineTo (12.0f, 5.0f);
    arrow.startNewSubPath (6.0f, 11.0f);
    arrow.lineTo (12.0f, 5.0f);
    arrow.lineTo (18.0f, 11.0f);
    juce::DrawablePath image;
    image.setPath (arrow);
    // An empty fill, so the open head is only stroked and not filled in as a triangle.
    image.setFill (juce::FillType());
    image.setStrokeFill (HubColours::text);
    image.setStrokeType (juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The button keeps its own copy of the drawable, so the local one may go out of scope.
    button->setImages (&image);
    // 8 px between the button's edge and the arrow, which is scaled to fit inside.
    button->setEdgeIndent (8);
    // The file browser takes ownership of the button.
    return button;
}
