// row_list_scroll_bench: a page-like window of 1000 × 650 holding a RowList of
// 500 rows (a heading every 20) in a GlassViewport; paints the whole window
// at 100 scroll positions spread over the list and reports the median and
// worst paint time. Run it under a display (xvfb-run) with the Hub's look and
// feel, as the Hub paints.
//
//   row_list_scroll_bench [--rows N] [--positions N]
//
// Prints one line of "key=value" pairs: rows, positions, first_ms (the first
// paint, which renders the edge strips), median_ms and worst_ms (wall-clock
// time of the scrolled paints of the whole window), cpu_median_ms and
// cpu_worst_ms (the same paints in the thread's processor time, which a
// loaded machine disturbs less), and view_cpu_median_ms and view_cpu_worst_ms
// (the viewport alone, with its rows and edge fades but without the page
// background behind it).

#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubLookAndFeel.h"
#include "ui/kit/RowList.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <vector>

namespace
{
struct Page : juce::Component
{
    explicit Page (int rows)
    {
        for (int i = 0; i < rows; ++i)
        {
            if (i % 20 == 0)
                list.addHeading ("Section " + juce::String (i / 20 + 1));
            auto* row = list.addRow ("Quorvelle Instrument " + juce::String (i + 1));
            row->setDetail ("Installed 1.2." + juce::String (i % 7) + " - 2.4 GB in /opt/Quorvelle/Library");
            if (i % 3 != 0)
                row->setAction (i % 2 == 0 ? "Update" : "Uninstall", [] {});
            row->setMoreAction ([] (juce::Component&) {});
        }
        viewport.setViewedComponent (&list, false);
        viewport.setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
    }

    void resized() override
    {
        viewport.setBounds (getLocalBounds().withTrimmedTop (86));
        layoutViewportContent (viewport, list, 320, [this] (int) { return list.getTotalHeight(); }, 0, 56);
    }

    void paint (juce::Graphics& g) override { paintHubBackground (g, *this); }

    RowList list;
    GlassViewport viewport;
};

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

struct Timing { double wall, cpu; };

Timing paintOnce (juce::Component& component, juce::Image& canvas)
{
    const auto wall = juce::Time::getMillisecondCounterHiRes();
    const auto cpu = threadCpuMs();
    {
        juce::Graphics g (canvas);
        component.paintEntireComponent (g, true);
    }
    return { juce::Time::getMillisecondCounterHiRes() - wall, threadCpuMs() - cpu };
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

double worst (const std::vector<double>& v)
{
    return *std::max_element (v.begin(), v.end());
}

juce::String ms (double value)
{
    return juce::String (value, 2);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    HubLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    int rows = 500, positions = 100;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]);
        const int value = juce::String (argv[i + 1]).getIntValue();
        if (key == "--rows")
            rows = juce::jmax (1, value);
        else if (key == "--positions")
            positions = juce::jmax (1, value);
    }

    int result = 0;
    {
        Page page (rows);
        page.setSize (1000, 650);
        juce::Image canvas (juce::Image::ARGB, 1000, 650, true);

        const double first = paintOnce (page, canvas).wall;
        const int range = juce::jmax (0, page.list.getHeight() - page.viewport.getViewHeight());
        std::vector<double> wall, cpu, viewCpu;
        for (int i = 0; i < positions; ++i)
        {
            // Spread over the list, with small steps mixed in as a wheel gives.
            const int y = (int) ((juce::int64) range * i / juce::jmax (1, positions - 1)) + (i % 2) * 37;
            page.viewport.setViewPosition (0, juce::jmin (range, y));
            const auto t = paintOnce (page, canvas);
            wall.push_back (t.wall);
            cpu.push_back (t.cpu);
            viewCpu.push_back (paintOnce (page.viewport, canvas).cpu);
        }
        std::cout << "rows=" << rows << " positions=" << positions << " first_ms=" << ms (first)
                  << " median_ms=" << ms (median (wall)) << " worst_ms=" << ms (worst (wall))
                  << " cpu_median_ms=" << ms (median (cpu)) << " cpu_worst_ms=" << ms (worst (cpu))
                  << " view_cpu_median_ms=" << ms (median (viewCpu)) << " view_cpu_worst_ms=" << ms (worst (viewCpu))
                  << std::endl;
        result = page.viewport.getTopStrip().isValid() ? 0 : 1;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}
