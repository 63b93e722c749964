#pragma once

#include "pages/product/CssColour.h"
#include "pages/product/PageGlowColours.h"
#include "services/DetachedWorkers.h"

#include <deque>
#include <map>
#include <memory>
#include <set>

/** The glow colours of product pages by page address, so that a product page
    can paint a placeholder in its own colours while the real page loads.
    Colours are read from each page's own HTML (the "--glow-a", "--glow-b"
    and "--glow-c" properties) ahead of its opening and kept in
    "page_backgrounds.json" in the Hub data folder for later runs.

    request and getColours run on the message thread (both are safe on any
    thread). Fetches run on at most maxConcurrentFetches worker threads at a
    time, taking addresses from a queue: a catalogue of hundreds of products
    never starts hundreds of threads. Workers hold the shared state, never
    the cache object itself. */
class PageBackgrounds
{
public:
    /** The process-wide cache over getFile(), loaded on first use. Never
        destroyed, since fetch workers may outlive every other object. */
    static PageBackgrounds& getInstance();

    /** A cache over the given file, loaded here. Tests make their own. */
    explicit PageBackgrounds (const juce::File& file);
    ~PageBackgrounds();

    /** Starts fetching the page's colours unless the address is empty, not an
        absolute http/https address, already known or already being fetched.
        Returns at once. */
    void request (const juce::String& pageUrl);

    /** The page's colours, or the base colour with transparent glows. */
    PageGlowColours getColours (const juce::String& pageUrl) const;

    /** True while the page's fetch is queued or running. */
    bool isFetching (const juce::String& pageUrl) const;

    /** "page_backgrounds.json" in the Hub data folder. */
    static juce::File getFile();

    /** Replaces how fetch threads are started (empty: real threads). */
    void setWorkerLauncherForTesting (DetachedWorkers::Launcher launcher);

    static constexpr int connectTimeoutMs = 8000;
    static constexpr int maxRedirects = 5;
    static constexpr int maxConcurrentFetches = 4;
    /** The glow properties sit in the page's head; a page body is read no
        further than this. */
    static constexpr size_t maxPageBytes = 2 * 1024 * 1024;

    /** The colours declared in a page's text (the base colour and whatever
        glows it declares). */
    static PageGlowColours coloursFromPageText (const juce::String& text);

private:
    struct Shared
    {
        juce::File file;
        juce::CriticalSection lock;
        std::map<juce::String, PageGlowColours> colours;
        std::set<juce::String> inFlight;     // queued or being fetched
        std::deque<juce::String> queue;
        int runningWorkers = 0;
        DetachedWorkers workers;
    };

    static void workerLoop (const std::shared_ptr<Shared>& shared);
    static void fetchJob (Shared& shared, const juce::String& pageUrl);
    static juce::String readPageText (const juce::String& pageUrl);
    static void save (Shared& shared);
    static void load (Shared& shared);

    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (PageBackgrounds)
};
