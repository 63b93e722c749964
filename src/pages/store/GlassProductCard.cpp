/*
 * Shows one store product as a card and turns clicks, keys and accessibility presses into opening
 * its page. setProduct resets all per-product state; requestArtwork asks the image cache once, and
 * either shows a ready image at once or waits for imageLoaded, which starts a 16 ms timer that
 * fadeStep advances until the artwork is fully opaque. Paint draws the glass panel, a placeholder
 * or the fading artwork, then name, detail and a bottom line laid out in fixed-height bands. Every
 * way of opening goes through open(), which acts only when the product's page is openable.
 */
#include "pages/store/GlassProductCard.h"

#include "platform/Launcher.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/HubIcons.h"

#include <cmath>

namespace
{

// Two overloads: a float alpha from 0 to 1, or a byte from 0 to 255, so white (0xcc) and white
// (0.62f) pick different ones.
juce::Colour white (float alpha) { return juce::Colours::white.withAlpha (alpha); }
juce::Colour white (int alphaByte) { return juce::Colours::white.withAlpha ((juce::uint8) alphaByte); }

// Presents the card as a button whose press action runs the given function; title and description
// are copies taken when the handler is made.
class CardAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    CardAccessibilityHandler (GlassProductCard& c, const juce::String& t, const juce::String& d,
                              std::function<void()> press)
        : juce::AccessibilityHandler (c, juce::AccessibilityRole::button,
                                      juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                              std::move (press))),
          title (t), description (d)
    {
    }

    juce::String getTitle() const override { return title; }
    juce::String getDescription() const override { return description; }

private:
    juce::String title, description;
};

} // namespace

GlassProductCard::GlassProductCard (const Product& p)
{
    // The button is added hidden; setProduct decides whether it shows, and the click reads the
    // card's current product, so it follows later product changes.
    libraryButton.setIcon (HubIcons::library);
    libraryButton.onClick = [this]
    {
        if (onShowLibrary)
            onShowLibrary (product);
    };
    addChildComponent (libraryButton);

    setProduct (p);
}

GlassProductCard::~GlassProductCard()
{
    // Stopped first so no fade tick reaches the card while it is being destroyed.
    fadeTimer.stopTimer();
}

juce::String GlassProductCard::noBuildText (const Product& p)
{
    // An owned product gives "In your library - no Windows build yet", any other "No Windows build
    // yet".
    return juce::String (p.isOwned ? "In your library - no " : "No ") + "Windows" + " build yet";
}

