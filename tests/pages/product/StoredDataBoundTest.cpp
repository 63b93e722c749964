// One bound for everything pages make the engine write, with the real
// helper and real pages, watched on disk from outside: Blob copies the
// network process makes land in the helper's own temporary folder inside
// its data folder and count; a Blob put again and again or a large one
// keeps the folders within the quota and a margin; Cache Storage, local
// storage and cookies count to the site that stored them, so a modest
// page beside sites that fill their storage keeps its data.

#include "ContainedPageFixture.h"
#include "StoredBytesWatch.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

namespace
{
using producttest::ContainedProductPageTest;
using producttest::countLogLines;
using producttest::SiteServer;
using producttest::StoredBytesWatch;

constexpr juce::int64 mib = 1024 * 1024;
/** The quota of all sites together, and the margin the README states for
    what the disk takes between a write and the check it wakes. */
constexpr juce::int64 allSitesQuota = 100 * mib;
constexpr juce::int64 statedMargin = 64 * mib;

juce::String helperLog()
{
    return getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
}

juce::File dataFolder()
{
    return getHubDataFolder().getChildFile ("WebView").getChildFile ("Data");
}

juce::File temporaryFolder()
{
    return dataFolder().getChildFile ("Temporary");
}

/** Blob copies of the engine's kind in a folder ("Blob-XXXXXX"). */
int blobCopiesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "Blob-*");
}

/** Puts one Blob of ?mib= MiB into IndexedDB under ?puts= new keys, one
    after the other; a refusal or a database taken away opens it again and
    goes on. window.done once all were tried. */
const char* const blobPutter = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Blob putter</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page that puts one Blob again and again</h1><p id="state">putting</p>
<script>
var q=new URLSearchParams(location.search),size=+q.get('mib'),puts=+q.get('puts');
var part=new Uint8Array(1048576);
for(var i=0;i<part.length;i+=4096)part[i]=i&255;
// Composed of one 1 MiB Blob over and over: the engine keeps 1 MiB, and
// writes the whole size at each put.
var unit=new Blob([part]),parts=[];
for(var m=0;m<size;++m)parts.push(unit);
var blob=new Blob(parts);
window.tries=0;window.stored=0;window.failures=0;window.done=false;
function openDb(then){
  var r=indexedDB.open('putter',1);
  r.onupgradeneeded=function(){r.result.createObjectStore('blobs');};
  r.onsuccess=function(){then(r.result);};
  r.onerror=function(){++window.failures;setTimeout(function(){openDb(then);},50);};
}
function run(db){
  db.onversionchange=function(){db.close();};
  db.onclose=function(){++window.failures;openDb(run);};
  function next(){
    if(window.tries>=puts){window.done=true;document.getElementById('state').textContent='done';return;}
    var key=window.tries++,t;
    try{t=db.transaction('blobs','readwrite');}catch(e){++window.failures;setTimeout(function(){openDb(run);},50);return;}
    t.objectStore('blobs').put(blob,'k'+key);
    t.oncomplete=function(){++window.stored;next();};
    t.onabort=function(){++window.failures;setTimeout(next,20);};
  }
  next();
}
window.addEventListener('load',function(){openDb(run);});
</script></body></html>)";

class StoredDataBoundTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (StoredDataBoundTest, aBlobPutAgainAndAgainOrALargeOneKeepsTheFoldersWithinTheQuotaAndItsCopiesGo)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/bound/putter.html", webservice::ScriptedReply::text (200, blobPutter, "text/html; charset=utf-8"));
    openWindow();
    // Copies must not land in the temporary folder every other program uses.
    const auto sharedTemporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const int sharedCopiesBefore = blobCopiesIn (sharedTemporary) + blobCopiesIn (juce::File ("/tmp"));

    // Without the bound, 40 puts of 8 MiB leave 320 MiB of copies, two of
    // 128 MiB 256 MiB, one of 1 GiB as much: each passes the quota of all
    // sites, the large ones within one write.
    const struct { int mib, puts; } cases[] = { { 8, 40 }, { 128, 2 }, { 1024, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mib) + " MiB x " + juce::String (c.puts));
        pages.clear();
        const auto endedBefore = countLogLines ("Product pages: ended the web view's network process (stored data)");
        StoredBytesWatch disk (dataFolder(), temporaryFolder());
        auto& page = addPageAt (url ("/bound/putter.html?mib=" + std::to_string (c.mib) + "&puts=" + std::to_string (c.puts)), true);
        ASSERT_TRUE (waitUntilShown (page));
        // Done, or ended with its network process and loaded again: either
        // way the puts stop once they were all tried.
        ASSERT_TRUE (hubtest::pumpUntil ([&]
        {
            return evaluate (page, "window.done", {}).value_or ("") == "true"
                || countLogLines ("Product pages: ended the web view's network process (stored data)") > endedBefore;
        })) << helperLog();
        // Until the helper counted what is left and every copy of an ended
        // process went.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return disk.lastBytes() <= allSitesQuota && disk.counts() > 2; })) << helperLog();

        std::cout << "[          ] " << c.mib << " MiB put " << c.puts << " times: the data folder held at most "
                  << disk.mostBytes() / mib << " MiB (its temporary folder " << disk.mostPartBytes() / mib << " MiB), "
                  << disk.lastBytes() / mib << " MiB at the end, in " << disk.counts() << " counts" << std::endl;
        EXPECT_GT (disk.mostPartBytes(), 0) << "the copies land in the helper's own temporary folder";
        EXPECT_LE (disk.mostBytes(), allSitesQuota + statedMargin) << helperLog();
        EXPECT_FALSE (page.isPageUnavailable());
    }
    EXPECT_EQ (blobCopiesIn (sharedTemporary) + blobCopiesIn (juce::File ("/tmp")), sharedCopiesBefore);

    // The helper leaves with its pages: its temporary folder is empty.
    pages.clear();
    host.reset();
    ASSERT_TRUE (hubtest::pumpUntil ([] { return producttest::helperProcesses().empty(); }));
    EXPECT_EQ (temporaryFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (StoredDataBoundTest, copiesAnEarlierHelperLeftAreRemovedAtTheStart)
{
    RUN_ON_OWN_DISPLAY();
    // As a helper killed with the Hub leaves them.
    ASSERT_TRUE (temporaryFolder().createDirectory());
    ASSERT_TRUE (temporaryFolder().getChildFile ("Blob-leftAB").replaceWithText (juce::String::repeatedString ("x", 4096)));
    ASSERT_TRUE (temporaryFolder().getChildFile ("folder").getChildFile ("inner").create());
    const auto outside = dataFolder().getChildFile ("kept-outside");
    ASSERT_TRUE (outside.replaceWithText ("not in the temporary folder"));

    openWindow();
    auto& page = addPage (producttest::pagePath, true);
    ASSERT_TRUE (waitUntilShown (page));
    EXPECT_FALSE (temporaryFolder().getChildFile ("Blob-leftAB").exists());
    EXPECT_FALSE (temporaryFolder().getChildFile ("folder").exists());
    EXPECT_TRUE (outside.existsAsFile());
}

namespace
{
/** Stores ?mib= MiB in Cache Storage (4 MiB responses), then says done. */
const char* const cacheFiller = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Cache filler</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px"><h1>Cache filler</h1>
<script>
window.done=false;window.stored=0;
(async function(){
  var q=new URLSearchParams(location.search),want=+q.get('mib');
  try{var c=await caches.open('filler');
    for(var i=0;i*4<want;++i){await c.put('/cached/'+i,new Response(new Uint8Array(4*1048576).fill(i&255)));window.stored+=4;}
  }catch(e){window.error=String(e);}
  window.done=true;
})();
</script></body></html>)";

/** Stores about 2 MiB of its own: local storage, IndexedDB and a cookie;
    window.kept tells what is still there. */
const char* const modestPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Modest</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px"><h1>A modest page</h1>
<script>
window.ready=false;
function check(then){
  var r=indexedDB.open('modest',1);
  r.onupgradeneeded=function(){r.result.createObjectStore('s');};
  r.onsuccess=function(){var db=r.result,g=db.transaction('s').objectStore('s').get('k');
    g.onsuccess=function(){db.close();then(g.result!==undefined);};};
}
if(!localStorage.getItem('modest')){
  localStorage.setItem('modest','m'.repeat(500000));
  document.cookie='modest=1; max-age=99999';
  var r=indexedDB.open('modest',1);
  r.onupgradeneeded=function(){r.result.createObjectStore('s');};
  r.onsuccess=function(){var t=r.result.transaction('s','readwrite');
    t.objectStore('s').put(new Blob([new Uint8Array(1048576)]),'k');t.oncomplete=function(){r.result.close();window.ready=true;};};
}else window.ready=true;
window.kept=function(){window.keptNow=null;check(function(idb){
  window.keptNow=(localStorage.getItem('modest')||'').length+' '+idb+' '+(document.cookie.indexOf('modest=1')>=0);});return 1;};
</script></body></html>)";
} // namespace

