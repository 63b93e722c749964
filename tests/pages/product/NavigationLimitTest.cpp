// The navigation limit counts what makes new documents, with the real helper
// and real pages: a page moving within its own document (a new fragment,
// history.pushState) however often is kept; one asking for new documents
// as fast as it can is still ended.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

namespace
{
using producttest::ContainedProductPageTest;
using producttest::countLogLines;

juce::String helperLog()
{
    return getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
}

/** 6,000 new fragments, twenty a task, and a pushState address with each
    twenty (the engine allows a page only so many of those in a while:
    window.pushed counts the ones it took). */
const char* const movesWithin = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Moves within</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page that keeps its address up to date</h1><p id="state">moving</p>
<script>
window.moves=0;window.pushed=0;window.done=false;
function step(){
  try{history.pushState({n:window.moves},'','?at='+window.moves);++window.pushed;}catch(e){}
  for(var i=0;i<20;++i){++window.moves;location.hash='part'+window.moves;}
  document.getElementById('state').textContent=window.moves+' moves';
  if(window.moves>=6000){window.done=true;return;}
  setTimeout(step,0);
}
window.addEventListener('load',function(){setTimeout(step,0);});
</script></body></html>)";

/** The same moves inside a frame (as a player keeping its time in its
    fragment), whatever the top page's address. */
const char* const framedMoves = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Framed moves</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page with a frame that keeps its address up to date</h1>
<iframe src="/navigation/within.html?framed" width="600" height="200"></iframe>
</body></html>)";

/** A new document asked for on every task (the replies are held back:
    each navigation is replaced by the next before it loads). */
const char* const newDocuments = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>New documents</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page that asks for new documents</h1>
<script>
window.asked=0;
function step(){location.href='/navigation/held?n='+(++window.asked);setTimeout(step,0);}
window.addEventListener('load',function(){setTimeout(step,0);});
</script></body></html>)";

class NavigationLimitTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (NavigationLimitTest, movesWithinADocumentAreNoNavigationsButNewDocumentsAskedForFastAreEnded)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/navigation/within.html", webservice::ScriptedReply::text (200, movesWithin, "text/html; charset=utf-8"));
    server.script ("GET", "/navigation/new.html", webservice::ScriptedReply::text (200, newDocuments, "text/html; charset=utf-8"));
    server.script ("GET", "/navigation/framed.html", webservice::ScriptedReply::text (200, framedMoves, "text/html; charset=utf-8"));
    auto held = webservice::ScriptedReply::text (200, "held", "text/html");
    held.hold = true;
    server.script ("GET", "/navigation/held", held);
    openWindow();

    // 6,000 moves, more than the 5,000 new documents a page may ask for,
    // all within the first document: of the top frame, and of a frame
    // inside it (judged against the frame's own address).
    const std::pair<const char*, juce::String> cases[] = { { "/navigation/within.html", "window" },
                                                           { "/navigation/framed.html", "frames[0]" } };
    ProductWebView* within = nullptr;
    for (const auto& [path, mover] : cases)
    {
        SCOPED_TRACE (path);
        if (within != nullptr)
            within->setVisible (false);
        within = &addPageAt (url (path), true);
        ASSERT_TRUE (waitUntilShown (*within));
        ASSERT_TRUE (waitForScript (*within, "!!(" + mover + ".done)", "true", {})) << helperLog();
        // The page answers from the same document after every move was decided
        // (the helper hears the page's requests in the order it made them).
        EXPECT_EQ (evaluate (*within, mover + ".moves", {}).value_or ("gone"), juce::String ("6000"));
        EXPECT_EQ (evaluate (*within, mover + ".location.hash", {}).value_or ("gone"), juce::String ("\"#part6000\""));
        EXPECT_GT (evaluate (*within, mover + ".pushed", {}).value_or ("0").getIntValue(), 10);
        EXPECT_FALSE (within->isPageUnavailable());
        EXPECT_EQ (countLogLines ("(navigations)"), 0) << HubLog::getInstance().getRecentText() << helperLog();
    }

    // New documents as fast as the page can ask: ended past 5,000.
    within->setVisible (false);
    auto& asking = addPageAt (url ("/navigation/new.html"), true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return asking.isPageUnavailable(); })) << helperLog();
    // (Its process served the other page too: that one goes with it.)
    EXPECT_EQ (countLogLines ("Product page: ended the page " + url ("/navigation/new.html (navigations)")), 1)
        << HubLog::getInstance().getRecentText();
    EXPECT_TRUE (helperLog().contains ("navigations to new documents within 10 minutes")) << helperLog();
}
