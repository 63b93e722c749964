/*
 * Tests the image cache against a local scripted web server. It checks that an address is fetched
 * once for all listeners waiting on it, that each listener is told in the order it asked, and that
 * the image is kept in memory and in a file named by a hash of the address. It also checks that
 * bad replies are neither stored nor reported. CacheTest gives each test a fresh folder root, a
 * started server and a cache over an "ImageCache" folder in that root. Replies marked hold stay
 * unanswered until released, so a test can act while a download is in flight; results arrive
 * through the message loop, so tests pump it before checking.
 */
#include <gtest/gtest.h>

#include "services/DataFolders.h"
#include "services/HubImageCache.h"
#include "services/ImageDecoder.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <memory>
#include <string>
#include <vector>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;

namespace
{

// A 2 x 2 RGB PNG (left column red, right column blue), written out byte by
// byte so that the decoder under test is not checked against its own writer.
const unsigned char tinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0x00, 0x04,
    0xff, 0x19, 0x20, 0x14, 0x00, 0x1b, 0xf2, 0x03, 0xfd, 0xd6, 0x96, 0xf2, 0x2b, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
};

// The length is passed explicitly, so the zero bytes in the table are copied too rather than
// ending the string.
std::string pngBytes()
{
    return std::string (reinterpret_cast<const char*> (tinyPng), sizeof (tinyPng));
}

/** The PNG with its compressed pixel data scrambled (the chunk's check sum
    no longer matches). */
std::string brokenPngBytes()
{
    // Indices 41 to 56 are flipped, sixteen bytes, with a non-zero mask so every one of them
    // changes; the length stays the same, which keeps this case apart from the cut-off PNG case.
    auto bytes = pngBytes();
    for (size_t i = 41; i < 57; ++i)
        bytes[i] = (char) (bytes[i] ^ 0x5a);
    return bytes;
}

// Status 200 with the tiny PNG as an image/png body; tests change hold, status or truncateAfter on
// the copy it returns.
ScriptedReply pngReply()
{
    return ScriptedReply::text (200, pngBytes(), "image/png");
}

// ASSERT_TRUE only leaves this helper, so the calling test keeps running after an invalid image;
// the pixel checks at (0,0) and (1,1) tell the decoded image from any other image of the same
// size.
void expectTheTinyImage (const juce::Image& image)
{
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 2);
    EXPECT_EQ (image.getHeight(), 2);
    EXPECT_EQ (image.getPixelAt (0, 0).getRed(), 255);
    EXPECT_EQ (image.getPixelAt (1, 1).getBlue(), 255);
}

// Appends its id to a log shared by several listeners, so a test can check the order in which they
// were told, and keeps the last url and image it was given.
struct RecordingListener : HubImageCache::Listener
{
    RecordingListener (std::vector<std::string>& log, std::string name) : calls (log), id (std::move (name)) {}

    void imageLoaded (const juce::String& url, const juce::Image& image) override
    {
        calls.push_back (id);
        lastUrl = url;
        lastImage = image;
    }

    // A reference: the vector must outlive the listener, which holds here because the fixture or
    // the test owns it.
    std::vector<std::string>& calls;
    std::string id;
    juce::String lastUrl;
    juce::Image lastImage;
};

// Members are destroyed in reverse order, so the cache goes before the server and before the
// folder root it writes into.
struct CacheTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    WebServiceFixture server;
    std::unique_ptr<HubImageCache> cache;
    std::vector<std::string> calls;

    void SetUp() override
    {
        // If the server does not start, the fatal failure skips the test body and no cache is
        // made.
        ASSERT_TRUE (server.start());
        cache = std::make_unique<HubImageCache> (root.getRoot().getChildFile ("ImageCache"));
    }

    void TearDown() override
    {
        // Releasing every held reply lets requests still waiting finish before the fixture's
        // members are destroyed.
        server.release();
    }

    // Absolute address on the scripted server for a path such as "/art/a.png".
    juce::String url (const std::string& path) const { return juce::String (server.origin() + path); }

    void waitUntilSettled (const juce::String& address)
    {
        // EXPECT rather than ASSERT, so a download that never settles is reported while the
        // caller's later checks still run.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! cache->isDownloadPending (address); }));
    }
};

} // namespace