juce::String GlassProductCard::detailText (const Product& p)
{
    // With category "Strings" and version "2.1" the separator goes between them; an empty category
    // gives just "v2.1", an empty version just the category.
    auto text = p.category;
    if (p.version.isNotEmpty())
        text << (p.category.isNotEmpty() ? juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")) : juce::String())
             << "v" << p.version;
    return text;
}

bool GlassProductCard::hasOpenablePage (const Product& p)
{
    return platform::Launcher::isOpenableUrl (p.webUrl, false);
}

void GlassProductCard::setProduct (const Product& newProduct)
{
    product = newProduct;
    hasBuild = product.hasWindowsBuild();

    // The library button appears only for an owned product that also has a Windows build.
    libraryButton.setVisible (product.isOwned && hasBuild);
    libraryButton.setTooltip ("In your library");

    accessibleTitle = product.name;
    // With a build the description is empty, so the card shows no tooltip.
    accessibleDescription = hasBuild ? juce::String() : noBuildText (product);
    setTooltip (accessibleDescription);
    setTitle (accessibleTitle);
    setDescription (accessibleDescription);

    // Cursor and keyboard focus follow the same test open() uses, so a card without an openable
    // page never takes focus.
    const bool opens = hasOpenablePage (product);
    const auto cursor = opens ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
    setMouseCursor (cursor);
    libraryButton.setMouseCursor (cursor);
    setWantsKeyboardFocus (opens);

    fadeTimer.stopTimer();
    artwork = {};
    scaledArtwork = {};
    fadeLevel = 0.0f;
    // Clearing the artwork and the request flag lets the next requestArtwork fetch the new
    // product's image.
    artworkRequested = false;

    resized();
    repaint();
}

void GlassProductCard::requestArtwork()
{
    if (artworkRequested)
        return;

    // Set before the empty-address check, so a product without an image address is never asked for
    // again.
    artworkRequested = true;

    if (product.imageUrl.isEmpty())
        return;

    auto image = HubImageCache::getInstance().getImage (product.imageUrl, this);
    if (image.isValid())
    {
        // At hand already: shown at once, without fading.
        artwork = image;
        fadeTimer.stopTimer();
        fadeLevel = 1.0f;
        repaint();
    }
}

void GlassProductCard::imageLoaded (const juce::String& url, const juce::Image& image)
{
    // Drops images for an address the card no longer shows (after setProduct) and invalid images.
    if (url != product.imageUrl || ! image.isValid())
        return;

    artwork = image;
    // The cached rescale belongs to the old image, so it is dropped; the fade restarts from zero.
    scaledArtwork = {};
    fadeLevel = 0.0f;
    fadeTimer.startTimer (16);
    repaint();
}

void GlassProductCard::fadeStep()
{
    // At 0.12 per tick the level reaches 0.96 after eight ticks and is clamped to 1 on the ninth,
    // about 144 ms at 16 ms ticks.
    fadeLevel = juce::jmin (fadeLevel + 0.12f, 1.0f);
    if (fadeLevel >= 1.0f)
        fadeTimer.stopTimer();
    repaint();
}

void GlassProductCard::resized()
{
    // At 236 x 260 the content is 204 x 228 and the button box 34 x 34; the button gets 58 x 58 at
    // (174, 198), centred on that box so its hit area reaches into the margin.
    const int cw = juce::jmax (getWidth() - 32, 0);
    const int ch = juce::jmax (getHeight() - 32, 0);
    const int bw = juce::jmin (cw, 34);
    const int bh = juce::jmin (ch, 34);
    libraryButton.setBounds (cw - bw + 4, ch - bh + 4, bw + 24, bh + 24);
}

void GlassProductCard::paintArtwork (juce::Graphics& g, juce::Rectangle<float> box)
{
    // Fit (never enlarge), centred, proportions kept.
    const float iw = (float) artwork.getWidth(), ih = (float) artwork.getHeight();
    // A 400 x 200 image in a 204 x 132 box gets scale min (1, 0.51, 0.66) = 0.51, so it is drawn
    // 204 x 102.
    const float scale = juce::jmin (1.0f, box.getWidth() / iw, box.getHeight() / ih);
    auto target = juce::Rectangle<float> (iw * scale, ih * scale).withCentre (box.getCentre());

    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto physical = juce::Rectangle<int> (juce::jmax (1, juce::roundToInt (target.getWidth() * pixelScale)),
                                                juce::jmax (1, juce::roundToInt (target.getHeight() * pixelScale)));

    // The cache is rebuilt only when the physical size changes; when it matches the source size
    // the original image is used unscaled.
    if (! scaledArtwork.isValid() || scaledFor != physical)
    {
        scaledArtwork = (physical.getWidth() == artwork.getWidth() && physical.getHeight() == artwork.getHeight())
                            ? artwork
                            : artwork.rescaled (physical.getWidth(), physical.getHeight(),
                                                juce::Graphics::mediumResamplingQuality);
        scaledFor = physical;
    }

    // The fade is applied as opacity; paint wraps this call in a saved state so the opacity does
    // not carry over to the text.
    g.setOpacity (fadeLevel);
    g.drawImage (scaledArtwork, target, juce::RectanglePlacement::stretchToFit);
}

void GlassProductCard::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool bright = hovered || FocusVisibility::isFocusShown (*this, true);

    fillGlassPanel (g, { 0.0f, 0.0f, (float) w, (float) h }, 16.0f,
                    bright ? 0.15f : 0.09f, bright ? 0.30f : 0.20f, juce::Colours::white);

    if (FocusVisibility::isFocusShown (*this))
    {
        g.setColour (white (0xcc));
        g.drawRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (w - 4, 0), (float) juce::jmax (h - 4, 0), 14.0f, 1.6f);
    }

    // The artwork band takes at most 132 px and the rest is shared out in order; at full size rest
    // is 96: a 12 px gap, 22 px for the name and 16 px for the detail.
    const int cw = juce::jmax (w - 32, 0);
    const int ch = juce::jmax (h - 32, 0);
    const int art = juce::jmin (ch, 132);
    int rest = ch - art;

    // A 132 px placeholder square, centred horizontally in the content, fades out as the artwork
    // fades in, from 0.1 alpha at level 0.
    if (fadeLevel < 1.0f)
    {
        g.setColour (white ((1.0f - fadeLevel) * 0.1f));
        g.fillRoundedRectangle ((float) (cw - 132) / 2.0f + 16.0f, (float) (art - 132) / 2.0f + 16.0f, 132.0f, 132.0f, 14.0f);
    }

    if (artwork.isValid() && fadeLevel > 0.0f && cw > 0 && art > 0)
    {
        juce::Graphics::ScopedSaveState state (g);
        paintArtwork (g, { 16.0f, 16.0f, (float) cw, (float) art });
    }

    const int gap = juce::jmin (rest, 12);
    int y = 16 + art + gap;
    rest -= gap;

    const auto textFlags = juce::Justification::centredLeft;

    g.setColour (white (1.0f));
    g.setFont (makeHubFont ("Semibold", 16.0f));
    const int nameH = juce::jmin (rest, 22);
    g.drawText (product.name, 16, y, cw, nameH, textFlags, true);
    y += nameH;
    rest -= nameH;

    g.setColour (white (0x9e));
    g.setFont (makeHubFont ("Thin", 11.0f));
    g.drawText (detailText (product), 16, y, cw, juce::jmin (rest, 16), textFlags, true);

    const int bh = juce::jmin (ch, 34);
    const int bw = juce::jmin (cw, 34);
    const int by = ch - bh + 16;
    // When the button or the window mark sits at the bottom right, the bottom text leaves 42 px
    // for it.
    const int textWidth = (product.isOwned || ! hasBuild) ? juce::jmax (cw - 42, 0) : cw;

    if (! hasBuild)
    {
        g.setColour (white (0x8c));
        // The window mark sits 5 px inside the button's 34 px box, offset by the 16 px margin.
        drawIconWithShadow (g, HubIcons::windowMark,
                            { (float) (cw - bw + 21), (float) (ch - bh + 21),
                              (float) juce::jmax (bw - 10, 0), (float) juce::jmax (bh - 10, 0) }, 1.6f);
    }

    if (product.isOwned)
    {
        g.setColour (white (0.62f));
        g.setFont (makeHubFont ("Thin", 12.0f));
        g.drawText ("In your library", 16, by, textWidth, bh, textFlags, true);
    }
    else
    {
        g.setColour (white (1.0f));
        g.setFont (makeHubFont ("Semibold", 15.0f));
        g.drawText (product.getPriceText(), 16, by, textWidth, bh, textFlags, true);
    }
}

