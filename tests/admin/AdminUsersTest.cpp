// The Users tab: search, filters and the refusal of an account whose rights
// were withdrawn.

#include "admin/AdminTestSupport.h"

namespace
{
using namespace admintest;
using webservice::ScriptedReply;

/** The editor reports a change through a posted message; the rows follow
    at the tick after it. */
bool searchApplied (AdminPage& admin)
{
    // The editor's change report is a posted message, so it must run first to start the search
    // timer; without it the pump below could see an idle timer before the search had begun.
    hubtest::pumpPostedMessages();
    // True once the timer has stopped, which is when the rows follow the search text.
    return hubtest::pumpUntil ([&] { return ! admin.isSearchTimerRunning(); });
}

// The whole check runs on one list load; every search and filter below works on those 13 rows.
TEST_F (AdminPageTest, SearchFindsEmailsAndNamesInAnyCaseAndFiltersNarrowTheList)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    // Requests are cleared here so the count at the end holds only the load this tab makes.
    server.clearRequests();
    chooseTab (1);
    ASSERT_TRUE (waitForRow ("demo@quorvelle.test"));
    // The heading is the tab name, the dot separator, then the count; with no search or filter it
    // is the full 13.
    EXPECT_EQ (heading(), "Users" + dot() + "13");
    ASSERT_NE (admin.getSearchBox(), nullptr) << "no search box while the page shows";
    EXPECT_TRUE (admin.getSearchBox()->isVisible());
    EXPECT_FALSE (admin.getNewMessageButton().isVisible());
    EXPECT_FALSE (admin.isSearchTimerRunning());   // idle: no timer
    // Flags in the detail are joined by the dot: an admin who is disabled shows both, a disabled
    // user shows one, and an ordinary active user shows an empty detail.
    EXPECT_EQ (findRow ("retired.admin@quorvelle.test")->getDetail(), "admin" + dot() + "disabled");
    EXPECT_EQ (findRow ("former@quorvelle.test")->getDetail(), "disabled");
    EXPECT_EQ (findRow ("demo@quorvelle.test")->getDetail(), "");
    saveScreenshot ("admin-users");

    // Typed into the search box: rows follow at the next tick, not per key.
    // The keys go in one after another; a call posted after them runs once
    // the editor's change reports have been handled and before the tick can
    // come, however slow the machine.
    ASSERT_TRUE (handleHeldEvents());   // before the focus is given: it could move it
    admin.getSearchBox()->grabKeyboardFocus();
    const auto allRows = rowTitles();
    // Each key goes straight to the window's peer, so all three arrive in order before the posted
    // check below runs.
    for (auto c : juce::String ("ANN"))
        window->getPeer()->handleKeyPress (juce::KeyPress (0, juce::ModifierKeys(), c));
    std::optional<bool> tickPending;
    juce::StringArray rowsBeforeTick;
    // Both values are taken in one call, so they describe the same moment: after every key, before
    // the tick.
    juce::MessageManager::callAsync ([&] { tickPending = admin.isSearchTimerRunning(); rowsBeforeTick = rowTitles(); });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return tickPending.has_value(); }));
    // A running timer with unchanged rows shows the search waits for the tick rather than acting
    // per key.
    EXPECT_TRUE (*tickPending);
    EXPECT_EQ (rowsBeforeTick, allRows);
    ASSERT_TRUE (searchApplied (admin));
    // The uppercase "ANN" matches lowercase text; "jk@" has no "ann" in its email, so it must
    // match on something other than the email.
    EXPECT_EQ (rowTitles(), juce::StringArray ({ "ann.whitlock@quorvelle.test", "hannah.b@quorvelle.test", "jk@quorvelle.test" }));
    // "3 of 13": the rows shown, then the rows loaded.
    EXPECT_EQ (heading(), "Users" + dot() + "3 of 13");
    saveScreenshot ("admin-users-search");

    // The filter button's text, the search text, the expected row titles, and the count that
    // follows the dot in the heading.
    struct Case { const char* filter; juce::String search; juce::StringArray titles; juce::String count; };
    // Search and filter combine, so Disabled with "ANN" leaves only the placeholder row. The two
    // Admins cases give the same rows, so a search of only spaces narrows nothing.
    const Case cases[] = {
        { "Disabled", "ANN", { "Nobody matches that" }, "0 of 13" },
        { "Admins", "", { "admin@quorvelle.test", "ops@quorvelle.test", "retired.admin@quorvelle.test" }, "3 of 13" },
        { "Admins", "   ", { "admin@quorvelle.test", "ops@quorvelle.test", "retired.admin@quorvelle.test" }, "3 of 13" },
        { "Disabled", "", { "former@quorvelle.test", "mcallister@quorvelle.test", "retired.admin@quorvelle.test" }, "3 of 13" },
        { "All", utf8 ("\xc3\x89LODIE"), { "elodie.marchand@quorvelle.test" }, "1 of 13" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.filter + juce::String (" / ") + c.search);
        // Passing true sends the change notification, so the editor posts its report as typing
        // would, and the search waits for the tick.
        admin.getSearchBox()->setText (c.search, true);
        admin.setUserFilter (c.filter);
        ASSERT_TRUE (searchApplied (admin));
        EXPECT_EQ (admin.getFilterButton().getButtonText(), c.filter);
        EXPECT_EQ (rowTitles(), c.titles);
        EXPECT_EQ (heading(), "Users" + dot() + c.count);
    }

    // Escape in the search box clears it; everyone the filter passes is back.
    admin.setUserFilter ("All");
    // A search no one matches makes the later clear visible, because the placeholder row then
    // gives way to all 13.
    admin.getSearchBox()->setText ("nobody-at-all", true);
    ASSERT_TRUE (searchApplied (admin));
    EXPECT_EQ (rowTitles(), juce::StringArray ({ "Nobody matches that" }));
    admin.getSearchBox()->grabKeyboardFocus();
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (admin.getSearchBox()->getText(), "");
    ASSERT_TRUE (searchApplied (admin));
    EXPECT_EQ (heading(), "Users" + dot() + "13");
    EXPECT_EQ (rows().size(), 13u);

    // Filtering needed no request.
    EXPECT_EQ (requestCount (usersPath), 1u);
}