// The expected names are fixed strings, so any change to the hash or to how the address's
// characters are fed to it renames every file already cached; the second address covers non-ASCII
// text, and even the empty address gets a name.
TEST (HubImageCacheNames, FileNameIsTheDjb2HashOfTheAddress)
{
    EXPECT_EQ (HubImageCache::hashFileName ("abc"), "b885c8b.png");
    EXPECT_EQ (HubImageCache::hashFileName (juce::String (juce::CharPointer_UTF8 ("https://cdn.example.com/\xc3\x84rger/\xc3\xbc.png"))),
               "b88b74f3.png");
    EXPECT_EQ (HubImageCache::hashFileName (""), "1505.png");
}

TEST (HubImageCacheNames, SizeText)
{
    struct Case { juce::int64 bytes; const char* text; };
    // Below 1024 bytes the count is exact; from 1024 it is KB with one decimal (1536 / 1024 =
    // 1.5); 1048575 is still under 1048576 and so shows as 1024.0 KB; 5 * 1048576 + 524288 gives
    // 5.5 MB.
    const Case cases[] = {
        { 0, "0 B" }, { 1023, "1023 B" }, { 1024, "1.0 KB" }, { 1536, "1.5 KB" },
        { 1048575, "1024.0 KB" }, { 1048576, "1.0 MB" }, { 5 * 1048576 + 524288, "5.5 MB" },
    };

    // Streaming the byte count names the failing case.
    for (auto& c : cases)
        EXPECT_EQ (HubImageCache::formatSize (c.bytes), c.text) << c.bytes;
}

TEST (HubImageCacheNames, TheSharedCacheLivesInTheHubDataFolder)
{
    hubtest::ScopedFolderRoot root;
    EXPECT_EQ (HubImageCache::getDefaultCacheFolder(), getHubDataFolder().getChildFile ("ImageCache"));
    // Two calls return the same object, so the cache is one shared instance.
    EXPECT_EQ (&HubImageCache::getInstance(), &HubImageCache::getInstance());
}

TEST_F (CacheTest, TwoListenersOfOneAddressShareOneDownloadAndAreToldInOrder)
{
    auto reply = pngReply();
    // The held reply keeps the first download pending, so the second getImage arrives while it is
    // still running.
    reply.hold = true;
    server.script ("GET", "/art/a.png", reply);
    auto address = url ("/art/a.png");

    RecordingListener first (calls, "first"), second (calls, "second");
    // Nothing is cached yet, so both calls return an invalid image and only register their
    // listener.
    EXPECT_FALSE (cache->getImage (address, &first).isValid());
    EXPECT_FALSE (cache->getImage (address, &second).isValid());
    // Waiting until the request reaches the server makes sure the release below finds it held.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/art/a.png").size() >= 1; }));

    server.release ("/art/a.png");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return calls.size() >= 2; }));
    // Flushes any further posted notifications, so a third call, if one were made, would show in
    // calls.
    ASSERT_TRUE (hubtest::pumpPostedMessages());

    EXPECT_EQ (calls, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ (first.lastUrl, address);
    expectTheTinyImage (first.lastImage);
    expectTheTinyImage (second.lastImage);
    // Two listeners but one request: downloads are shared per address.
    EXPECT_EQ (server.requestsTo ("/art/a.png").size(), 1u);
    // Image requests are sent without an authorization header.
    EXPECT_EQ (server.requestsTo ("/art/a.png")[0].header ("authorization"), "");

    // Now at hand: given at once, nobody told again, nothing fetched.
    expectTheTinyImage (cache->getImage (address, &first));
    // The in-memory hit must not post any notification, which this flush would surface.
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (calls.size(), 2u);
    EXPECT_EQ (server.requestsTo ("/art/a.png").size(), 1u);

    // The file the cache wrote decodes to the same image on its own, without the memory copy.
    auto onDisk = ImageDecoder::decodeFile (cache->getCacheFile (address));
    expectTheTinyImage (onDisk);
}

