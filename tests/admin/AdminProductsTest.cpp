// The Products tab and its editor in the real window.

#include "admin/AdminTestSupport.h"

namespace
{
using namespace admintest;
using webservice::ScriptedReply;

TEST_F (AdminPageTest, EditingNameAndPriceSendsOnlyTheChangedFieldsAndTheStoreShowsThem)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();

    // Hidden entries are marked; every entry can be edited.
    auto* library = findRow ("Tallowmere Sound Library");
    ASSERT_NE (library, nullptr);
    // The detail joins the id, the version with a leading v and, for inactive products, "hidden",
    // using the dot separator.
    EXPECT_EQ (library->getDetail(), "006" + dot() + "v" + "1.0.0" + dot() + "hidden") << library->getDetail();
    auto* brasswick = findRow ("Brasswick");
    ASSERT_NE (brasswick, nullptr);
    EXPECT_FALSE (brasswick->getDetail().contains ("hidden"));
    saveScreenshot ("admin-products");

    brasswick->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() != nullptr && admin.getEditSheet()->isShowing(); }));
    auto& sheet = *admin.getEditSheet();
    EXPECT_EQ (sheet.title, "Edit Brasswick");
    // The editor shows 11 field rows for the product.
    ASSERT_EQ (sheet.getContent().getRows().size(), 11u);
    EXPECT_EQ (sheet.getParentComponent(), main->getTopLevelComponent());

    // Save at once: nothing to send.
    server.clearRequests();
    // Saving with no edits reports that instead of sending, and the message is not marked as an
    // error.
    sheet.getSaveButton().triggerClick();
    hubtest::pumpPostedMessages();
    EXPECT_EQ (sheet.statusText, "Nothing changed.");
    EXPECT_FALSE (sheet.statusIsError);
    EXPECT_TRUE (server.requestsTo (productsPath).empty());

    // Passing true sends the text-change message, which is how the sheet learns which fields were
    // edited.
    fieldEditor (sheet, "name")->setText ("Brasswick 2", true);
    fieldEditor (sheet, "price_cents")->setText ("3900", true);
    saveScreenshot ("admin-product-editor");
    sheet.getSaveButton().triggerClick();
    hubtest::pumpPostedMessages();

    ASSERT_TRUE (waitForRequests (productsPath, 1));
    const auto put = server.requestsTo (productsPath).front();
    EXPECT_EQ (put.method, "PUT");
    // The body's properties are checked in their order in the JSON object.
    const auto body = juce::JSON::parse (juce::String (put.body));
    auto* object = body.getDynamicObject();
    ASSERT_NE (object, nullptr) << put.body;
    const auto& props = object->getProperties();
    // Only the two changed fields are sent, followed by the id.
    ASSERT_EQ (props.size(), 3);
    EXPECT_EQ (props.getName (0).toString(), "name");
    EXPECT_EQ (props.getName (1).toString(), "price_cents");
    EXPECT_EQ (props.getName (2).toString(), "id");
    EXPECT_TRUE (props.getValueAt (0).isString());
    // The price is sent as a JSON number, not as the text that was typed.
    EXPECT_TRUE (props.getValueAt (1).isInt() || props.getValueAt (1).isInt64());
    EXPECT_EQ ((int) props.getValueAt (1), 3900);
    EXPECT_EQ (props.getValueAt (2).toString(), "002");

    // The saved editor closes and the catalogue reloads.
    ASSERT_TRUE (waitForRow ("Brasswick 2"));
    // Once the reloaded row shows the new name, the editor has already closed.
    EXPECT_EQ (admin.getEditSheet(), nullptr);

    bool seen = false;
    // The public store catalogue is read straight over HTTP, where the price key is priceCents, to
    // show that the service holds the change.
    const auto store = storeCatalogue();
    if (auto* list = store["products"].getArray())
        for (auto& p : *list)
            if (p["id"].toString() == "002")
                seen = p["name"].toString() == "Brasswick 2" && (int) p["priceCents"] == 3900;
    EXPECT_TRUE (seen) << "the store does not show the change";
}

