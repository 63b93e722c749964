// What product pages store is counted on disk, with the real helper and a
// real page: Blobs kept in IndexedDB are files of their own beside the
// database, which the engine's own quota does not see.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <atomic>
#include <thread>

namespace
{
using producttest::ContainedProductPageTest;
using producttest::countLogLines;

juce::String helperLog()
{
    return getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
}

juce::int64 folderBytes (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

constexpr juce::int64 mib = 1024 * 1024;

/** Stores 4 MiB Blobs in IndexedDB until 400 MiB went in or 120 puts were
    tried; a refusal or a database taken away opens it again and goes on.
    window.done once it stopped; window.stored what the engine took. */
const char* const blobHoard = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Blob hoard</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page that stores Blobs</h1><p id="state">storing</p>
<script>
window.stored=0;window.tries=0;window.done=false;window.failures=0;
function say(t){document.getElementById('state').textContent=t;}
function openDb(then){
  var r=indexedDB.open('hoard',1);
  r.onupgradeneeded=function(){r.result.createObjectStore('blobs');};
  r.onsuccess=function(){then(r.result);};
  r.onerror=function(){++window.failures;setTimeout(function(){openDb(then);},50);};
  r.onblocked=function(){++window.failures;};
}
function run(db){
  db.onversionchange=function(){db.close();};
  db.onclose=function(){++window.failures;openDb(run);};
  function next(){
    if(window.stored>=400*1048576||window.tries>=120){window.done=true;say('done: '+(window.stored>>20)+' MiB');return;}
    var bytes=new Uint8Array(4*1048576);
    for(var i=0;i<bytes.length;i+=512)bytes[i]=(i*7+window.tries)&255;
    var key=window.tries++;
    var t;
    try{t=db.transaction('blobs','readwrite');}catch(e){++window.failures;setTimeout(function(){openDb(run);},50);return;}
    t.objectStore('blobs').put(new Blob([bytes]),key);
    t.oncomplete=function(){window.stored+=bytes.length;say((window.stored>>20)+' MiB');next();};
    t.onabort=function(){++window.failures;setTimeout(next,20);};
  }
  next();
}
openDb(run);
</script></body></html>)";

class StoredDataQuotaTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (StoredDataQuotaTest, blobsAPageKeepsInIndexedDbAreCountedOnDiskAndKeptWithinTheQuota)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/quota/blobs.html", webservice::ScriptedReply::text (200, blobHoard, "text/html; charset=utf-8"));
    openWindow();
    const auto folder = getHubDataFolder().getChildFile ("WebView");

    // The most the web data folder held, sampled on a thread of its own.
    std::atomic<bool> stop { false };
    std::atomic<juce::int64> most { 0 };
    std::thread sampler ([&]
    {
        while (! stop.load())
        {
            most.store (juce::jmax (most.load(), folderBytes (folder)));
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    });

    auto& page = addPageAt (url ("/quota/blobs.html"), true);
    ASSERT_TRUE (waitUntilShown (page));
    const bool done = waitForScript (page, "window.done", "true", {});
    stop = true;
    sampler.join();
    ASSERT_TRUE (done) << evaluate (page, "document.getElementById('state').textContent", {}).value_or ("?");

    const auto stored = evaluate (page, "window.stored", {}).value_or ("0").getLargeIntValue();
    std::cout << "[          ] the page had 400 MiB of Blobs to store; the engine took " << stored / mib
              << " MiB, the folder held at most " << most.load() / mib << " MiB, and "
              << folderBytes (folder) / mib << " MiB once the page stopped" << std::endl;
    EXPECT_GE (stored, 40 * mib) << "the page could store";
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return folderBytes (folder) <= 50 * mib; }))
        << folderBytes (folder) / mib << " MiB\n" << helperLog();
    // Said in the hub log, with the site and the quota it passed.
    EXPECT_GE (countLogLines ("Product pages: removed what 127.0.0.1 stored ("), 1) << HubLog::getInstance().getRecentText();
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("MiB on disk, past the quota of 50 MiB)"))
        << HubLog::getInstance().getRecentText();
    EXPECT_FALSE (page.isPageUnavailable());
}
