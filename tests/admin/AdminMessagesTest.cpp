// The Messages tab: withdrawing after a question, and the compose sheet
// from its opening to a message in the demo user's inbox.

#include "admin/AdminTestSupport.h"
#include "admin/AdminText.h"

#include <iterator>
#include <string>

namespace
{
using namespace admintest;
using webservice::ScriptedReply;

/** Opens the audience menu (which numbers its items), closes it, and
    applies the item as the menu's answer would. */
void chooseAudience (ComposeSheet& sheet, int itemId)
{
    // Showing the menu first means the item id applied afterwards uses the same numbering a real
    // choice would use.
    sheet.showAudienceMenu();
    // The menu is closed at once so the test never clicks inside it; pumping lets the dismissal's
    // posted messages run before the result is applied, so none of them arrives after it.
    juce::PopupMenu::dismissAllActiveMenus();
    hubtest::pumpPostedMessages();
    sheet.applyAudienceMenuResult (itemId);
}

TEST_F (AdminPageTest, WithdrawAsksFirstAndOnlyWithdrawSendsTheRequest)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    // Tab 2 holds the sent messages; the heading and the New message button are checked only after
    // its rows have arrived.
    chooseTab (2);
    ASSERT_TRUE (waitForRow ("Spring sale"));
    EXPECT_TRUE (admin.getNewMessageButton().isVisible());
    EXPECT_EQ (heading(), "Sent");

    auto* welcome = findRow ("Welcome to Quorvelle Hub");
    ASSERT_NE (welcome, nullptr);
    // A row's detail starts with the date and the audience, each followed by the separator that
    // dot() builds.
    EXPECT_TRUE (welcome->getDetail().startsWith ("2024-01-10" + dot() + "everyone" + dot())) << welcome->getDetail();
    auto* corrected = findRow ("Price list corrected");
    ASSERT_NE (corrected, nullptr);
    // A message already withdrawn ends its detail with that word and offers no action button, so
    // it cannot be withdrawn twice.
    EXPECT_TRUE (corrected->getDetail().endsWith (dot() + "withdrawn"));
    EXPECT_FALSE (corrected->actionButton.isVisible());
    saveScreenshot ("admin-messages");

    // Earlier requests are cleared so that only those made by the two withdraw clicks below are
    // examined.
    server.clearRequests();
    findRow ("Spring sale")->actionButton.triggerClick();
    // answerBox clicks Cancel and returns the box's name; the longer text inside the box comes
    // from withdrawQuestionFor.
    EXPECT_EQ (answerBox ("Cancel"), "Withdraw this message?");
    // Pumping for a while gives any request sent despite Cancel time to reach the server before
    // the check that no DELETE was made.
    hubtest::pumpFor (200);
    for (auto& r : server.requestsTo (sentPath))
        EXPECT_NE (r.method, "DELETE");

    findRow ("Spring sale")->actionButton.triggerClick();
    answerBox ("Withdraw");
    // The row is looked up afresh on each poll rather than through an earlier pointer, which may
    // not survive the list reloading.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { auto* r = findRow ("Spring sale");
                                           return r != nullptr && r->getDetail().endsWith ("withdrawn"); }));
    std::vector<webservice::RecordedRequest> deletes;
    for (auto& r : server.requestsTo (sentPath))
        if (r.method == "DELETE")
            deletes.push_back (r);
    ASSERT_EQ (deletes.size(), 1u);
    // Exactly one DELETE is sent, and it names the message by id in the query string.
    EXPECT_EQ (deletes[0].query, "id=2");
    EXPECT_FALSE (findRow ("Spring sale")->actionButton.isVisible());
}

