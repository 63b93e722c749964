#include "pages/product/PageBackgrounds.h"

#include "platform/JsonReader.h"
#include "platform/Launcher.h"
#include "platform/Utf8Text.h"
#include "services/DataFolders.h"
#include "services/HttpClient.h"
#include "services/JsonFiles.h"

#include <string>

PageBackgrounds& PageBackgrounds::getInstance()
{
    // Deliberately never destroyed (see the class comment); the static's
    // initialisation is thread-safe, so concurrent first calls load once.
    static auto* instance = new PageBackgrounds (getFile());
    return *instance;
}

PageBackgrounds::PageBackgrounds (const juce::File& file)
    : shared (std::make_shared<Shared>())
{
    shared->file = file;
    load (*shared);
}

PageBackgrounds::~PageBackgrounds() = default;

juce::File PageBackgrounds::getFile()
{
    return getHubDataFolder().getChildFile ("page_backgrounds.json");
}

void PageBackgrounds::setWorkerLauncherForTesting (DetachedWorkers::Launcher launcher)
{
    shared->workers.setLauncherForTesting (std::move (launcher));
}

void PageBackgrounds::request (const juce::String& pageUrl)
{
    // The address comes from the catalogue: only a web page is fetched,
    // never a file or another scheme.
    if (pageUrl.isEmpty() || ! platform::Launcher::isOpenableUrl (pageUrl, false))
        return;

    bool startWorker = false;
    {
        const juce::ScopedLock hold (shared->lock);

        if (shared->colours.count (pageUrl) > 0 || ! shared->inFlight.insert (pageUrl).second)
            return;

        shared->queue.push_back (pageUrl);

        if (shared->runningWorkers < maxConcurrentFetches)
        {
            ++shared->runningWorkers;
            startWorker = true;
        }
    }

    if (! startWorker)
        return;

    auto state = shared;
    if (shared->workers.start ([state] { workerLoop (state); }))
        return;

    // No thread: what no running worker will take is no longer in flight, so
    // the next request tries again.
    const juce::ScopedLock hold (shared->lock);
    --shared->runningWorkers;

    if (shared->runningWorkers == 0)
    {
        for (auto& queued : shared->queue)
            shared->inFlight.erase (queued);
        shared->queue.clear();
    }
}

PageGlowColours PageBackgrounds::getColours (const juce::String& pageUrl) const
{
    const juce::ScopedLock hold (shared->lock);
    auto found = shared->colours.find (pageUrl);
    return found != shared->colours.end() ? found->second : PageGlowColours();
}

bool PageBackgrounds::isFetching (const juce::String& pageUrl) const
{
    const juce::ScopedLock hold (shared->lock);
    return shared->inFlight.count (pageUrl) > 0;
}

void PageBackgrounds::workerLoop (const std::shared_ptr<Shared>& shared)
{
    for (;;)
    {
        juce::String next;
        {
            const juce::ScopedLock hold (shared->lock);

            if (shared->queue.empty())
            {
                --shared->runningWorkers;
                return;
            }

            next = shared->queue.front();
            shared->queue.pop_front();
        }

        fetchJob (*shared, next);
    }
}

juce::String PageBackgrounds::readPageText (const juce::String& pageUrl)
{
    HttpRequest request;
    request.url = pageUrl;
    request.connectTimeoutMs = connectTimeoutMs;
    request.maxRedirects = maxRedirects;
    request.stallTimeoutMs = 15000;

    std::string bytes;

    // The status is not consulted: whatever page came back is searched. The
    // sink stops the transfer once enough of the page is in.
    HttpClient::download (request, [&bytes] (const void* data, size_t numBytes)
    {
        auto room = maxPageBytes - bytes.size();
        bytes.append (static_cast<const char*> (data), juce::jmin (room, numBytes));
        return bytes.size() < maxPageBytes;
    });

    if (auto text = platform::Utf8Text::decode (bytes.data(), bytes.size()))
        return *text;

    // A page cut off mid-character, or not UTF-8 at all: the properties and
    // colours searched for are plain ASCII, so other bytes (and NULs) are masked.
    for (auto& c : bytes)
        if ((unsigned char) c >= 0x80 || c == 0)
            c = '?';

    return juce::String (bytes.data(), bytes.size());
}

PageGlowColours PageBackgrounds::coloursFromPageText (const juce::String& text)
{
    PageGlowColours found;
    found.a = parseCssColour (extractCssValue (text, "--glow-a"));
    found.b = parseCssColour (extractCssValue (text, "--glow-b"));
    found.c = parseCssColour (extractCssValue (text, "--glow-c"));
    return found;
}

void PageBackgrounds::fetchJob (Shared& shared, const juce::String& pageUrl)
{
    auto found = coloursFromPageText (readPageText (pageUrl));

    const juce::ScopedLock hold (shared.lock);
    shared.inFlight.erase (pageUrl);

    if (found.hasVisibleGlow())
    {
        shared.colours[pageUrl] = found;
        save (shared);
    }
}

void PageBackgrounds::save (Shared& shared)
{
    auto* root = new juce::DynamicObject();
    juce::var rootValue (root);

    auto hex = [] (juce::uint32 colour) { return juce::String::toHexString ((juce::int64) colour); };

    for (const auto& [address, entry] : shared.colours)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("a", hex (entry.a));
        item->setProperty ("b", hex (entry.b));
        item->setProperty ("c", hex (entry.c));
        root->setProperty (juce::Identifier (address), juce::var (item));
    }

    // A failed write is not reported: the entries stay in memory and the
    // next stored entry writes everything again.
    shared.file.getParentDirectory().createDirectory();
    writeJsonFileAtomically (shared.file, rootValue, true);
}

void PageBackgrounds::load (Shared& shared)
{
    if (! shared.file.existsAsFile())
        return;

    // Read as bytes by the one JSON reader: a damaged file adds no colours.
    const auto read = platform::JsonReader::readFile (shared.file);
    if (! read.ok())
        return;
    const auto& parsed = read.value;

    auto* root = parsed.getDynamicObject();
    if (root == nullptr || parsed.isArray())
        return;

    for (const auto& property : root->getProperties())
    {
        const auto& value = property.value;
        if (value.getDynamicObject() == nullptr || value.isArray())
            continue;

        PageGlowColours entry;
        entry.a = (juce::uint32) value["a"].toString().getHexValue32();
        entry.b = (juce::uint32) value["b"].toString().getHexValue32();
        entry.c = (juce::uint32) value["c"].toString().getHexValue32();
        shared.colours[property.name.toString()] = entry;
    }
}
