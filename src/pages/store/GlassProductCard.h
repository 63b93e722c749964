#pragma once

#include "catalogue/Product.h"
#include "services/HubImageCache.h"
#include "ui/kit/GlassButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One catalogue product in the store's grid: a glass panel with the
    product's artwork (fading in when it arrives), its name, category and
    version, and at the bottom its price or "In your library". An owned
    product with a Windows build gets a library button; a product without one
    a dimmed window mark and a tooltip saying so. Clicking the card, Return or
    Space, or the accessibility press opens the product's page when it has an
    openable web address. Message thread. */
class GlassProductCard : public juce::Component,
                         public juce::SettableTooltipClient,
                         public HubImageCache::Listener
{
public:
    static constexpr int cardWidth = 236;
    static constexpr int cardHeight = 260;

    explicit GlassProductCard (const Product& product);
    ~GlassProductCard() override;

    /** Run by the library button with the card's product. */
    std::function<void (const Product&)> onShowLibrary;
    /** Run when the card is opened and its product has a web page. */
    std::function<void (const Product&)> onOpenProduct;

    const Product& getProduct() const noexcept { return product; }

    /** Asks the image cache for the artwork the first time it is called
        (later calls do nothing). The grid calls it for cards near the view,
        so a long catalogue does not fetch what nobody scrolls to. */
    void requestArtwork();
    bool hasRequestedArtwork() const noexcept { return artworkRequested; }

    /** "No Windows build yet", or "In your library - no Windows build yet"
        for an owned product. */
    static juce::String noBuildText (const Product& product);
    /** The category and "v" + version, joined by "  ·  " when both are there. */
    static juce::String detailText (const Product& product);

    /** True when the product's web address may be opened: absolute http or
        https. Anything else counts as no page. */
    static bool hasOpenablePage (const Product& product);

    float getFadeLevel() const noexcept { return fadeLevel; }
    bool hasArtwork() const noexcept { return artwork.isValid(); }
    GlassButton& getLibraryButton() noexcept { return libraryButton; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void imageLoaded (const juce::String& url, const juce::Image& image) override;

    /** One tick of the fade-in. */
    void fadeStep();

private:
    struct FadeTimer : juce::Timer
    {
        explicit FadeTimer (GlassProductCard& c) : card (c) {}
        void timerCallback() override { card.fadeStep(); }
        GlassProductCard& card;
    };

    void setProduct (const Product& newProduct);
    void open();
    void paintArtwork (juce::Graphics& g, juce::Rectangle<float> box);
    juce::String accessibleTitle, accessibleDescription;

    Product product;
    GlassButton libraryButton { "Library" };
    juce::Image artwork;
    float fadeLevel = 0.0f;
    FadeTimer fadeTimer { *this };
    bool hovered = false;
    bool artworkRequested = false;
    bool hasBuild = true;

    // The artwork scaled once to the pixels it covers; made again only when
    // the card's size or the display's scale changes.
    juce::Image scaledArtwork;
    juce::Rectangle<int> scaledFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassProductCard)
};