TEST_F (AdminPageTest, RefusedSavesShowTheReasonAndBadPricesAreNeverSent)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    findRow ("Quillon Keys")->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() != nullptr; }));
    auto& sheet = *admin.getEditSheet();
    server.clearRequests();

    // The sheet would read "19.99" as 19 and "abc" as 0 (a free product).
    for (auto price : { "19.99", "abc", "12x", "99999999999", "", " 12 3" })
    {
        // Decimals, letters, trailing junk, a value too large, empty text and an inner space are
        // each refused before any request is made.
        SCOPED_TRACE (price);
        fieldEditor (sheet, "price_cents")->setText (price, true);
        sheet.getSaveButton().triggerClick();
        hubtest::pumpPostedMessages();
        EXPECT_EQ (sheet.statusText, "Price in cents must be a whole number.");
        EXPECT_TRUE (sheet.statusIsError);
        // After a refusal, Save stays enabled so the price can be corrected.
        EXPECT_TRUE (sheet.getSaveButton().isEnabled());
    }
    EXPECT_TRUE (server.requestsTo (productsPath).empty());

    // Trimmed text is fine.
    fieldEditor (sheet, "price_cents")->setText (" 1500 ", true);

    struct Case { ScriptedReply reply; juce::String shown; };
    const juce::String longError = juce::String::repeatedString ("Too long. ", 100);
    // JSON error text is shown as given, a reply that is not JSON gives the status code, a numeric
    // error is shown as its text, and a long error is cut at 300 characters with an ellipsis.
    const Case cases[] = {
        { ScriptedReply::json (403, R"({"error":"Administrators only"})"), "Administrators only" },
        { ScriptedReply::text (500, "<html>oops</html>", "text/html"), "Could not save (500)." },
        { ScriptedReply::json (404, R"({"error":404})"), "404" },
        { ScriptedReply::json (400, "{\"error\":\"" + longError.toStdString() + "\"}"), longError.substring (0, 300).trimEnd() + "..." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        server.script ("PUT", productsPath, c.reply);
        server.clearRequests();
        // onClick is called directly, unlike triggerClick, which posts the click, so the Saving...
        // state can be read before anything is pumped.
        sheet.getSaveButton().onClick();
        EXPECT_EQ (sheet.statusText, "Saving...");
        EXPECT_FALSE (sheet.getSaveButton().isEnabled());
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.statusText != "Saving..."; }));
        EXPECT_EQ (sheet.statusText, c.shown);
        EXPECT_TRUE (sheet.statusIsError);
        EXPECT_TRUE (sheet.getSaveButton().isEnabled());
        ASSERT_EQ (server.requestsTo (productsPath).size(), 1u);
        // Each try sends exactly one PUT, with the trimmed price as the number 1500.
        EXPECT_EQ ((int) juce::JSON::parse (juce::String (server.requestsTo (productsPath)[0].body))["price_cents"], 1500);
    }
    // The typed text keeps its spaces; only the value sent is trimmed.
    EXPECT_EQ (fieldEditor (sheet, "price_cents")->getText(), " 1500 ");   // what the user typed stays
}

