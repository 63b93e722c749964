// The product editor of AdminPage: an EditSheet over the window that sends
// only the changed fields of one catalogue entry, with its id.

#include "admin/AdminPage.h"

#include "admin/AdminText.h"

// Each field pairs an entry key with its label and the entry's current value; the price goes
// through readInteger and active becomes "1" or "0". The id row is the only one built with false
// as its last value.
void AdminPage::editProduct (juce::var entry)
{
    using Kind = EditSheet::FieldKind;
    const auto productId = entry["id"].toString();

    auto text = [&entry] (const char* key) { return entry[key].toString(); };

    std::vector<EditSheet::Field> fields {
        { "id",           "Product ID",           productId,     Kind::text,          false },
        { "name",         "Name",                 text ("name"), Kind::text,          true },
        { "version",      "Version",              text ("version"), Kind::text,       true },
        { "category",     "Category",             text ("category"), Kind::text,      true },
        { "price_cents",  "Price in cents",       juce::String (admintext::readInteger (entry["price_cents"])), Kind::integer, true },
        { "active",       "Visible in the store", admintext::readInteger (entry["active"]) != 0 ? "1" : "0", Kind::toggle, true },
        { "accent_color", "Accent colour",        text ("accent_color"), Kind::text,  true },
        { "web_url",      "Product page",         text ("web_url"), Kind::text,       true },
        { "manual_url",   "Manual",               text ("manual_url"), Kind::text,    true },
        { "image_url",    "Artwork",              text ("image_url"), Kind::text,     true },
        { "description",  "Description",          text ("description"), Kind::multiLineText, true },
    };

    juce::Component::SafePointer<AdminPage> self (this);
    // productId is captured, so the save names the product even when the id field is not among the
    // changes.
    openEditSheet ("Edit " + text ("name"), std::move (fields), [self, productId] (EditSheet& sheet, const juce::var& changes)
    {
        if (self != nullptr)
            self->saveProduct (sheet, changes, productId);
    });
}

void AdminPage::openEditSheet (const juce::String& title, std::vector<EditSheet::Field> fields,
                               std::function<void (EditSheet&, const juce::var&)> saveCallback)
{
    // A second Edit while an editor is open does nothing.
    if (editSheet != nullptr)
        return;

    auto* top = getTopLevelComponent();
    if (top == nullptr)
        return;

    editSheet = std::make_unique<EditSheet> (title, std::move (fields));
    sheetOpener = FocusPlace::within (*this);

    juce::Component::SafePointer<AdminPage> self (this);
    editSheet->onClose = [self]
    {
        // editSheet is null when closeSheets or a successful save already took the sheet away.
        if (self == nullptr || self->editSheet == nullptr)
            return;
        const bool hadFocus = self->editSheet->hasKeyboardFocus (true);
        self->editSheet.reset();
        self->returnFocusFromSheet (hadFocus);
    };
    editSheet->onSave = [self, saveCallback] (const juce::var& changes)
    {
        // The save goes to the sheet that is open now, and does nothing once it has closed.
        if (self != nullptr && self->editSheet != nullptr && saveCallback)
            saveCallback (*self->editSheet, changes);
    };

    editSheet->setBounds (0, 0, top->getWidth(), top->getHeight());
    editSheet->captureBackground (*top);
    editSheet->setVisible (true);
    top->addChildComponent (*editSheet);
    // Added as a child while already visible, then brought to the front with keyboard focus.
    editSheet->toFront (true);
}

void AdminPage::saveProduct (EditSheet& sheet, const juce::var& changes, const juce::String& productId)
{
    auto* object = changes.getDynamicObject();
    // A change set that is not an object or has no properties sends nothing.
    if (object == nullptr || object->getProperties().isEmpty())
    {
        sheet.setStatus ("Nothing changed.", false);
        return;
    }

    // The sheet's integer reading stops at the first other character and
    // clamps: "19.99" would go out as 19 and "abc" as a free product. The
    // price is sent only when its whole text is a whole number within 32 bits.
    if (object->hasProperty ("price_cents"))
    {
        // Re-reads the price's raw text: "1999" goes out as 1999, while "19.99" or "abc" are
        // refused. If no price row is found, the sheet's own value is sent.
        for (const auto& row : sheet.getContent().getRows())
        {
            if (row.key != "price_cents" || row.editor == nullptr)
                continue;

            int cents = 0;
            if (! admintext::parseWholeNumber (row.editor->getText(), cents))
            {
                sheet.setStatus (priceRefusal, true);
                return;
            }
            object->setProperty ("price_cents", cents);
        }
    }

    // object is the changes var's own object, so the id and the re-read price go out in the body
    // passed below.
    object->setProperty ("id", productId);

    // Save stays disabled while the request is under way; a failure enables it again.
    sheet.setSaveEnabled (false);
    sheet.setStatus ("Saving...", false);

    juce::Component::SafePointer<AdminPage> self (this);
    // Becomes null if the sheet is deleted before the reply comes.
    juce::Component::SafePointer<EditSheet> sheetThatSaved (&sheet);
    api.request ("PUT", "products.php", changes, [self, sheetThatSaved] (const juce::var& reply, int status)
    {
        if (self != nullptr)
            self->onProductSaved (sheetThatSaved.getComponent(), reply, status);
    });
}

void AdminPage::onProductSaved (EditSheet* sheetThatSaved, const juce::var& reply, int status)
{
    // Only the editor that saved is touched: one opened since keeps its edits.
    const bool stillOpen = sheetThatSaved != nullptr && sheetThatSaved == editSheet.get();

    if (status == 200)
    {
        if (stillOpen)
        {
            const bool hadFocus = editSheet->hasKeyboardFocus (true);
            editSheet.reset();
            returnFocusFromSheet (hadFocus);
        }

        // The rows of another tab stay; its product list is refreshed, and
        // the catalogue reloads when Products is shown again.
        if (currentTab == "Products")
            load (productsTab);
        else
            api.get ("products.php", [this] (const juce::var& r, int s) { onProductListLoaded (r, s); });
        return;
    }

    // A failure whose editor is gone is not shown anywhere.
    if (! stillOpen)
        return;

    editSheet->setSaveEnabled (true);
    // Shows the server's "error" text, shortened, when the reply carries one; otherwise the
    // status, as in "Could not save (0)." when there was no connection.
    const auto error = reply.getDynamicObject() != nullptr && reply.hasProperty ("error")
                         ? admintext::shortened (reply["error"].toString())
                         : "Could not save (" + juce::String (status) + ").";
    editSheet->setStatus (error, true);
}
