// store_scroll_bench: the store page with a generated catalogue, scrolled
// from top to bottom and back in a real window, frame by frame.
//
//   store_scroll_bench [--products N] [--step PX] [--passes P]
//
// The catalogue, artwork and product pages come from the local web service
// (scripted replies made here: N products, each with its own 256 x 256
// image and its own page declaring glow colours). Each frame moves the view
// by PX pixels; the page is then painted whole into a frame image (the
// work the window does for one frame of scrolling, timed) and shown in the
// window. Pass 1 runs while artwork still arrives;
// later passes scroll with everything at hand.
//
// Prints "key=value" lines: paint times per frame (mean, median, p95, max,
// in ms of wall clock; and of the painting thread's CPU time), the process's peak thread count, and the requests the web service
// saw (catalogue, images, pages).

#include "pages/store/StorePage.h"
#include "platform/FileOps.h"
#include "services/AuthManager.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubLookAndFeel.h"
#include "WebServiceFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <time.h>

#include <X11/Xlib.h>

namespace
{

int ignoreXError (Display*, XErrorEvent*) { return 0; }

int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

std::string pngOf (juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 256, 256, true);
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (colour, 0, 0, colour.darker (0.8f), 256, 256, false));
        g.fillAll();
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

/** The window's background, as MainComponent paints it behind the pages. */
class Backdrop : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { paintHubBackground (g, *this); }
};

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    auto index = (size_t) std::min ((double) values.size() - 1, p * (double) (values.size() - 1) + 0.5);
    return values[index];
}

/** CPU time of the calling thread in ms: unlike the wall clock, not
    stretched when other threads (downloads, decoding, the web service) or
    other programs take the cores. */
double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

} // namespace

int main (int argc, char** argv)
{
    int products = 500, step = 40, passes = 2;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const int value = std::atoi (argv[i + 1]);
        if (key == "--products") products = std::max (1, value);
        else if (key == "--step") step = std::max (1, value);
        else if (key == "--passes") passes = std::max (1, value);
    }

    XSetErrorHandler (ignoreXError);
    auto root = juce::File::createTempFile ("store-bench");
    root.createDirectory();
    setenv ("QUORVELLE_FOLDERS_ROOT", root.getFullPathName().toRawUTF8(), 1);

    webservice::WebServiceFixture server;
    if (! server.start())
    {
        std::cerr << "the local web service did not start\n";
        return 1;
    }
    setenv ("QUORVELLE_API_ORIGIN", server.origin().c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        HubLookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        std::string catalogue = "{\"products\":[";
        for (int i = 0; i < products; ++i)
        {
            const auto n = std::to_string (i);
            const auto colour = juce::Colour::fromHSV ((float) (i % 37) / 37.0f, 0.6f, 0.8f, 1.0f);
            server.script ("GET", "/art/" + n + ".png", webservice::ScriptedReply::text (200, pngOf (colour), "image/png"));
            server.script ("GET", "/products/p" + n + "/", webservice::ScriptedReply::text (
                200, "<html><head><style>:root{--glow-a: rgba(139,92,246,.55); --glow-b: #" + colour.toDisplayString (false).toLowerCase().toStdString()
                     + ";}</style></head><body>Product " + n + "</body></html>", "text/html"));
            catalogue += std::string (i > 0 ? "," : "") + "{\"id\":\"g" + n + "\",\"name\":\"Generated product " + n
                       + "\",\"category\":\"Instruments\",\"version\":\"1." + n + "\",\"priceCents\":" + std::to_string (100 * (i % 50))
                       + ",\"isOwned\":" + (i % 4 == 0 ? "true" : "false") + ",\"platforms\":" + (i % 7 == 0 ? "[\"mac\"]" : "[\"win\"]")
                       + ",\"imageUrl\":\"" + server.origin() + "/art/" + n + ".png\",\"webUrl\":\"" + server.origin()
                       + "/products/p" + n + "/\"}";
        }
        catalogue += "]}";
        server.script ("GET", "/api/products/", webservice::ScriptedReply::json (200, catalogue));

        AuthManager auth;
        Backdrop window;
        StorePage page (&auth);
        window.setSize (1000, 650);
        page.setBounds (0, 86, 1000, 564);
        window.addAndMakeVisible (page);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        pump (100);

        const int threadsBefore = threadCount();
        int peakThreads = threadsBefore;

        page.loadProducts();
        const auto start = juce::Time::getMillisecondCounter();
        while (page.getGrid().getNumCards() < products && juce::Time::getMillisecondCounter() - start < 20000)
            pump (5);

        if (page.getGrid().getNumCards() != products)
        {
            std::cerr << "the catalogue did not arrive\n";
            result = 1;
        }
        else
        {
            auto* peer = window.getPeer();
            auto& view = page.getScrollView();
            const int bottom = page.getGrid().getHeight() - view.getViewHeight();

            for (int pass = 1; pass <= passes; ++pass)
            {
                std::vector<double> frames, cpuFrames;
                juce::Image frameImage (juce::Image::RGB, page.getWidth(), page.getHeight(), false);
                auto frame = [&] (int y)
                {
                    view.setViewPosition (0, y);

                    // What the window does for a frame of scrolling: the
                    // page (opaque, so nothing beneath it) painted whole.
                    const auto t0 = juce::Time::getMillisecondCounterHiRes();
                    const auto c0 = threadCpuMs();
                    {
                        juce::Graphics g (frameImage);
                        page.paintEntireComponent (g, true);
                    }
                    cpuFrames.push_back (threadCpuMs() - c0);
                    frames.push_back (juce::Time::getMillisecondCounterHiRes() - t0);

                    page.repaint();
                    peer->performAnyPendingRepaintsNow();
                    // Between frames the message loop runs: image and fade
                    // messages arrive as they would while a person scrolls.
                    pump (1);
                    peakThreads = std::max (peakThreads, threadCount());
                };

                for (int y = 0; y <= bottom; y += step)
                    frame (y);
                for (int y = bottom; y >= 0; y -= step)
                    frame (y);

                double sum = 0;
                for (auto f : frames)
                    sum += f;

                std::printf ("pass=%d frames=%d paint_ms_mean=%.2f paint_ms_median=%.2f paint_ms_p95=%.2f paint_ms_max=%.2f\n",
                             pass, (int) frames.size(), sum / (double) frames.size(), percentile (frames, 0.5),
                             percentile (frames, 0.95), *std::max_element (frames.begin(), frames.end()));
                std::printf ("pass=%d paint_cpu_ms_median=%.2f paint_cpu_ms_p95=%.2f paint_cpu_ms_max=%.2f\n",
                             pass, percentile (cpuFrames, 0.5), percentile (cpuFrames, 0.95),
                             *std::max_element (cpuFrames.begin(), cpuFrames.end()));

                // Let what is still on its way arrive before the next pass.
                for (int i = 0; i < 200; ++i)
                {
                    pump (10);
                    peakThreads = std::max (peakThreads, threadCount());
                }
            }

            size_t images = 0, pages = 0, catalogueRequests = 0;
            for (auto& r : server.requests())
            {
                if (r.path.rfind ("/art/", 0) == 0) ++images;
                else if (r.path.rfind ("/products/", 0) == 0) ++pages;
                else if (r.path == "/api/products/") ++catalogueRequests;
            }

            std::printf ("products=%d threads_before=%d threads_peak=%d\n", products, threadsBefore, peakThreads);
            std::printf ("requests_catalogue=%zu requests_images=%zu requests_pages=%zu\n", catalogueRequests, images, pages);
        }

        window.removeFromDesktop();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    server.stop();
    platform::FileOps::deleteTree (root);
    return result;
}
