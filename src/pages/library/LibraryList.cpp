/*
 * Holds the library page's rows and rebuilds them all on each setProducts. The page's callbacks
 * and hooks are read when a row calls them, and the list falls back to the installed-products
 * record when a hook is unset. The record is cached here and reloaded on every rebuild, so all
 * rows' program lookups share one read.
 */
#include "pages/library/LibraryList.h"

#include "downloads/InstalledRecord.h"
#include "ui/kit/FocusPlace.h"

void LibraryList::refreshRecord()
{
    record = InstalledRecord::load();
}

juce::File LibraryList::lookUpProgram (const Product& product) const
{
    return InstalledRecord::findProductExecutable (record, product.id, product.name);
}

void LibraryList::setProducts (const std::vector<Product>& products)
{
    // The keyboard on a row goes to the same product's row among the new
    // ones, on the same control while it stands there; the list holds it
    // meanwhile (a deleted row would hand it to the first row on its way).
    const auto place = FocusPlace::within (*this);
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    juce::String focusedProduct;
    bool onMore = false;
    // Only the row holding the focus sets these; whether the More button had it decides which
    // control gets it back.
    for (auto* row : rows)
        if (row->hasKeyboardFocus (true))
        {
            focusedProduct = row->getProduct().id;
            onMore = focused == &row->getMoreButton();
        }
    // The list takes the focus before the rows are deleted, so the focus does not move to another
    // row while they go.
    if (! place.isEmpty())
    {
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
    }

    rows.clear();
    refreshRecord();

    auto bind = [] (const GlassProductRow::ProductCallback& target)
    {
        // The list's callback is read at call time: the page may set it later.
        return [&target] (const Product& p) { if (target) target (p); };
    };

    for (const auto& product : products)
    {
        // The row is built empty and given its hooks before setProduct, so the program lookup is
        // already set when the product arrives.
        auto* row = new GlassProductRow (Product());
        row->launchPathLookup = [this] (const Product& p) { return lookUpProgram (p); };
        // When the page sets no hook, the record's own uninstall is used; the forget fallback uses
        // the standard folders and passes true as the last argument.
        row->runUninstall = [this] (const Product& p, juce::String& whyNot)
        { return runUninstall ? runUninstall (p, whyNot) : InstalledRecord::uninstallProduct (p.id, &whyNot); };
        row->uninstallRefusal = [this] (const Product& p) { return uninstallRefusal ? uninstallRefusal (p) : juce::String(); };
        row->missingDrive = [this] (const Product& p) { return missingDrive ? missingDrive (p) : juce::String(); };
        row->runForget = [this] (const Product& p, juce::String& whyNot)
        { return runForget ? runForget (p, whyNot) : InstalledRecord::uninstallProduct (p.id, InstallFolders::standard(), &whyNot, true); };
        row->onInstall = bind (onInstall);
        row->onCancel = bind (onCancel);
        row->onChanged = bind (onChanged);
        row->onMoveLibrary = bind (onMoveLibrary);
        row->onReinstallLibrary = bind (onReinstallLibrary);
        row->setProduct (product);
        rows.add (row);
        addAndMakeVisible (row);
    }

    resized();

    if (place.isEmpty())
        return;
    // The list stops wanting the focus, whether or not it is given back to a row below.
    setWantsKeyboardFocus (false);
    if (! isShowing())
        return;
    if (auto* row = focusedProduct.isNotEmpty() ? findRow (focusedProduct) : nullptr)
    {
        auto& main = row->getMainButton();
        auto& more = row->getMoreButton();
        // Order: More if it had the focus and is visible, then the main button, then More, then
        // the row itself; null when none of them can take it.
        juce::Component* target = onMore && more.isVisible() ? &more
                                : main.isVisible()           ? &main
                                : more.isVisible()           ? &more
                                : row->getWantsKeyboardFocus() ? (juce::Component*) row : nullptr;
        if (target != nullptr)
        {
            target->grabKeyboardFocus();
            return;
        }
    }
    // With no matching row or control, the focus goes back to its earlier place, and failing that
    // to the parent.
    if (! place.restore())
        if (auto* parent = getParentComponent())
            parent->grabKeyboardFocus();
}

GlassProductRow* LibraryList::findRow (const juce::String& productId) const
{
    for (auto* row : rows)
        if (row->getProduct().id == productId)
            return row;
    return nullptr;
}

void LibraryList::resized()
{
    // Rows are stacked by pitch, not by height: row 2 starts at y = 2 * rowPitch, and each row is
    // rowHeight tall across the full width.
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowPitch * i, getWidth(), rowHeight);
}