TEST_F (CacheTest, AListenerDeletedBeforeTheAnswerIsNotTold)
{
    auto reply = pngReply();
    reply.hold = true;
    server.script ("GET", "/art/b.png", reply);
    auto address = url ("/art/b.png");

    // Owned through a pointer so it can be destroyed while its download is in flight.
    auto gone = std::make_unique<RecordingListener> (calls, "gone");
    RecordingListener staying (calls, "staying");
    cache->getImage (address, gone.get());
    cache->getImage (address, &staying);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/art/b.png").size() >= 1; }));
    // Deleted after the request reached the server but before the answer; the cache must not call
    // it afterwards.
    gone.reset();

    server.release ("/art/b.png");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));
    // Waiting for the first call and then for the download to settle gives a late call to the
    // deleted listener every chance to show.
    waitUntilSettled (address);

    EXPECT_EQ (calls, (std::vector<std::string> { "staying" }));
}

TEST_F (CacheTest, ACacheGoneBeforeTheAnswerIsLeftAlone)
{
    auto reply = pngReply();
    reply.hold = true;
    server.script ("GET", "/art/c.png", reply);

    RecordingListener listener (calls, "listener");
    cache->getImage (url ("/art/c.png"), &listener);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/art/c.png").size() >= 1; }));
    // Taken before the reset, because the cache cannot be asked for its folder once it is gone.
    auto folder = cache->getCacheFolder();
    cache.reset();

    server.release ("/art/c.png");
    // No condition marks the end here, so half a second of pumping gives a stray callback or file
    // write time to happen.
    hubtest::pumpFor (500);
    EXPECT_TRUE (calls.empty());
    // No file at all: once the cache is gone, the answer is neither written nor reported.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (CacheTest, BadRepliesAreNotStoredNorToldAndTheNextRequestRetries)
{
    struct Case { const char* name; ScriptedReply reply; };

    // Copies of the good reply with one thing changed: cut off after 40 bytes, or a valid PNG body
    // served with status 404.
    auto truncated = pngReply();
    truncated.truncateAfter = 40;
    auto notFound = pngReply();
    notFound.status = 404;

    const Case cases[] = {
        { "HTML page", ScriptedReply::text (200, "<html><body>Oops</body></html>", "text/html") },
        { "HTML error page", ScriptedReply::text (500, "<html><body>Internal Server Error</body></html>", "text/html") },
        { "broken PNG", ScriptedReply::text (200, brokenPngBytes(), "image/png") },
        { "cut-off PNG", truncated },
        { "image on an error status", notFound },
        { "empty reply", ScriptedReply::text (200, "", "image/png") },
    };

    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        calls.clear();
        // A new path per case keeps the request counts and cache files of one case apart from the
        // next.
        auto path = "/art/bad" + std::to_string (++n) + ".png";
        auto address = url (path);
        // The first request gets the bad reply and the second the good one, so the retry below has
        // something to succeed on.
        server.scriptSequence ("GET", path, { c.reply, pngReply() });

        RecordingListener listener (calls, "listener");
        EXPECT_FALSE (cache->getImage (address, &listener).isValid());
        waitUntilSettled (address);
        ASSERT_TRUE (hubtest::pumpPostedMessages());

        // A bad reply leaves no listener call, no cache file, and exactly one request.
        EXPECT_TRUE (calls.empty());
        EXPECT_FALSE (cache->getCacheFile (address).exists());
        EXPECT_EQ (server.requestsTo (path).size(), 1u);

        // The failure is not remembered: asking again starts a second request, which brings the
        // good image to the listener and to disk.
        EXPECT_FALSE (cache->getImage (address, &listener).isValid());
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));
        EXPECT_EQ (server.requestsTo (path).size(), 2u);
        expectTheTinyImage (listener.lastImage);
        expectTheTinyImage (ImageDecoder::decodeFile (cache->getCacheFile (address)));
    }
}

