// The library page's catalogue fetch with replies of every bad shape, and
// the install planner's refusals and late answers.

#include "pages/library/LibraryTestSupport.h"
#include "support/FullFileSystem.h"

#include "services/PageFetch.h"
#include "WebServiceFixture.h"

using namespace librarytest;

namespace
{

// Builds one product object that is active and owned, named "P " plus the id; `extra` is pasted
// raw before the closing brace, so it must begin with a comma, as in owned ("d",
// ",\"category\":\"First\"").
std::string owned (const std::string& id, const std::string& extra = {})
{
    return "{\"id\":\"" + id + "\",\"name\":\"P " + id + "\",\"active\":true,\"isOwned\":true" + extra + "}";
}

// Wraps n owned products, with ids m0 to m(n-1), in a products object; categories cycle through C0
// to C6 by i % 7, so 600 products span seven categories and the "600 products" case expects the
// filter bar to be visible.
std::string manyOwned (int n)
{
    std::string list;
    for (int i = 0; i < n; ++i)
        list += (i > 0 ? "," : "") + owned ("m" + std::to_string (i), ",\"category\":\"C" + std::to_string (i % 7) + "\"");
    return "{\"products\":[" + list + "]}";
}

/** Waits until a fetch of the page was answered (the loading text went). */
bool waitForAnswer (LibraryPage& page)
{
    // An answer is either at least one row or a visible message label whose text is no longer the
    // loading text; the result is whatever pumpUntil returns for that condition.
    return hubtest::pumpUntil ([&]
    {
        return page.getList().getNumRows() > 0
               || (page.getMessageLabel().isVisible() && page.getMessageLabel().getText() != "Loading your library...");
    });
}
} // namespace

TEST_F (LibraryPageTest, catalogueRepliesOfEveryBadShapeEndInAClearState)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));

    // One scripted catalogue reply and what the page must end with: the row count and, when that
    // count is zero, the message text.
    struct Case
    {
        const char* name;
        webservice::ScriptedReply reply;
        const char* message;     // empty: rows are shown
        int rows;
    };

    // Shorthand for a 200 reply with a JSON body; the cases that need another status or content
    // type build their reply directly.
    const auto json = [] (const std::string& body) { return webservice::ScriptedReply::json (200, body); };
    // Replies that cannot be read as a products object (non-JSON, HTML, a 500, a top-level array)
    // expect "isn't answering properly". Readable objects whose products are unusable (not an
    // array, non-object elements, missing or empty ids) expect "Nothing in your library yet". An
    // entry with an id but wrong-typed fields still makes a row, and duplicate ids make one row.
    const Case cases[] = {
        { "not JSON", webservice::ScriptedReply::text (200, "products: none"), "The store isn't answering properly.", 0 },
        { "HTML", webservice::ScriptedReply::text (200, "<html><body>Bad gateway</body></html>", "text/html"), "The store isn't answering properly.", 0 },
        { "server error", webservice::ScriptedReply::json (500, "{\"error\":\"down\"}"), "The store isn't answering properly.", 0 },
        { "an array, not an object", json ("[" + owned ("a") + "]"), "The store isn't answering properly.", 0 },
        { "products not an array", json ("{\"products\":{\"a\":" + owned ("a") + "}}"), "Nothing in your library yet.", 0 },
        { "elements not objects", json ("{\"products\":[1,\"x\",null,[],true]}"), "Nothing in your library yet.", 0 },
        { "no ids", json ("{\"products\":[{\"name\":\"nameless\",\"active\":true,\"isOwned\":true},{\"id\":\"\",\"isOwned\":true}]}"), "Nothing in your library yet.", 0 },
        { "wrong-typed fields", json ("{\"products\":[" + owned ("w", ",\"name\":5,\"version\":[1],\"downloadSize\":\"big\",\"category\":{},\"platforms\":\"win\"") + "]}"), "", 1 },
        { "duplicate ids", json ("{\"products\":[" + owned ("d", ",\"category\":\"First\"") + "," + owned ("d", ",\"category\":\"Second\"") + "]}"), "", 1 },
        { "negative and huge sizes", json ("{\"products\":[" + owned ("n", ",\"downloadSize\":-5") + "," + owned ("h", ",\"downloadSize\":9.9e300") + "]}"), "", 2 },
        { "empty categories", json ("{\"products\":[" + owned ("e1", ",\"category\":\"\"") + "," + owned ("e2") + "]}"), "", 2 },
        { "600 products", json (manyOwned (600)), "", 600 },
    };

    // Each case gets a fresh page and scripts the reply before loadLibrary, so no rows or message
    // carry over from the previous case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script ("GET", productsPath, c.reply);
        LibraryPage fresh (&hub.getAuthManager(), hub.getDownloadManager());
        fresh.setSize (900, 560);
        fresh.loadLibrary();
        ASSERT_TRUE (waitForAnswer (fresh));

        EXPECT_EQ (fresh.getList().getNumRows(), c.rows);
        if (c.rows == 0)
        {
            EXPECT_EQ (fresh.getMessageLabel().getText(), c.message);
            EXPECT_TRUE (fresh.getMessageButton().isVisible());
        }
        // Checked for every case; in "negative and huge sizes" this means the -5 size is not kept
        // as a negative value.
        for (const auto& p : fresh.getOwnedProducts())
            EXPECT_GE (p.downloadSize, 0) << p.id;
        // Of the two products with id "d", the one whose category is "First" must survive.
        if (juce::String (c.name) == "duplicate ids")
            EXPECT_EQ (fresh.getOwnedProducts().front().category, "First") << "the first one is kept";
        // e1 has an empty category and e2 has none, so there is nothing to filter by and the bar
        // stays hidden.
        if (juce::String (c.name) == "empty categories")
            EXPECT_FALSE (fresh.getFilterBar().isVisible());
        if (juce::String (c.name) == "600 products")
            EXPECT_TRUE (fresh.getFilterBar().isVisible());
    }

    // No connection, and no thread to make the request on.
    {
        // Points the API origin at a port with no listener, so the fetch fails to connect; the
        // variable applies only within this block.
        authtest::ScopedEnv closed ("QUORVELLE_API_ORIGIN", "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
        LibraryPage fresh (&hub.getAuthManager(), hub.getDownloadManager());
        fresh.loadLibrary();
        ASSERT_TRUE (waitForAnswer (fresh));
        EXPECT_EQ (fresh.getMessageLabel().getText(), "Can't reach your library right now.");
        EXPECT_EQ (fresh.getMessageButton().getButtonText(), "Try Again");
    }
    {
        // A launcher that returns false makes the fetch unable to start its worker. The result is
        // stored and the launcher is cleared before the ASSERT, so a failed wait cannot leave the
        // override in place.
        PageFetch::setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });
        LibraryPage fresh (&hub.getAuthManager(), hub.getDownloadManager());
        fresh.loadLibrary();
        const auto answered = waitForAnswer (fresh);
        PageFetch::setWorkerLauncherForTesting ({});
        ASSERT_TRUE (answered);
        EXPECT_EQ (fresh.getMessageLabel().getText(), "Can't reach your library right now.");
    }
}