TEST_F (AdminPageTest, TheWithdrawQuestionKeepsAnyTitleOnOneLine)
{
    // The title is quoted at the start, and a blank line separates the two sentences.
    EXPECT_EQ (AdminPage::withdrawQuestionFor ("Sale"),
               "\"Sale\" stops appearing in every Hub.\n\nWhat it said and who had already read it stays on the record.");
    // The quotes inside the title stay as they are, the run of line breaks becomes one space, and
    // the double space already in the text is kept.
    const auto awkward = AdminPage::withdrawQuestionFor ("He said \"hi\"\r\n\nthen  left");
    EXPECT_TRUE (awkward.startsWith ("\"He said \"hi\" then  left\" stops appearing")) << awkward;
    // A 5000-character title is cut, so the whole question stays under 400 characters.
    EXPECT_TRUE (AdminPage::withdrawQuestionFor (juce::String::repeatedString ("x", 5000)).length() < 400);
}

namespace
{
/** admintext::singleLine as it read before issue 17 (the whole text built a
    character at a time, then cut): the reference for what it must give. */
juce::String singleLineReference (const juce::String& text, int maxLength)
{
    // UTF-32 makes each character count as one toward maxLength, even one above U+FFFF.
    std::u32string result;
    bool pendingSpace = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (char32_t) p.getAndAdvance();
        // Newlines, carriage returns and tabs are dropped; they only record that a break was seen.
        if (c == '\n' || c == '\r' || c == '\t')
        {
            pendingSpace = true;
            continue;
        }
        // A break becomes a single space only between two non-space characters. Breaks at the
        // start, after a space or before a space add nothing, so "a \n b" keeps its two spaces,
        // and trailing breaks are never turned into spaces.
        if (pendingSpace && ! result.empty() && result.back() != ' ' && c != ' ')
            result.push_back (' ');
        pendingSpace = false;
        result.push_back (c);
    }

    // The whole text is converted back before any cut, so this reference takes time in proportion
    // to the full input, not just to the cut.
    juce::String out;
    for (auto c : result)
        out += juce::String::charToString ((juce::juce_wchar) c);
    // Only text longer than maxLength is cut: the first maxLength characters are kept, trailing
    // spaces are trimmed and "..." is added. For example, "ab \ncd" with 3 becomes "ab cd", then
    // "ab ", then "ab...". With a limit of 0 or less, any non-empty text gives just "...".
    if ((int) result.size() > maxLength)
        out = out.substring (0, maxLength).trimEnd() + "...";
    return out;
}
} // namespace