void GlassProductCard::open()
{
    // Needs both a callback and an openable page, matching the cursor and focus choice in
    // setProduct.
    if (onOpenProduct && hasOpenablePage (product))
        onOpenProduct (product);
}

void GlassProductCard::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void GlassProductCard::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void GlassProductCard::mouseUp (const juce::MouseEvent& e)
{
    // A drag, such as one that scrolls the grid, does not open the card.
    if (! e.mouseWasDraggedSinceMouseDown())
        open();
}

bool GlassProductCard::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Modified keys are refused so shortcuts using Return or Space reach other components.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    if (key.getKeyCode() != juce::KeyPress::returnKey && key.getKeyCode() != juce::KeyPress::spaceKey)
        return false;

    open();
    return true;
}

void GlassProductCard::focusGained (FocusChangeType)
{
    // A card reached by keyboard is scrolled into view before it repaints with its focus ring.
    scrollIntoViewWithMargin (*this);
    repaint();
}

void GlassProductCard::focusLost (FocusChangeType)
{
    repaint();
}

// The card brightens while its button has the focus: the whole card, not only
// the button's own bounds, which the button repaints.
void GlassProductCard::focusOfChildComponentChanged (FocusChangeType)
{
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> GlassProductCard::createAccessibilityHandler()
{
    // The accessibility press goes through open(), so it obeys the same rules as a click.
    return std::make_unique<CardAccessibilityHandler> (*this, accessibleTitle, accessibleDescription,
                                                       [this] { open(); });
}