TEST_F (LibraryPageTest, rowsStayWhenALaterReplyIsUnusableAndOnlyTheNewestFetchCounts)
{
    RUN_ON_OWN_DISPLAY();
    // The page opens with four rows from the first catalogue request; the next fetch is therefore
    // the second request.
    openLibraryAs (demoEmail, demoPassword, 4);

    // An unusable reply while rows are shown changes nothing.
    server.script ("GET", productsPath, webservice::ScriptedReply::text (200, "<html></html>", "text/html"));
    page().loadLibrary();
    ASSERT_TRUE (waitForLibraryRequests (2));
    // Gives the HTML reply time to reach the page before checking that the four rows are
    // unchanged.
    hubtest::pumpFor (500);
    EXPECT_EQ (rowIds(), juce::StringArray ({ "001", "002", "003", "004" }));

    // Two fetches: the first answers last and is dropped.
    auto slow = webservice::ScriptedReply::json (200, "{\"products\":[" + owned ("old") + "]}");
    // The held reply is not sent until release; scriptSequence serves the held "old" reply to the
    // first request and "new" to the next.
    slow.hold = true;
    server.scriptSequence ("GET", productsPath, { slow, webservice::ScriptedReply::json (200, "{\"products\":[" + owned ("new") + "]}") });
    page().loadLibrary();
    // Waiting for the third request ensures the held fetch is in flight before the second
    // loadLibrary starts the newer one.
    ASSERT_TRUE (waitForLibraryRequests (3));
    page().loadLibrary();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return rowIds() == juce::StringArray (juce::String ("new")); }));
    // The old reply is released only after "new" is shown; the 600 ms pump gives it time to
    // arrive, and the rows must still be "new".
    server.release (productsPath);
    hubtest::pumpFor (600);
    EXPECT_EQ (rowIds(), juce::StringArray (juce::String ("new")));
}

