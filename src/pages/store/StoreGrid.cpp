/*
 * Builds one card per product and places them in centred rows from the fixed column and row steps.
 * Each layout and each move by the scroll view asks the cards near the visible area for their
 * artwork.
 */
#include "pages/store/StoreGrid.h"

StoreGrid::StoreGrid() = default;

StoreGrid::~StoreGrid()
{
    clearCards();
}

void StoreGrid::clearCards()
{
    // Children are removed before the cards are deleted, so the grid never holds pointers to
    // deleted cards.
    removeAllChildren();
    cards.clear();
}

GlassProductCard* StoreGrid::getCard (int index) const
{
    // Any index outside the cards gives nullptr.
    return juce::isPositiveAndBelow (index, (int) cards.size()) ? cards[(size_t) index].get() : nullptr;
}

void StoreGrid::setProducts (const std::vector<Product>& products)
{
    clearCards();
    cards.reserve (products.size());

    for (const auto& product : products)
    {
        auto card = std::make_unique<GlassProductCard> (product);
        // The cards call the grid's callbacks as they are when clicked, so these may be set after
        // setProducts.
        card->onShowLibrary = [this] (const Product& p)
        {
            if (onShowLibrary)
                onShowLibrary (p);
        };
        card->onOpenProduct = [this] (const Product& p)
        {
            if (onOpenProduct)
                onOpenProduct (p);
        };
        card->setVisible (true);
        addAndMakeVisible (*card);
        cards.push_back (std::move (card));
    }
}

int StoreGrid::columnsForWidth (int width)
{
    // The +18 allows for the last column needing no gap: width 490 gives 508 / 254 = 2 columns,
    // width 489 only 1; never fewer than 1.
    return juce::jmax (1, (width + 18) / columnStep);
}

int StoreGrid::heightForWidth (int width, int numCards)
{
    const int columns = columnsForWidth (width);
    const int rows = (numCards + columns - 1) / columns;
    // The trailing row gap is dropped: 5 cards in 2 columns make 3 rows, 3 * 278 - 18 = 816; no
    // cards give 0.
    return rows > 0 ? rows * rowStep - 18 : 0;
}

void StoreGrid::resized()
{
    if (cards.empty())
        return;

    const int width = getWidth();
    const int columns = columnsForWidth (width);
    // Centres the block: width 600 with 2 columns gives (600 - 508 + 18) / 2 = 55.
    const int left = juce::jmax (0, (width - columns * columnStep + 18) / 2);

    for (size_t i = 0; i < cards.size(); ++i)
    {
        const int index = (int) i;
        cards[i]->setBounds (left + (index % columns) * columnStep, (index / columns) * rowStep,
                             GlassProductCard::cardWidth, GlassProductCard::cardHeight);
    }

    requestArtworkNearView();
}

void StoreGrid::moved()
{
    // The scroll view moves its content to scroll.
    requestArtworkNearView();
}

void StoreGrid::requestArtworkNearView()
{
    if (cards.empty())
        return;

    auto* viewport = findParentComponentOfClass<juce::Viewport>();
    if (viewport == nullptr || viewport->getViewedComponent() != this)
        return;

    // Worked out from the grid's own place: while the view scrolls, the
    // viewport's idea of its visible area is updated only after the move.
    const int viewTop = -getY();
    // With a 500 px view scrolled to 1000, cards overlapping 500 to 2000 are asked: the visible
    // screen plus one above and one below.
    const int screen = juce::jmax (viewport->getMaximumVisibleHeight(), 1);
    const int top = viewTop - screen;
    const int bottom = viewTop + 2 * screen;

    for (auto& card : cards)
        if (card->getBottom() > top && card->getY() < bottom)
            card->requestArtwork();
}