TEST_F (AdminPageTest, ALateSaveClosesOnlyItsOwnEditorAndAnotherTabKeepsItsRows)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();

    auto held = ScriptedReply::json (200, R"({"success":true})");
    held.hold = true;
    server.script ("PUT", productsPath, held);

    findRow ("Brasswick")->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() != nullptr; }));
    auto* first = admin.getEditSheet();
    // The first editor changes the version, and its save is held at the server.
    fieldEditor (*first, "version")->setText ("9.9.9", true);
    first->getSaveButton().triggerClick();
    ASSERT_TRUE (waitForRequests (productsPath, 1));

    // Cancelled while saving; another editor opens with edits of its own.
    first->getCancelButton().triggerClick();
    // Cancel closes the editor even while its save is still pending.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() == nullptr; }));
    findRow ("Quillon Keys")->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() != nullptr; }));
    auto* second = admin.getEditSheet();
    fieldEditor (*second, "name")->setText ("Quillon Keys Pro", true);

    // Pressing Edit on another row while an editor is open does nothing.
    findRow ("Tallowmere")->actionButton.triggerClick();
    hubtest::pumpPostedMessages();
    // The second editor stays the open one, and no new sheet replaces it.
    EXPECT_EQ (admin.getEditSheet(), second);

    // The held PUT's answer starts a reload of the catalogue, seen as a request beyond this count.
    const auto catalogueLoads = requestCount (productsPath);
    server.release (productsPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return requestCount (productsPath) > catalogueLoads; }));
    hubtest::pumpPostedMessages();
    // The late answer belongs to the first editor, so the second stays open with its edits and an
    // enabled Save.
    ASSERT_EQ (admin.getEditSheet(), second);
    EXPECT_EQ (fieldEditor (*second, "name")->getText(), "Quillon Keys Pro");
    EXPECT_TRUE (second->getSaveButton().isEnabled());
    second->getCancelButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() == nullptr; }));

    // A save answered while Users is shown leaves the user rows alone.
    server.script ("PUT", productsPath, held);
    findRow ("Brasswick")->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() != nullptr; }));
    fieldEditor (*admin.getEditSheet(), "category")->setText ("Brass", true);
    admin.getEditSheet()->getSaveButton().triggerClick();
    // The PUT itself must be recorded before Cancel, so it is still pending when the tab changes.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (productsPath).size() >= 1 && server.requestsTo (productsPath).back().method == "PUT"; }));
    admin.getEditSheet()->getCancelButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() == nullptr; }));
    // Tab 1 shows the users.
    chooseTab (1);
    ASSERT_TRUE (waitForRow ("demo@quorvelle.test"));
    // The product list read again after the save is told by a name of its own.
    server.script ("GET", productsPath, ScriptedReply::json (200, R"({"products":[{"id":"002","name":"Brasswick Reread","active":1}]})"));
    server.clearRequests();
    server.release (productsPath);
    // Answering the PUT makes the page read the product list again, even though another tab is
    // shown.
    ASSERT_TRUE (waitForRequests (productsPath, 1));   // the PUT answered: the product list is read again
    EXPECT_EQ (server.requestsTo (productsPath).front().method, "GET");
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        // The product list read again reaches the page's data, where its single renamed entry
        // shows it arrived.
        const auto& list = admin.getProductList();
        return list.size() == 1 && list.front().name == "Brasswick Reread";
    })) << "the product list read again never arrived";
    // The user rows stay on screen, no product row replaces them and the tab is still Users.
    EXPECT_NE (findRow ("demo@quorvelle.test"), nullptr);
    EXPECT_EQ (findRow ("Brasswick Reread"), nullptr);
    EXPECT_EQ (admin.getCurrentTab(), "Users");
}

TEST_F (AdminPageTest, HidingThePageClosesItsSheetsWithoutSending)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    findRow ("Brasswick")->actionButton.triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getEditSheet() != nullptr; }));
    fieldEditor (*admin.getEditSheet(), "name")->setText ("Never sent", true);
    server.clearRequests();

    // Logging out leaves the admin page, and the edited but unsaved sheet is closed.
    main->getAuthManager().logout();
    hubtest::pumpPostedMessages();
    EXPECT_EQ (admin.getEditSheet(), nullptr);
    EXPECT_EQ (main->getCurrentPage(), 0);
    // No edit sheet remains anywhere among the window's children.
    for (auto* child : main->getTopLevelComponent()->getChildren())
        EXPECT_EQ (dynamic_cast<EditSheet*> (child), nullptr);
    // The wait gives any save started by closing time to reach the server before the check that
    // none was made.
    hubtest::pumpFor (200);
    EXPECT_TRUE (server.requestsTo (productsPath).empty());
}
} // namespace