//==============================================================================
TEST_F (LibraryPageTest, thePlannerRefusesWithoutABuildOrASoundLibraryAndChecksAgainBeforeQueueing)
{
    RUN_ON_OWN_DISPLAY();
    openLibraryAs (demoEmail, demoPassword, 4);
    auto& planner = page().planner;
    // The catalogue's companion products, which include "006"; passing them lets "001" get past
    // the sound-library check.
    const auto companions = page().getCompanionProducts();

    // No Windows build.
    planner.startInstall (row ("004").getProduct(), companions);
    ASSERT_TRUE (answer ("Not available for Windows", "OK"));

    // "001" while the catalogue lists no "006".
    planner.startInstall (row ("001").getProduct(), {});
    ASSERT_TRUE (answer ("Sound library unavailable", "OK"));

    // A move starts while the location question is open: refused at the answer.
    planner.startInstall (row ("001").getProduct(), companions);
    ASSERT_NE (waitForBox ("Library location"), nullptr);
    // The move flag is set only after the question appeared, so the refusal can only come from the
    // check made when the answer is given.
    downloads().libraryMoveInProgress = true;
    ASSERT_TRUE (answer ("Library location", "Use Default"));
    ASSERT_TRUE (answer ("Library move in progress", "OK"));
    downloads().libraryMoveInProgress = false;
    EXPECT_FALSE (downloads().isLibraryLocationChosen());

    // The sign-in changes while the question is open: nothing is queued.
    planner.startInstall (row ("001").getProduct(), companions);
    ASSERT_NE (waitForBox ("Library location"), nullptr);
    // Logging out and signing in again while the question is open; answering it afterwards must
    // queue nothing, as the checks after the refusals confirm.
    main->getAuthManager().logout();
    ASSERT_TRUE (signIn (main->getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (answer ("Library location", "Use Default"));

    // A chooser answer that is a file or a missing folder queues nothing either.
    const auto aFile = makeFile (root.getRoot().getChildFile ("not-a-folder"));
    // A plain file, a folder that does not exist and a default-constructed juce::File are each
    // given as the chooser's answer; none may queue a task or set the location.
    for (const auto& chosen : { aFile, root.getRoot().getChildFile ("missing"), juce::File() })
    {
        FolderChooser::setAnswerForTesting ([chosen] (const juce::String&, const juce::File&) { return chosen; });
        planner.startInstall (row ("001").getProduct(), companions);
        ASSERT_TRUE (answer ("Library location", juce::String::fromUTF8 ("Choose Location\xe2\x80\xa6")));
        hubtest::pumpFor (200);
    }

    // An unwritable folder is refused with a word.
    const auto locked = root.getRoot().getChildFile ("locked");
    ASSERT_TRUE (locked.createDirectory());
    // Write access to `locked` is denied through fault injection and reset right after the
    // refusal, so the folders chosen later are not affected.
    platform::FaultInjection::setWriteAccessDenied (locked);
    FolderChooser::setAnswerForTesting ([locked] (const juce::String&, const juce::File&) { return locked; });
    planner.startInstall (row ("001").getProduct(), companions);
    ASSERT_TRUE (answer ("Library location", juce::String::fromUTF8 ("Choose Location\xe2\x80\xa6")));
    ASSERT_TRUE (answer ("Can't install there", "OK"));
    platform::FaultInjection::reset();

    // After every refusal above, no download request was made, no task exists and no library
    // location was recorded.
    hubtest::pumpFor (500);
    EXPECT_TRUE (downloadRequests().isEmpty());
    EXPECT_TRUE (downloads().getTasks().empty());
    EXPECT_FALSE (downloads().isLibraryLocationChosen());

    // A writable folder chosen becomes the library folder itself.
    const auto chosen = root.getRoot().getChildFile ("External Drive");
    ASSERT_TRUE (chosen.createDirectory());

    // ... unless the setting cannot be saved (its file system is full): said
    // as on the settings page, and nothing is queued into the default folder.
    {
        // A full file system under the settings file's directory makes saving the location fail;
        // the assertion reports the helper's errors if it could not be mounted.
        hubtest::FullFileSystem full (DownloadSettings::getSettingsFile().getParentDirectory());
        ASSERT_TRUE (full.isMounted()) << full.getErrors();
        FolderChooser::setAnswerForTesting ([chosen] (const juce::String&, const juce::File&) { return chosen; });
        planner.startInstall (row ("001").getProduct(), companions);
        ASSERT_TRUE (answer ("Library location", juce::String::fromUTF8 ("Choose Location\xe2\x80\xa6")));
        ASSERT_TRUE (answer ("Couldn't save the setting", "OK"));
        hubtest::pumpFor (300);
        EXPECT_TRUE (downloads().getTasks().empty());
        EXPECT_TRUE (downloadRequests().isEmpty());
        EXPECT_FALSE (downloads().isLibraryLocationChosen());
        // The failed save must not leave the chosen folder as the library folder.
        EXPECT_NE (downloads().getLibraryFolder(), chosen);
    }

    // This chooser also checks the title it is shown and that it starts in the Music folder.
    FolderChooser::setAnswerForTesting ([chosen] (const juce::String& title, const juce::File& start)
    {
        EXPECT_EQ (title, "Choose where to install the Quorvelle library");
        EXPECT_EQ (start, platform::KnownFolders::getMusic());
        return chosen;
    });
    planner.startInstall (row ("001").getProduct(), companions);
    ASSERT_TRUE (answer ("Library location", juce::String::fromUTF8 ("Choose Location\xe2\x80\xa6")));
    // Two tasks are expected: companion "006" is queued before "001", as the order checks below
    // show.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return downloads().getTasks().size() == 2; }));
    FolderChooser::setAnswerForTesting ({});
    EXPECT_EQ (downloads().getLibraryFolder(), chosen);
    const auto tasks = downloads().getTasks();
    EXPECT_EQ (tasks[0].productId, "006");
    EXPECT_EQ (tasks[1].productId, "001");
}