// Issue 17, item 4: a title of 200 KB took 31 s to put on one line (the
// text was rebuilt and measured from its start for every character). It is
// now read only as far as the cut; the result is what it always was.
// (The time per KiB is measured by bench/hostile_text_bench, not here.)
TEST (AdminText, SingleLineGivesWhatItAlwaysGaveReadingOnlyUpToTheCut)
{
    struct Case { juce::String in; int max; juce::String out; };
    // The last rows pin the edges: text of exactly the limit is not cut, a limit of zero or below
    // leaves only the ellipsis, and empty text stays empty even at limit 0.
    const Case cases[] = {
        { "", 200, "" },
        { "Sale", 200, "Sale" },
        { "a\nb", 200, "a b" },
        { "a\r\n\tb", 200, "a b" },
        { "a \n b", 200, "a  b" },
        { "\n\nabc\n", 200, "abc" },
        { "abc", 3, "abc" },
        { "abcd", 3, "abc..." },
        { "ab \ncd", 3, "ab..." },
        { "ab\ncd", 2, "ab..." },
        { "ab\ncd", 3, "ab..." },
        { "", 0, "" },
        { "a", 0, "..." },
        { "a", -1, "..." },
    };
    for (const auto& c : cases)
    {
        // The current function and the reference must each give the expected text, so the table
        // also checks the reference itself.
        EXPECT_EQ (admintext::singleLine (c.in, c.max), c.out) << c.in << " / " << c.max;
        EXPECT_EQ (singleLineReference (c.in, c.max), c.out) << c.in << " / " << c.max;
    }

    // Random short texts of the characters that matter, against the
    // reference, at every length limit around them.
    const juce::juce_wchar alphabet[] = { 'a', ' ', '\n', '\r', '\t', 0xe9, 0x1f3b9 };
    // A fixed seed makes the 3000 random texts the same on every run, so a failure can be
    // replayed.
    juce::Random random (17);
    for (int i = 0; i < 3000; ++i)
    {
        juce::String text;
        // nextInt (12) gives 0 to 11 characters, drawn from breaks, spaces, letters and two
        // non-ASCII characters, one of them above U+FFFF.
        for (int n = random.nextInt (12); --n >= 0;)
            text += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);
        // Limits from 0 to 13 lie on both sides of the text lengths, so results that are cut and
        // results that are not are both compared.
        const auto max = random.nextInt (14);
        ASSERT_EQ (admintext::singleLine (text, max), singleLineReference (text, max)) << text.quoted() << " / " << max;
    }

    // The hostile titles, 200 KB each.
    const auto broken = juce::String::repeatedString ("x\n", 100 * 1024);
    // Alternating x and newline over 200 KB: the default limit of 200 keeps the first 100 "x "
    // pairs, and the trailing space is trimmed before the ellipsis.
    EXPECT_EQ (admintext::singleLine (broken), juce::String::repeatedString ("x ", 100).trimEnd() + "...");
    // A text made only of breaks leaves nothing, so no ellipsis is added either.
    EXPECT_EQ (admintext::singleLine (juce::String::repeatedString ("\r\n", 100 * 1024)), "");
    // Leading breaks produce no space, however many come before the first character.
    EXPECT_EQ (admintext::singleLine (juce::String::repeatedString ("\n", 200 * 1024) + "end"), "end");
    const auto wide = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xe9), 100 * 1024);
    // The cut counts characters, not UTF-8 bytes, so 200 two-byte characters are kept.
    EXPECT_EQ (admintext::singleLine (wide), wide.substring (0, 200) + "...");
    // The withdraw question runs the title through the same single-line cut.
    EXPECT_TRUE (AdminPage::withdrawQuestionFor (broken).startsWith ("\"x x x"));
}