TEST_F (StoredDataBoundTest, cacheStorageOfSeveralSitesIsCountedToEachAndAModestPageBesideThemKeepsItsData)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/bound/modest.html", webservice::ScriptedReply::text (200, modestPage, "text/html; charset=utf-8"));
    std::vector<std::unique_ptr<SiteServer>> sites;
    for (const char* host : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
    {
        sites.push_back (std::make_unique<SiteServer> (host, std::map<std::string, std::string> { { "/filler.html", cacheFiller } }));
        ASSERT_TRUE (sites.back()->isRunning()) << host;
    }
    openWindow();

    auto& modest = addPageAt (url ("/bound/modest.html"), true);
    ASSERT_TRUE (waitUntilShown (modest));
    ASSERT_TRUE (waitForScript (modest, "window.ready", "true", {}));
    const juce::String keptAll = "\"500000 true true\"";

    // Three sites of 36 MiB each: together past the quota of all sites,
    // each under its own.
    for (auto& site : sites)
    {
        auto& filler = addPageAt (site->origin() + "/filler.html?mib=36", true);
        ASSERT_TRUE (waitUntilShown (filler));
        ASSERT_TRUE (waitForScript (filler, "window.done", "true", {})) << evaluate (filler, "window.error", {}).value_or ("?");
    }
    ASSERT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("Product pages: removed what 127.0.0.") >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();

    // A writer went, named with what it stored; the modest page kept all.
    const auto log = HubLog::getInstance().getRecentText();
    EXPECT_EQ (countLogLines ("Product pages: removed what 127.0.0.1 "), 0) << log;
    EXPECT_TRUE (log.contains ("Product pages: removed what 127.0.0.2 stored (3")
                 || log.contains ("Product pages: removed what 127.0.0.3 stored (3")
                 || log.contains ("Product pages: removed what 127.0.0.4 stored (3")) << log;
    EXPECT_EQ (countLogLines ("Product pages: removed what"), 1) << log;
    modest.toFront (false);
    ASSERT_EQ (evaluate (modest, "window.kept()", {}), juce::String ("1"));
    EXPECT_TRUE (waitForScript (modest, "window.keptNow", keptAll, {})) << helperLog();
}

namespace
{
/** Stores ?mib= MiB of Blobs in IndexedDB (4 MiB each), then as much in
    Cache Storage: each kind under the quota of a site, together over it. */
const char* const bothKinds = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Both kinds</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px"><h1>Both kinds</h1>
<script>
window.done=false;
(async function(){
  var want=+new URLSearchParams(location.search).get('mib');
  try{
    var db=await new Promise(function(res,rej){var r=indexedDB.open('both',1);
      r.onupgradeneeded=function(){r.result.createObjectStore('b');};r.onsuccess=function(){res(r.result);};r.onerror=rej;});
    for(var i=0;i*4<want;++i)await new Promise(function(res){var t=db.transaction('b','readwrite');
      t.objectStore('b').put(new Blob([new Uint8Array(4*1048576).fill(i)]),'k'+i);t.oncomplete=res;t.onabort=res;});
    var c=await caches.open('both');
    for(var j=0;j*4<want;++j)await c.put('/both/'+j,new Response(new Uint8Array(4*1048576).fill(j)));
  }catch(e){window.error=String(e);}
  window.done=true;
})();
</script></body></html>)";
} // namespace

