/*
 * Implements the sheet, in which getCardBounds drives both layout and painting so the card, its
 * header text, the list's viewport and Done always agree on size. The constructor puts the row
 * list in a vertical-only viewport and wires Done to dismiss. The captured window picture is kept
 * small and blurred, then stretched over the whole sheet under a dark veil. Done, Escape and a
 * press outside the card all go through dismiss, which posts onClose rather than calling it.
 * Joining a parent makes the sheet fill it and take the keyboard focus.
 */
#include "ui/kit/InfoSheet.h"

#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"

namespace infosheet_detail
{
// The card's margin around the title, list and Done, and the height of the strip at the card's
// bottom that holds Done.
constexpr int inset = 22;
constexpr int footerHeight = 54;
constexpr int doneWidth = 84, doneHeight = 32;
} // namespace infosheet_detail

InfoSheet::InfoSheet (const juce::String& sheetTitle, const juce::String& sheetSubtitle, std::vector<Item> items)
    : juce::Component (sheetTitle), title (sheetTitle), subtitle (sheetSubtitle), list (std::move (items))
{
    setWantsKeyboardFocus (true);

    // False: the viewport does not own the list, which is a member of the sheet.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    doneButton.setButtonText ("Done");
    doneButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (doneButton);
}

InfoSheet::~InfoSheet()
{
    // Members are destroyed in reverse order, so the list goes before the viewport; detaching
    // first keeps the viewport from holding a pointer to a destroyed list.
    viewport.setViewedComponent (nullptr, false);
}

void InfoSheet::captureBackground (juce::Component& component)
{
    // Taken at a quarter of the size, so the blur spreads further and less memory is held; paint
    // stretches it back up.
    auto snapshot = component.createComponentSnapshot ({ 0, 0, component.getWidth(), component.getHeight() },
                                                        false, 0.25f);
    // On failure the background stays empty and paint draws only the dark veil.
    if (! snapshot.isValid())
        return;

    // A 9×9 Gaussian kernel, applied to the snapshot in place.
    juce::ImageConvolutionKernel kernel (9);
    kernel.createGaussianBlur (3.0f);
    kernel.applyToImage (snapshot, snapshot, snapshot.getBounds());
    background = snapshot;
}

void InfoSheet::dismiss()
{
    // Posted, so the owner can delete the sheet in onClose without deleting it inside its own
    // click or key handler; the SafePointer is null if the sheet was deleted before the call runs.
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<InfoSheet> (this)]
    {
        if (self == nullptr)
            return;
        // A copy: the owner deletes the sheet, and so this function, in it.
        if (auto close = self->onClose)
            close();
    });
}

int InfoSheet::getHeaderHeight() const noexcept
{
    // 62 px for the title alone, 80 when a subtitle line is drawn under it.
    return subtitle.isNotEmpty() ? 80 : 62;
}

juce::Rectangle<int> InfoSheet::getCardBounds() const
{
    const int w = getWidth(), h = getHeight(), n = list.getNumRows();
    // 72 px narrower than the sheet, kept within 280 to 580: an 800 px sheet gets 580, a 400 px
    // sheet 328.
    const int cardWidth = juce::jlimit (280, 580, w - 72);
    // Rows at 54 px each plus the header and footer's room: 3 rows without a subtitle want 282 px.
    // The height is kept between 180 and 96 px less than the sheet, that top never below 180; a
    // 300 px sheet caps it at 204.
    const int natural = n * InfoSheetRow::height + (subtitle.isNotEmpty() ? 138 : 120);
    const int cardHeight = juce::jlimit (180, juce::jmax (180, h - 96), natural);
    return { (w - cardWidth) / 2, (h - cardHeight) / 2, cardWidth, cardHeight };
}

void InfoSheet::resized()
{
    using namespace infosheet_detail;
    constexpr int margin = GlassButton::glowMargin;

    const auto card = getCardBounds();
    // Header and footer are clipped so their sum never exceeds the card, leaving the viewport a
    // height of zero or more.
    const int header = juce::jmin (getHeaderHeight(), card.getHeight());
    const int footer = juce::jmin (footerHeight, card.getHeight() - header);

    // Right-aligned at the inset, 11 px below the footer's top, and grown by the glow margin on
    // every side so the glow fits in its bounds while the button itself stays 84 by 32.
    doneButton.setBounds (card.getRight() - inset - doneWidth - margin,
                          card.getBottom() - footerHeight + 11 - margin,
                          doneWidth + 2 * margin, doneHeight + 2 * margin);

    viewport.setBounds (card.getX() + inset, card.getY() + header,
                        juce::jmax (0, card.getWidth() - 2 * inset), card.getHeight() - header - footer);

    layoutViewportContent (viewport, list, 200, [this] (int) { return list.getContentHeight(); }, 6, 10);
    // Every layout scrolls the list back to its top.
    viewport.setViewPosition (0, 0);
}

void InfoSheet::fillParent()
{
    if (auto* parent = getParentComponent())
        setBounds (0, 0, parent->getWidth(), parent->getHeight());
}

void InfoSheet::parentHierarchyChanged()
{
    // Removal from a parent also lands here; there is nothing to fit then.
    if (getParentComponent() == nullptr)
        return;
    fillParent();
    // Focus, so that Escape reaches keyPressed.
    grabKeyboardFocus();
}

void InfoSheet::parentSizeChanged()
{
    fillParent();
}

void InfoSheet::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the card but outside its controls do nothing.
    if (! getCardBounds().contains (e.getPosition()))
        dismiss();
}

bool InfoSheet::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a plain Escape (Shift, Ctrl and Alt up) closes; other keys return false and pass on to
    // the parents.
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        dismiss();
        return true;
    }
    return false;
}

void InfoSheet::paint (juce::Graphics& g)
{
    using namespace infosheet_detail;

    if (background.isValid())
    {
        g.setOpacity (1.0f);
        // The background is a quarter of the sheet's size, so it is scaled up smoothly.
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    // The veil is drawn whether or not there is a background picture.
    g.fillAll (juce::Colour (0x8c000000));

    const auto card = getCardBounds();
    fillGlassPanel (g, card.toFloat(), 18.0f, 0.14f, 0.28f, juce::Colours::white);

    // Title then subtitle are taken from the column's top, each clipped to the height left, so a
    // very short card cuts them rather than overflowing.
    juce::Rectangle<int> column (card.getX() + inset, card.getY() + inset,
                                 juce::jmax (0, card.getWidth() - 2 * inset), juce::jmax (0, card.getHeight() - inset));

    g.setColour (juce::Colours::white);
    g.setFont (makeHubFont ("Semibold", 17.0f));
    g.drawText (title, column.removeFromTop (juce::jmin (24, column.getHeight())), juce::Justification::centredLeft, true);

    if (subtitle.isNotEmpty())
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
        g.setFont (makeHubFont ("Thin", 12.0f));
        g.drawText (subtitle, column.removeFromTop (juce::jmin (18, column.getHeight())),
                    juce::Justification::centredLeft, true);
    }
}
