// library_page_bench: the library page with a generated catalogue of many
// owned products from the local web service (in-process), as the demo user.
// Run it under a display (xvfb-run) with the Hub's look and feel.
//
//   library_page_bench [--products N] [--positions N] [--runs N] [--screenshot FILE]
//
// Prints one line of "key=value" pairs:
//   fetch_to_rows_ms   loadLibrary until the rows exist (request, reply, rows)
//   reply_to_rows_ms   a parsed reply handed to the page until its rows exist
//                      (median of the runs; the record is read once per rebuild)
//   chip_median_ms, chip_worst_ms   a chip click: rows rebuilt for a category
//   all_chip_ms        back to "All" (every row rebuilt)
//   first_frame_ms     the first scrolled paint (renders the edge strips)
//   frame_median_ms, frame_worst_ms the other paints of the whole page at
//                      scroll positions spread over the list (wall clock)
//   frame_cpu_median_ms, frame_cpu_worst_ms  the same in the thread's
//                      processor time, which a loaded machine disturbs less
//   images_before, images_after     artwork requests the web service saw
//                      after the first paint and after scrolling through

#include "downloads/DownloadManager.h"
#include "downloads/InstalledRecord.h"
#include "pages/library/LibraryPage.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/AuthManager.h"
#include "services/JsonFiles.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubLookAndFeel.h"

#include "WebServiceFixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

