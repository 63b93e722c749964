// markup_bench: parse and lay out message bodies of growing size the way the
// markup label does (parseHtml, then the text layout at 420 px), and report
// the time per size and the ratio of time to size, which stays flat when the
// work is linear in the markup's length.
//
//   markup_bench [MAX_KIB]      (default 1024)
//
// Prints one line per size (medians of 5 runs): kib, attributes, links,
// lines, median_parse_ms, median_layout_ms, ms_per_kib; then the framework's own layout on the smaller bodies, for
// comparison.

#include "ui/kit/HtmlParser.h"
#include "ui/kit/HubLookAndFeel.h"
#include "ui/kit/LinearTextLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace
{
/** A realistic body: paragraphs with bold and italic words, links, lists
    and references, repeated to the size. */
juce::String makeBody (int targetBytes)
{
    juce::MemoryOutputStream out;
    for (int i = 0; out.getDataSize() < (size_t) targetBytes; ++i)
    {
        out << "<p>Dear customer, version <b>" << i << ".2</b> of <i>Quorvelle Strings</i> is out &amp; "
            << "it brings new articulations. Read the <a href=\"https://www.quorvelle.example/news/" << i
            << "\">release notes</a> or visit &quot;Support&quot;.</p>"
            << "<ul><li>Faster loading</li><li>New <u>legato</u> patches</li></ul>\n";
    }
    return out.toString();
}

constexpr int runsPerSize = 5;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    HubLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    const int maxKib = argc > 1 ? juce::jmax (16, juce::String (argv[1]).getIntValue()) : 1024;
    const juce::Font font ("SF Pro Text", 13.0f, juce::Font::plain);

    for (int kib = maxKib / 16; kib <= maxKib; kib *= 2)
    {
        const auto body = makeBody (kib * 1024);
        std::vector<double> parseTimes, layoutTimes;
        HtmlDocument doc;
        juce::TextLayout layout;

        for (int run = 0; run < runsPerSize; ++run)
        {
            auto start = juce::Time::getMillisecondCounterHiRes();
            doc = parseHtml (body, font, juce::Colours::white, juce::Colours::lightblue);
            parseTimes.push_back (msSince (start));

            start = juce::Time::getMillisecondCounterHiRes();
            layout = createLinearTextLayout (doc.attributed, 420.0f);
            layoutTimes.push_back (msSince (start));
        }

        const auto parseMs = median (parseTimes), layoutMs = median (layoutTimes);
        std::cout << "kib=" << kib << " attributes=" << doc.attributed.getNumAttributes()
                  << " links=" << doc.links.size() << " lines=" << layout.getNumLines()
                  << " median_parse_ms=" << juce::String (parseMs, 1) << " median_layout_ms=" << juce::String (layoutMs, 1)
                  << " ms_per_kib=" << juce::String ((parseMs + layoutMs) / kib, 3) << std::endl;
    }

    // The framework's layout on the same kind of body, for comparison.
    for (int kib = 8; kib <= 128; kib *= 2)
    {
        const auto doc = parseHtml (makeBody (kib * 1024), font, juce::Colours::white, juce::Colours::lightblue);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::TextLayout layout;
        layout.createLayout (doc.attributed, 420.0f, 1.0e7f);
        const auto ms = msSince (start);
        std::cout << "framework_layout kib=" << kib << " layout_ms=" << juce::String (ms, 1)
                  << " ms_per_kib=" << juce::String (ms / kib, 3) << std::endl;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