TEST_F (AdminPageTest, ARefusedListHidesTheAdminItemOnceAndShowsTheLibrary)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    int denied = 0;
    // The page's own handler is kept and still called, so only the counting is added around it.
    auto original = admin.onAccessDenied;
    admin.onAccessDenied = [&] { ++denied; original(); };

    // The refusal is scripted before the tab is chosen, so the tab's first load meets it.
    server.script ("GET", usersPath, ScriptedReply::json (403, R"({"error":"Administrators only"})"));
    chooseTab (1);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return denied > 0; }));
    // Pumping once more lets any second call that was posted run before the count is checked.
    hubtest::pumpPostedMessages();
    EXPECT_EQ (denied, 1);
    EXPECT_EQ (rowTitles(), juce::StringArray ({ "This account cannot manage the store." }));
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (main->getCurrentPage(), 1);
    EXPECT_TRUE (main->getAuthManager().isSignedIn());   // a 403 is no dead session
}

TEST_F (AdminPageTest, AnOlderReplyNeverReplacesTheRowsOfANewerLoad)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();

    // First load held, second answered at once; then the first arrives.
    auto late = ScriptedReply::json (200, R"({"users":[{"email":"stale@quorvelle.test","name":"Stale","is_admin":0,"is_active":1}]})");
    // A held reply is not sent until it is released; the sequence answers the first request with
    // it and the second at once.
    late.hold = true;
    server.scriptSequence ("GET", usersPath, { late, ScriptedReply::json (200, R"({"users":[{"email":"fresh@quorvelle.test","name":"Fresh","is_admin":"1","is_active":"0"}]})") });
    chooseTab (1);
    // Waiting for the first request fixes the order, so the reload from showTab is the second
    // request and gets the fresh reply.
    ASSERT_TRUE (waitForRequests (usersPath, 1));
    admin.showTab ("Users");
    ASSERT_TRUE (waitForRow ("fresh@quorvelle.test"));
    EXPECT_EQ (findRow ("fresh@quorvelle.test")->getDetail(), "admin" + dot() + "disabled");   // numbers as text
    server.release (usersPath);
    // The released stale reply has time to arrive here; the rows must still be the fresh ones.
    hubtest::pumpFor (300);
    EXPECT_EQ (rowTitles(), juce::StringArray ({ "fresh@quorvelle.test" }));

    // A catalogue reply that comes after the switch to Users is dropped, a 401 included.
    int denied = 0;
    admin.onAccessDenied = [&] { ++denied; };
    auto heldRefusal = ScriptedReply::json (401, R"({"error":"no"})");
    heldRefusal.hold = true;
    server.script ("GET", productsPath, heldRefusal);
    // A "users" value that is not a list shows the empty-list row.
    server.script ("GET", usersPath, ScriptedReply::json (200, R"({"users":"not a list"})"));
    chooseTab (0);
    ASSERT_TRUE (waitForRequests (productsPath, 2));
    chooseTab (1);
    ASSERT_TRUE (waitForRow ("No users"));
    server.release (productsPath);
    hubtest::pumpFor (300);
    // No call at all: the late 401 was dropped before it could report a refusal.
    EXPECT_EQ (denied, 0);
    EXPECT_EQ (rowTitles(), juce::StringArray ({ "No users" }));
}

TEST_F (AdminPageTest, RepliesOfTheWrongShapeShowEmptyListsOrTheServerFailure)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();

    struct Case { int tab; std::string path; ScriptedReply reply; juce::StringArray titles; };
    // Wrong shapes do not count as failures. HTML, a missing key or an object in place of a list
    // each give the empty row. Items that are not objects still take a row, with an empty title.
    // Only a 404 or a 500 shows the server failure.
    const Case cases[] = {
        { 0, productsPath, ScriptedReply::text (200, "<html>hello</html>", "text/html"), { "Nothing in the catalogue" } },
        { 0, productsPath, ScriptedReply::json (200, R"({"products":[5,"x",{"id":7,"name":"Seven","version":1,"active":"0"}]})"),
          { "", "", "Seven" } },
        { 1, usersPath, ScriptedReply::json (200, R"({"people":[]})"), { "No users" } },
        { 2, sentPath, ScriptedReply::json (200, R"({"messages":{}})"), { "Nothing sent yet" } },
        { 2, sentPath, ScriptedReply::json (404, R"({"error":"gone"})"), { "Can't reach the server right now." } },
        { 2, sentPath, ScriptedReply::json (500, "not json"), { "Can't reach the server right now." } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path + " " + std::to_string (c.reply.status));
        server.script ("GET", c.path, c.reply);
        // Clearing first means the wait below counts only the load that this case triggers.
        server.clearRequests();
        admin.showTab (admin.getTabBar().getChip (c.tab)->getButtonText());
        ASSERT_TRUE (waitForRequests (c.path, 1));
        // Each load first shows its reading placeholder, so the case is judged only after every
        // placeholder is gone.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return rowTitles() != juce::StringArray ({ "Reading the catalogue..." })
                                                    && rowTitles() != juce::StringArray ({ "Reading users..." })
                                                    && rowTitles() != juce::StringArray ({ "Reading what has been sent..." }); }));
        EXPECT_EQ (rowTitles(), c.titles);
    }
}
} // namespace
