#pragma once

#include "pages/store/GlassProductCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The store's cards in rows of as many 236 x 260 columns as fit (18 px
    apart), the block of columns centred, in catalogue order. The cards are
    its only children. It asks for the artwork of the cards that lie within
    one screen of the scroll view's visible area. Message thread. */
class StoreGrid : public juce::Component
{
public:
    static constexpr int columnStep = GlassProductCard::cardWidth + 18;
    static constexpr int rowStep = GlassProductCard::cardHeight + 18;

    StoreGrid();
    ~StoreGrid() override;

    std::function<void (const Product&)> onShowLibrary;
    std::function<void (const Product&)> onOpenProduct;

    /** Deletes every card. */
    void clearCards();
    /** Builds one visible card per product, in order, wired to the callbacks. */
    void setProducts (const std::vector<Product>& products);

    int getNumCards() const noexcept { return (int) cards.size(); }
    GlassProductCard* getCard (int index) const;

    static int columnsForWidth (int width);
    static int heightForWidth (int width, int numCards);

    /** Asks for the artwork of every card within a screen of the view. */
    void requestArtworkNearView();

    void resized() override;
    void moved() override;

private:
    std::vector<std::unique_ptr<GlassProductCard>> cards;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StoreGrid)
};
