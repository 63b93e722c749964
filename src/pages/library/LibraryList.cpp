#include "pages/library/LibraryList.h"

#include "downloads/InstalledRecord.h"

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
    rows.clear();
    refreshRecord();

    auto bind = [] (const GlassProductRow::ProductCallback& target)
    {
        // The list's callback is read at call time: the page may set it later.
        return [&target] (const Product& p) { if (target) target (p); };
    };

    for (const auto& product : products)
    {
        auto* row = new GlassProductRow (Product());
        row->launchPathLookup = [this] (const Product& p) { return lookUpProgram (p); };
        row->runUninstall = [this] (const Product& p, juce::String& whyNot)
        { return runUninstall ? runUninstall (p, whyNot) : InstalledRecord::uninstallProduct (p.id, &whyNot); };
        row->uninstallRefusal = [this] (const Product& p) { return uninstallRefusal ? uninstallRefusal (p) : juce::String(); };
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
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowPitch * i, getWidth(), rowHeight);
}