TEST_F (AdminPageTest, NewMessageCountsItsAudienceSendsAfterConfirmingAndReachesTheDemoUser)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    chooseTab (2);
    ASSERT_TRUE (waitForRow ("Spring sale"));
    // Clearing here leaves only the count requests that opening the sheet makes.
    server.clearRequests();

    admin.getNewMessageButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() != nullptr; }));
    auto& sheet = *admin.getComposeSheet();
    // The sheet is placed on the window's top-level component, not inside the admin page.
    EXPECT_EQ (sheet.getParentComponent(), main->getTopLevelComponent());
    EXPECT_EQ (sheet.getAudienceButton().getButtonText(), "Owners of Tallowmere");   // the first active product
    // The count arrives later; once a non-zero count is known, Send is enabled.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 2 people"; }));
    EXPECT_TRUE (sheet.getSendButton().isEnabled());
    ASSERT_FALSE (server.requestsTo (sentPath).empty());
    // The first request asks for the count (audience_count=1) of the default audience, the first
    // active product.
    EXPECT_EQ (server.requestsTo (sentPath)[0].query, "audience_count=1&audience=product&product_id=001");

    // Menu items count the active products only: 2 Tallowmere, 3 Brasswick (not the hidden 006).
    chooseAudience (sheet, 3);
    // Item 3 is the second active product, so its id is 002 and the hidden product is skipped.
    EXPECT_EQ (sheet.getAudienceButton().getButtonText(), "Owners of Brasswick");
    EXPECT_EQ (sheet.getSelectedProductId(), "002");
    // Item 1 is everyone; the status shows Counting... straight away, before the new count
    // arrives.
    chooseAudience (sheet, 1);
    EXPECT_TRUE (sheet.isAudienceEveryone());
    EXPECT_EQ (sheet.getStatusText(), "Counting...");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 10 people"; }));

    // Empty title or body: nothing is asked or sent.
    sheet.getSendButton().triggerClick();
    // Posted messages are pumped so the check has run before the status is read; the title is
    // checked before the body.
    hubtest::pumpPostedMessages();
    EXPECT_EQ (sheet.getStatusText(), "Give it a title.");
    // The title has spaces around it: the question and the POST body trim them, but the preview
    // keeps them.
    sheet.getTitleEditor().setText ("   Hub 0.2 is out  ", true);
    sheet.getSendButton().triggerClick();
    hubtest::pumpPostedMessages();
    EXPECT_EQ (sheet.getStatusText(), "Give it something to say.");

    sheet.getBodyEditor().setText ("<p>The new Hub has <b>an admin page</b>.</p>", true);
    // The preview updates later than the editor and shows the title exactly as typed.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getPreviewCard().title == "   Hub 0.2 is out  "; }));
    saveScreenshot ("admin-compose");

    // For everyone, the question gives the count just fetched and warns that sending cannot be
    // undone.
    EXPECT_EQ (sheet.buildQuestion(), "\"Hub 0.2 is out\" goes to everyone with an account - 10 people.\n\n"
                                      "It cannot be unsent, only withdrawn.");
    sheet.getSendButton().triggerClick();
    EXPECT_EQ (answerBox ("Cancel"), "Send this message?");
    // The wait lets any POST sent despite Cancel arrive before the check that there is none.
    hubtest::pumpFor (200);
    for (auto& r : server.requestsTo (sentPath))
        EXPECT_NE (r.method, "POST");

    sheet.getSendButton().triggerClick();
    answerBox ("Send");
    // A successful send closes the sheet, and the Sent list reloads with the new row.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() == nullptr; }));
    ASSERT_TRUE (waitForRow ("Hub 0.2 is out"));

    // The last POST recorded is used; post points into sent, which lives until the end of the
    // test.
    const webservice::RecordedRequest* post = nullptr;
    const auto sent = server.requestsTo (sentPath);
    for (auto& r : sent)
        if (r.method == "POST")
            post = &r;
    ASSERT_NE (post, nullptr);
    const auto body = juce::JSON::parse (juce::String::fromUTF8 (post->body.c_str()));
    EXPECT_EQ (body["title"].toString(), "Hub 0.2 is out");
    EXPECT_EQ (body["body"].toString(), "<p>The new Hub has <b>an admin page</b>.</p>");
    // Everyone is sent as "all", the body has no productId key at all, and e-mail is off unless
    // the toggle is set.
    EXPECT_EQ (body["audience"].toString(), "all");
    EXPECT_TRUE (body["productId"].isVoid());
    EXPECT_FALSE ((bool) body["sendEmail"]);
    EXPECT_EQ (post->header ("content-type"), "application/json");

    // The demo user finds it under the bell.
    main->getAuthManager().logout();
    // Signing in as the demo user after logging out shows that the message went through the
    // service to a real inbox.
    ASSERT_TRUE (signIn (main->getAuthManager(), maintest::demoEmail, maintest::demoPassword, false));
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        for (auto& m : main->getMessageInbox()->getMessages())
            if (m.title == "Hub 0.2 is out")
                return true;
        return false;
    }));
}