namespace
{
struct Backdrop : juce::Component
{
    explicit Backdrop (juce::Component& page)
    {
        addAndMakeVisible (page);
    }
    void resized() override { getChildComponent (0)->setBounds (getLocalBounds().withTrimmedTop (86)); }
    void paint (juce::Graphics& g) override { paintHubBackground (g, *this); }
};

double now() { return juce::Time::getMillisecondCounterHiRes(); }

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const auto end = now() + timeoutMs;
    while (! condition())
    {
        if (now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

double median (std::vector<double> v) { std::sort (v.begin(), v.end()); return v[v.size() / 2]; }
double worst (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }
juce::String ms (double value) { return juce::String (value, 2); }

size_t imageRequests (const webservice::WebServiceFixture& server)
{
    size_t n = 0;
    for (const auto& r : server.requests())
        if (r.path.rfind ("/images/g", 0) == 0)
            ++n;
    return n;
}
} // namespace

int main (int argc, char** argv)
{
    int products = 500, positions = 100, runs = 5;
    juce::String screenshot;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]);
        const int value = juce::String (argv[i + 1]).getIntValue();
        if (key == "--products")       products = juce::jlimit (1, 9999, value);
        else if (key == "--positions") positions = juce::jmax (1, value);
        else if (key == "--runs")      runs = juce::jmax (1, value);
        else if (key == "--screenshot") screenshot = juce::String (argv[i + 1]);
    }

    // Every folder under a fresh root: the bench touches nothing of the user's.
    const auto root = juce::File::createTempFile ("library-bench");
    root.createDirectory();
    setenv (platform::KnownFolders::rootOverrideVariable, root.getFullPathName().toRawUTF8(), 1);

    webservice::WebServiceFixture server;
    if (! server.start())
        return 1;
    server.useDemoData();
    if (! server.generateProducts (products))
        return 1;
    setenv ("QUORVELLE_API_ORIGIN", server.origin().c_str(), 1);

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        HubLookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        AuthManager auth;
        bool signedIn = false, answered = false;
        auth.login ("demo@quorvelle.test", "demo-password", false, [&] (bool ok, const juce::String&) { signedIn = ok; answered = true; });
        pumpUntil ([&] { return answered; });

        {
            DownloadManager downloads (&auth);
            LibraryPage page (&auth, &downloads);
            Backdrop window (page);
            window.setSize (1000, 650);
            juce::Image canvas (juce::Image::ARGB, 1000, 650, true);
            const int expectedRows = products + 4;

            auto start = now();
            page.loadLibrary();
            const bool loaded = signedIn && pumpUntil ([&] { return page.getList().getNumRows() == expectedRows; });
            const double fetchToRows = now() - start;

            // The same reply, parsed once, handed over again and again.
            juce::var reply;
            juce::URL url (server.origin() + "/api/products/?all=1&platform=win");
            const auto text = url.readEntireTextStream();   // anonymous: nothing owned
            parseJsonReply (text, reply);
            // Mark every element owned, as the demo user's reply has them.
            if (auto* list = reply.getProperty ("products", {}).getArray())
                for (auto& element : *list)
                    if (auto* object = element.getDynamicObject())
                        object->setProperty ("isOwned", true);

            std::vector<double> replyToRows;
            for (int i = 0; i < runs; ++i)
            {
                start = now();
                page.handleCatalogueReply (reply, true);
                replyToRows.push_back (now() - start);
            }

            // Chips: each category, then "All".
            std::vector<double> chips;
            const juce::StringArray categories { "Instruments", "Effects", "Keys", "Percussion", "Notation", "Sound Design" };
            for (int i = 0; i < runs; ++i)
                for (const auto& category : categories)
                {
                    start = now();
                    page.getFilterBar().setSelectedCategory (category);
                    page.applyFilter();
                    chips.push_back (now() - start);
                }
            start = now();
            page.getFilterBar().setSelectedCategory ({});
            page.applyFilter();
            const double allChip = now() - start;

            // The first paint asks for the images of the rows in view only.
            {
                juce::Graphics g (canvas);
                window.paintEntireComponent (g, true);
            }
            pumpUntil ([] { return false; }, 300);
            const auto imagesBefore = imageRequests (server);

            std::vector<double> frames, frameCpu;
            auto& viewport = page.getViewport();
            const int range = juce::jmax (0, page.getList().getHeight() - viewport.getViewHeight());
            for (int i = 0; i < positions; ++i)
            {
                const int y = (int) ((juce::int64) range * i / juce::jmax (1, positions - 1)) + (i % 2) * 37;
                viewport.setViewPosition (0, juce::jmin (range, y));
                start = now();
                const auto cpuStart = threadCpuMs();
                {
                    juce::Graphics g (canvas);
                    window.paintEntireComponent (g, true);
                }
                frames.push_back (now() - start);
                frameCpu.push_back (threadCpuMs() - cpuStart);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            }
            pumpUntil ([] { return false; }, 500);
            const auto imagesAfter = imageRequests (server);

            // The middle of the list, its images in place, for a look by eye.
            if (screenshot.isNotEmpty())
            {
                viewport.setViewPosition (0, range / 2);
                {
                    juce::Graphics g (canvas);
                    window.paintEntireComponent (g, true);
                }
                pumpUntil ([] { return false; }, 800);
                canvas.clear (canvas.getBounds());
                {
                    juce::Graphics g (canvas);
                    window.paintEntireComponent (g, true);
                }
                juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (screenshot));
                out.deleteFile();
                juce::FileOutputStream stream (out);
                juce::PNGImageFormat().writeImageToStream (canvas, stream);
            }

            // The first scrolled frame renders the viewport's edge strips once.
            const double firstFrame = frames.front();
            frames.erase (frames.begin());
            frameCpu.erase (frameCpu.begin());

            std::cout << "products=" << products << " rows=" << page.getList().getNumRows()
                      << " fetch_to_rows_ms=" << ms (fetchToRows)
                      << " reply_to_rows_ms=" << ms (median (replyToRows))
                      << " chip_median_ms=" << ms (median (chips)) << " chip_worst_ms=" << ms (worst (chips))
                      << " all_chip_ms=" << ms (allChip)
                      << " first_frame_ms=" << ms (firstFrame)
                      << " frame_median_ms=" << ms (median (frames)) << " frame_worst_ms=" << ms (worst (frames))
                      << " frame_cpu_median_ms=" << ms (median (frameCpu)) << " frame_cpu_worst_ms=" << ms (worst (frameCpu))
                      << " images_before=" << imagesBefore << " images_after=" << imagesAfter << std::endl;
            result = loaded ? 0 : 1;
        }

        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    server.stop();
    platform::FileOps::deleteTree (root);
    return result;
}