TEST_F (CacheTest, NoConnectionTellsNobodyAndRetries)
{
    // A port nothing listens on makes the connection fail instead of waiting for a reply.
    auto address = "http://127.0.0.1:" + juce::String (WebServiceFixture::closedPort()) + "/a.png";
    RecordingListener listener (calls, "listener");

    cache->getImage (address, &listener);
    waitUntilSettled (address);
    EXPECT_TRUE (calls.empty());

    cache->getImage (address, &listener);
    // Right after the failed attempt, a new request is pending again, so a connection failure does
    // not block later tries.
    EXPECT_TRUE (cache->isDownloadPending (address));
    waitUntilSettled (address);
}

TEST_F (CacheTest, TheDiskCacheServesAFreshMemoryAtOnce)
{
    server.script ("GET", "/art/d.png", pngReply());
    auto address = url ("/art/d.png");
    RecordingListener listener (calls, "listener");

    cache->getImage (address, &listener);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));

    // With memory emptied the image must come from the file; a null listener is accepted when the
    // caller reads the result directly.
    cache->dropMemoryCache();
    expectTheTinyImage (cache->getImage (address, nullptr));

    // A second cache over the same folder has never seen the address, yet returns it from disk at
    // once.
    HubImageCache freshCache (cache->getCacheFolder());
    expectTheTinyImage (freshCache.getImage (address, nullptr));

    // Neither disk read started a second download.
    EXPECT_EQ (server.requestsTo ("/art/d.png").size(), 1u);
}

TEST_F (CacheTest, ACorruptCacheFileIsFetchedAgainAndReplaced)
{
    server.script ("GET", "/art/e.png", pngReply());
    auto address = url ("/art/e.png");
    auto file = cache->getCacheFile (address);
    // A file that is no image already sits at the address's cache path before any request.
    ASSERT_TRUE (file.replaceWithText ("this is no image, and longer than the tiny PNG is ............................................"));

    RecordingListener listener (calls, "listener");
    // The corrupt file is not served, so the call returns nothing and a download starts.
    EXPECT_FALSE (cache->getImage (address, &listener).isValid());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));

    EXPECT_EQ (server.requestsTo ("/art/e.png").size(), 1u);
    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored));
    // The stream reads stored in place (false means no copy is made), and canUnderstand checks
    // that the replaced file now starts as a PNG.
    EXPECT_TRUE (juce::PNGImageFormat().canUnderstand (*std::make_unique<juce::MemoryInputStream> (stored, false)));
    expectTheTinyImage (ImageDecoder::decodeFile (file));
}

TEST_F (CacheTest, EmptyAddressStartsNothing)
{
    RecordingListener listener (calls, "listener");
    // {} is an empty juce::String: it starts no request, leaves nothing pending and calls nobody.
    EXPECT_FALSE (cache->getImage ({}, &listener).isValid());
    EXPECT_FALSE (cache->isDownloadPending ({}));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_TRUE (calls.empty());
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (CacheTest, SizeTextAndClearing)
{
    auto folder = cache->getCacheFolder();
    EXPECT_EQ (cache->getCacheSizeText(), "0 B");

    ASSERT_TRUE (folder.getChildFile ("one.bin").replaceWithData (std::string (1000, 'a').data(), 1000));
    ASSERT_TRUE (folder.getChildFile ("two.png").replaceWithData (std::string (536, 'b').data(), 536));
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("sub").getChildFile ("ignored.bin").replaceWithData (std::string (5000, 'c').data(), 5000));
    // 1000 + 536 = 1536 bytes in top-level files gives 1.5 KB; the 5000 bytes inside sub are not
    // counted, so only the folder's own files are summed.
    EXPECT_EQ (cache->getCacheSizeText(), "1.5 KB");

    server.script ("GET", "/art/f.png", pngReply());
    auto address = url ("/art/f.png");
    RecordingListener listener (calls, "listener");
    cache->getImage (address, &listener);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));

    // Clearing removes files and subfolders but keeps the folder itself.
    cache->clearCache();
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (cache->getCacheSizeText(), "0 B");

    // Forgotten in memory too: the next request downloads again.
    calls.clear();
    EXPECT_FALSE (cache->getImage (address, &listener).isValid());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));
    EXPECT_EQ (server.requestsTo ("/art/f.png").size(), 2u);

    // A folder that no longer exists also reports 0 B.
    folder.deleteRecursively();
    EXPECT_EQ (cache->getCacheSizeText(), "0 B");
}