TEST_F (AdminPageTest, CountsAnsweredOutOfOrderShowTheLatestAudienceAndFailuresAreShown)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    chooseTab (2);
    ASSERT_TRUE (waitForRow ("Spring sale"));

    // The first count (Tallowmere) answers at once, the second (everyone) is
    // held, the third (Brasswick) answers at once; then the second arrives.
    auto heldCount = ScriptedReply::json (200, R"({"count":7})");
    // hold keeps this reply back until server.release, so a later count can answer first.
    heldCount.hold = true;
    // GET replies are used in the order the requests arrive; the first gives the count as a
    // string, which the sheet still reads as 2.
    server.scriptSequence ("GET", sentPath, { ScriptedReply::json (200, R"({"count":"2"})"), heldCount,
                                              ScriptedReply::json (200, R"({"count":3})") });
    server.clearRequests();
    admin.getNewMessageButton().triggerClick();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() != nullptr; }));
    auto& sheet = *admin.getComposeSheet();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 2 people"; }));

    chooseAudience (sheet, 1);
    // The held request must really be pending before the next audience is chosen, so the order of
    // the requests is fixed.
    ASSERT_TRUE (waitForRequests (sentPath, 2));
    chooseAudience (sheet, 3);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 3 people"; }));
    // Releasing the stale answer of 7 must not overwrite the 3 shown for the latest audience.
    server.release (sentPath);
    hubtest::pumpFor (300);
    EXPECT_EQ (sheet.getStatusText(), "Reaches 3 people");
    EXPECT_TRUE (sheet.getSendButton().isEnabled());

    // A change of audience makes the count unknown until its answer.
    auto held = ScriptedReply::json (200, R"({"count":4})");
    held.hold = true;
    server.script ("GET", sentPath, held);
    chooseAudience (sheet, 2);
    // While the count is held, the question cannot name a number and says so.
    sheet.getTitleEditor().setText ("T", true);
    EXPECT_TRUE (sheet.buildQuestion().contains (" - number not known yet.")) << sheet.buildQuestion();
    server.release (sentPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Reaches 4 people"; }));

    struct Case { ScriptedReply reply; juce::String status; bool sendEnabled; };
    // A count of zero, a missing count or a negative count all read as 0 people and disable Send;
    // 1 uses the singular; a 403 disables Send with its own message; an HTML reply or a 400 shows
    // a message but leaves Send enabled.
    const Case cases[] = {
        { ScriptedReply::json (200, R"({"count":0})"), "Reaches 0 people", false },
        { ScriptedReply::json (200, R"({"count":1})"), "Reaches 1 person", true },
        { ScriptedReply::json (200, R"({})"), "Reaches 0 people", false },
        { ScriptedReply::json (403, R"({"error":"Administrators only"})"), "Your account cannot send messages.", false },
        { ScriptedReply::json (200, R"({"count":-5})"), "Reaches 0 people", false },
        { ScriptedReply::json (200, R"({"count":5})"), "Reaches 5 people", true },
        { ScriptedReply::text (200, "<html></html>", "text/html"), "Could not reach the server.", true },
        { ScriptedReply::json (400, R"({"error":"Unknown audience"})"), "Unknown audience", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        server.script ("GET", sentPath, c.reply);
        // Choosing the same item again starts a new count, so each case's scripted reply is the
        // one read.
        chooseAudience (sheet, 2);
        // Polling until the status leaves Counting... waits for whatever answer the case gives,
        // success or failure.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() != "Counting..."; }));
        EXPECT_EQ (sheet.getStatusText(), c.status);
        EXPECT_EQ (sheet.getSendButton().isEnabled(), c.sendEnabled);
    }

    // Send failures show the reason and let the user try again.
    sheet.getBodyEditor().setText ("Body", true);
    struct SendCase { ScriptedReply reply; juce::String status; };
    // A 400 shows the server's error text; a reply that is not JSON shows only the status code.
    const SendCase sends[] = {
        { ScriptedReply::json (400, R"({"error":"Nobody would receive this message"})"), "Nobody would receive this message" },
        { ScriptedReply::text (500, "oops"), "Could not send (500)." },
    };
    for (const auto& c : sends)
    {
        server.script ("POST", sentPath, c.reply);
        sheet.getSendButton().triggerClick();
        answerBox ("Send");
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == c.status; })) << sheet.getStatusText();
        // After each failure the sheet stays open with Send enabled, ready for another try.
        EXPECT_TRUE (sheet.getSendButton().isEnabled());
    }

    // A 201 counts as sent: the sheet closes and the list reloads.
    server.script ("POST", sentPath, ScriptedReply::json (201, R"({"success":true})"));
    // The list read after sending is scripted to a single message, so its row proves the reload
    // happened.
    server.script ("GET", sentPath, ScriptedReply::json (200, R"({"messages":[{"id":9,"title":"Scripted","active":true,"sentTo":1,"readCount":0,"audience":"all","createdAt":"2026-12-14 10:00:00"}]})"));
    sheet.getSendButton().triggerClick();
    answerBox ("Send");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return admin.getComposeSheet() == nullptr; }));
    ASSERT_TRUE (waitForRow ("Scripted"));
}