TEST_F (StoredDataBoundTest, aSitesQuotaHoldsForEveryKindItStoresTogether)
{
    RUN_ON_OWN_DISPLAY();
    SiteServer site ("127.0.0.5", { { "/both.html", bothKinds } });
    ASSERT_TRUE (site.isRunning());
    openWindow();
    auto& page = addPageAt (site.origin() + "/both.html?mib=32", true);
    ASSERT_TRUE (waitUntilShown (page));
    ASSERT_TRUE (waitForScript (page, "window.done", "true", {}));
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("Product pages: removed what 127.0.0.5 stored (") >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("MiB on disk, past the quota of 50 MiB)"))
        << HubLog::getInstance().getRecentText();
}

namespace
{
/** Fills its origin's local storage (about 5 MiB, the engine's limit),
    then goes on to the next origin's page (?next=, a list of origins). */
const char* const localFiller = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Filling</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px"><h1>Local storage</h1><script>
var chunk='x'.repeat(262144),n=0;
try{for(;;){localStorage.setItem('k'+n,chunk);++n;}}catch(e){}
var rest=(new URLSearchParams(location.search).get('next')||'').split(',').filter(function(o){return o;});
window.filledHere=n;
if(rest.length)setTimeout(function(){location.href=rest[0]+'/fill.html?next='+rest.slice(1).join(',');},0);
else document.title='Hopped';
</script></body></html>)";

/** Sets 4 KiB cookies with new names until ?count= were set. */
const char* const cookieFiller = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Cookies</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px"><h1>Cookies</h1>
<script>
window.set=0;window.done=false;
var value='v'.repeat(4000),want=+new URLSearchParams(location.search).get('count');
function step(){for(var i=0;i<50&&window.set<want;++i){document.cookie='c'+(window.set++)+'='+value+'; max-age=99999';}
  if(window.set<want)setTimeout(step,0);else window.done=true;}
step();
</script></body></html>)";
} // namespace

TEST_F (StoredDataBoundTest, localStorageOfOriginsThatHopPortsAndCookiesCountToTheirSite)
{
    RUN_ON_OWN_DISPLAY();
    // Origins differ by port; the site is their host. Sixteen of them fill
    // about 80 MiB of local storage, past the quota of their one site.
    std::vector<std::unique_ptr<SiteServer>> origins;
    juce::StringArray addresses;
    for (int i = 0; i < 16; ++i)
    {
        origins.push_back (std::make_unique<SiteServer> ("127.0.0.6", std::map<std::string, std::string> { { "/fill.html", localFiller },
                                                                                                         { "/cookies.html", cookieFiller } }));
        ASSERT_TRUE (origins.back()->isRunning());
        addresses.add (origins.back()->origin());
    }
    openWindow();

    StoredBytesWatch disk (dataFolder(), temporaryFolder());
    const auto first = addresses[0] + "/fill.html?next=" + addresses.joinIntoString (",", 1);
    auto& page = addPageAt (first, true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageLoaded(); }));
    ASSERT_TRUE (waitForScript (page, "document.title", "\"Hopped\"", {})) << helperLog();
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("Product pages: removed what 127.0.0.6 stored (") >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();
    std::cout << "[          ] sixteen origins of one site: the data folder held at most " << disk.mostBytes() / mib << " MiB"
              << std::endl;
    EXPECT_LE (disk.mostBytes(), allSitesQuota + statedMargin);

    // Cookies: 4,000 of 4 KiB (16 MiB) from one site, past the cookies' quota.
    auto& cookies = addPageAt (addresses[0] + "/cookies.html?count=4000", true);
    ASSERT_TRUE (waitUntilShown (cookies));
    ASSERT_TRUE (waitForScript (cookies, "window.done", "true", {}));
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("Product pages: removed what 127.0.0.6's cookies stored (") >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();
    const auto cookieFile = dataFolder().getChildFile ("cookies.sqlite");
    std::cout << "[          ] the cookie database holds " << cookieFile.getSize() / 1024 << " KiB" << std::endl;
    EXPECT_EQ (countLogLines ("Product pages: ended the web view's network process (memory)"), 0)
        << HubLog::getInstance().getRecentText() << helperLog();
}