TEST_F (CacheTest, ClearingWhileADownloadIsInFlightStoresTheArrivingImage)
{
    auto reply = pngReply();
    reply.hold = true;
    server.script ("GET", "/art/g.png", reply);
    auto address = url ("/art/g.png");
    RecordingListener listener (calls, "listener");

    cache->getImage (address, &listener);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo ("/art/g.png").size() >= 1; }));
    // Cleared while the reply is held; the empty folder shows that nothing was written yet.
    cache->clearCache();
    EXPECT_EQ (cache->getCacheFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    server.release ("/art/g.png");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));
    // The arriving image is still written after the clear, so clearing neither cancels nor
    // discards a download in flight.
    expectTheTinyImage (ImageDecoder::decodeFile (cache->getCacheFile (address)));
}

TEST_F (CacheTest, AnImageThatCannotBeWrittenIsStillDelivered)
{
    server.script ("GET", "/art/h.png", pngReply());
    auto address = url ("/art/h.png");
    ASSERT_TRUE (cache->getCacheFile (address).createDirectory());   // nothing can be written there

    RecordingListener listener (calls, "listener");
    cache->getImage (address, &listener);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));

    expectTheTinyImage (listener.lastImage);
    // Kept in memory despite the failed write: the later call returns it without a new request.
    expectTheTinyImage (cache->getImage (address, nullptr));
    // The directory in the way is left as it was.
    EXPECT_TRUE (cache->getCacheFile (address).isDirectory());
    EXPECT_EQ (server.requestsTo ("/art/h.png").size(), 1u);
}

TEST_F (CacheTest, LoadsTheDemoCatalogueArtwork)
{
    // Serves the demo catalogue's files, whose artwork at /images/001.png is 256 x 256.
    server.useDemoData();
    auto address = url ("/images/001.png");
    RecordingListener listener (calls, "listener");

    EXPECT_FALSE (cache->getImage (address, &listener).isValid());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! calls.empty(); }));

    ASSERT_TRUE (listener.lastImage.isValid());
    EXPECT_EQ (listener.lastImage.getWidth(), 256);
    EXPECT_EQ (listener.lastImage.getHeight(), 256);
    EXPECT_EQ (ImageDecoder::decodeFile (cache->getCacheFile (address)).getWidth(), 256);
}

TEST_F (CacheTest, AtMostFourDownloadsRunAtATime)
{
    auto held = pngReply();
    held.hold = true;
    // unique_ptr keeps each listener's address fixed while the vector grows.
    std::vector<std::unique_ptr<RecordingListener>> listeners;

    // Seven held downloads, more than the four that may run at once.
    for (int i = 0; i < 7; ++i)
    {
        auto path = "/art/many" + std::to_string (i) + ".png";
        server.script ("GET", path, held);
        listeners.push_back (std::make_unique<RecordingListener> (calls, path));
        cache->getImage (url (path), listeners.back().get());
    }

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requests().size() >= 4; }));
    // After four have arrived, another 300 ms of pumping shows that no fifth starts while those
    // four are held.
    hubtest::pumpFor (300);
    EXPECT_EQ (server.requests().size(), 4u);

    // Releasing every reply frees the running slots, so the three waiting downloads start; all
    // seven listeners are told, with seven requests in total.
    server.release();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return calls.size() == 7; }));
    EXPECT_EQ (server.requests().size(), 7u);
}