TEST_F (AdminPageTest, ACountRefusedWith401DisablesSendAndEndsTheDeadSession)
{
    RUN_ON_OWN_DISPLAY();
    auto& admin = openAdminPage();
    chooseTab (2);
    ASSERT_TRUE (waitForRow ("Spring sale"));

    // A product id with characters that must not break the query.
    std::vector<Product> products (1);
    // A space, an ampersand, a hash, a percent sign and a multi-byte UTF-8 character, which the
    // query must carry without breaking.
    products[0].id = utf8 ("a b&c#d%e\xc3\xa9");
    products[0].name = "Odd";
    // The 401 is held so the sheet can be examined before its answer arrives.
    auto held = ScriptedReply::json (401, R"({"error":"Session expired"})");
    held.hold = true;
    server.script ("GET", sentPath, held);
    server.clearRequests();

    // A sheet built directly, outside the admin page, asks for its count as soon as it is
    // constructed.
    ComposeSheet sheet (&main->getAuthManager(), products);
    ASSERT_TRUE (waitForRequests (sentPath, 1));
    const auto count = server.requestsTo (sentPath)[0];
    // Each reserved character and each UTF-8 byte becomes %XX, and the server decodes the
    // parameter back to the exact id.
    EXPECT_EQ (count.query, "audience_count=1&audience=product&product_id=a%20b%26c%23d%25e%C3%A9");
    auto id = count.params.find ("product_id");
    ASSERT_NE (id, count.params.end());
    EXPECT_EQ (juce::String::fromUTF8 (id->second.c_str()), products[0].id);
    // While the count is still unanswered, Send stays enabled.
    EXPECT_TRUE (sheet.getSendButton().isEnabled());

    // With the e-mail option: both e-mail sentences, and the body says so.
    sheet.getTitleEditor().setText (" Odd news ", true);
    // The toggle is set without a notification; buildQuestion and buildBody read its state
    // directly.
    sheet.getEmailToggle().setToggleState (true, juce::dontSendNotification);
    // For a product audience the question names the product, and turning e-mail on adds one
    // sentence in the middle and one at the end.
    EXPECT_EQ (sheet.buildQuestion(), "\"Odd news\" goes to the owners of Odd - number not known yet.\n\n"
                                      "They will ALSO be emailed it.\n\n"
                                      "It cannot be unsent, only withdrawn. An email cannot be withdrawn at all.");
    // buildBody trims the title, sends the product's id unchanged and sets sendEmail from the
    // toggle.
    const auto body = sheet.buildBody();
    EXPECT_EQ (body["title"].toString(), "Odd news");
    EXPECT_EQ (body["audience"].toString(), "product");
    EXPECT_EQ (body["productId"].toString(), products[0].id);
    EXPECT_TRUE ((bool) body["sendEmail"]);

    server.release (sentPath);
    // The 401 ends the session: Send is disabled and the status is shown as an error.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return sheet.getStatusText() == "Your account cannot send messages."; }));
    EXPECT_FALSE (sheet.getSendButton().isEnabled());
    EXPECT_TRUE (sheet.isStatusError());
    // The user is signed out, the window returns to page 0 and the page keeps no compose sheet.
    EXPECT_FALSE (main->getAuthManager().isSignedIn());
    EXPECT_EQ (main->getCurrentPage(), 0);
    EXPECT_EQ (admin.getComposeSheet(), nullptr);
}
} // namespace
