// hostile_text_bench: the readers of outside text that once took quadratic
// time, fed the hostile texts that found them at growing sizes, with the
// time per KiB at each size, which stays flat when the work is linear in the
// text's length.
//
//   hostile_text_bench [MAX_KIB] [CASE]     (default 2048, every case)
//
// Cases:
//   single_line   admintext::singleLine on a title of "ab\n" repeated (a line
//                 break every third character: each one is a pending space)
//   single_line_breaks  the same on a title of line breaks and tabs only,
//                 which it must read to the end
//   css_colour    parseCssColour (extractCssValue (page, "--glow-a")) on a page
//                 holding "--glow-a: rgb(" and then "1," to the size
//   message_date  formatMessageDate on a createdAt of dashes only
//   html_styles   parseHtml on "<b>x</b>y" repeated: two style changes every
//                 nine bytes (the first 256 bold stretches styled, the rest
//                 of the body in the base style)
//   html_links    parseHtml on "<a href='https://x.example/'>x</a> " repeated
//   html_entities parseHtml on "&#65;&amp;&#x41;&# 65;" repeated
//   label_styles  what a message card does with the html_styles body: an
//                 HtmlLabel 420 px wide is given the markup (parse, layout,
//                 link areas) and asked its height (parse and layout again)
//
// Saved files, read from disk by JsonReader::readFile at 2 to 16 MiB (the
// largest file it accepts) whatever MAX_KIB says:
//   json_record   an installed record with as many products as the reader
//                 takes key names, each with its version, time and files
//   json_repeated_ids  one object of those product ids, again and again
//   json_objects  an array of objects of 4096 keys each, as many as the
//                 reader takes, then one long string to the size
//   json_small_objects  an array of objects of one key: the most values a
//                 byte can make, linear but heavy
// For these, Python's json module reads the largest file too (best of 3,
// its load alone), printed as python_ms with the Hub's time over it.
//
// Prints one line per case and size (median of 5 runs, fewer for slow
// sizes; the allocator keeps freed memory between runs): case, kib, median_ms, ms_per_kib, cpu_ms (the process's CPU
// time); then for every case the ratio of
// the time at the largest size to the time at an eighth of it (24 at most is
// the bar: 8 for linear work, the rest for cache effects).

#include "admin/AdminText.h"
#include "messages/InboxMessage.h"
#include "pages/product/CssColour.h"
#include "ui/kit/HtmlLabel.h"
#include "ui/kit/HtmlParser.h"
#include "ui/kit/HubLookAndFeel.h"

#include "platform/JsonReader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

namespace
{
volatile juce::int64 sink = 0;   // keeps the results alive

juce::String repeated (const char* piece, size_t targetBytes, const char* prefix = "")
{
    juce::MemoryOutputStream out;
    out << prefix;
    const auto pieceLength = std::strlen (piece);
    while (out.getDataSize() + pieceLength <= targetBytes)
        out.write (piece, pieceLength);
    return out.toString();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

double processCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

struct Timing
{
    double wallMs, cpuMs;
};

/** Median wall-clock and CPU time of fn in ms: 5 runs, or fewer while a run
    takes over a second. The CPU time shows the work on a machine shared with
    other work, where the wall clock also counts the waits for a core. */
Timing timeOf (const std::function<void()>& fn)
{
    std::vector<double> wall, cpu;
    for (int run = 0; run < 5; ++run)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = processCpuMs();
        fn();
        cpu.push_back (processCpuMs() - cpuStart);
        wall.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        if (wall.back() > 1000.0)
            break;
    }
    return { median (wall), median (cpu) };
}

struct Case
{
    const char* name;
    std::function<juce::String (size_t bytes)> make;
    std::function<void (const juce::String&)> run;
    int minKib = 0, maxKib = 0;   // 0: from MAX_KIB
};

/** Pieces appended until the next one would pass targetBytes, written to
    a file whose path is returned: the saved-file cases time the reading only. */
juce::String savedFile (size_t targetBytes, const char* open, const char* close,
                        const std::function<std::string (size_t index)>& piece)
{
    std::string out (open);
    const auto closeLength = std::strlen (close);
    for (size_t i = 0;; ++i)
    {
        auto next = (i == 0 ? "" : ",") + piece (i);
        if (out.size() + next.size() + closeLength > targetBytes)
            break;
        out += next;
    }
    out += close;

    static const auto file = juce::File::createTempFile (".json");
    file.replaceWithData (out.data(), out.size());
    return file.getFullPathName();
}

/** Python's json.load of the file, best of 3, in ms (its load alone); 0
    when there is no python3. */
double pythonMs (const juce::String& path)
{
    juce::ChildProcess python;
    const juce::StringArray args { "python3", "-c",
        "import json, sys, time\n"
        "best = None\n"
        "for _ in range (3):\n"
        "    t = time.perf_counter (); json.load (open (sys.argv[1], 'rb')); e = time.perf_counter () - t\n"
        "    best = e if best is None else min (best, e)\n"
        "print (best * 1000)\n",
        path };
    if (! python.start (args, juce::ChildProcess::wantStdOut))
        return 0.0;
    const auto output = python.readAllProcessOutput();
    return output.trim().getDoubleValue();
}

/** The whole saved-file path: read from disk and parsed. */
void readSavedFile (const juce::String& path)
{
    const auto read = platform::JsonReader::readFile (juce::File (path));
    if (! read.ok())
        std::cout << "  (refused: " << read.reason << ")" << std::endl;
    sink = sink + (read.ok() ? 1 : 0);
}

constexpr int largestSavedKib = (int) (platform::JsonReader::defaultMaxFileBytes / 1024);

} // namespace

int main (int argc, char** argv)
{
    // Freed memory stays with the allocator between runs, so each run times
    // the work rather than the first touch of freshly mapped pages, which in
    // a virtual machine under load costs more than the work itself.
    mallopt (M_MMAP_MAX, 0);
    mallopt (M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

    juce::ScopedJuceInitialiser_GUI gui;
    HubLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    const int maxKib = argc > 1 ? juce::jmax (64, juce::String (argv[1]).getIntValue()) : 2048;
    const juce::String only = argc > 2 ? juce::String (argv[2]) : juce::String();
    const juce::Font font ("SF Pro Text", 13.0f, juce::Font::plain);

    const std::vector<Case> cases {
        { "single_line",
          [] (size_t bytes) { return repeated ("ab\n", bytes); },
          [] (const juce::String& t) { sink = sink + admintext::singleLine (t).length(); } },
        { "single_line_breaks",
          [] (size_t bytes) { return repeated ("\r\n\t", bytes); },
          [] (const juce::String& t) { sink = sink + admintext::singleLine (t).length(); } },
        { "css_colour",
          [] (size_t bytes) { return repeated ("1,", bytes, "<style>:root{--glow-a: rgb("); },
          [] (const juce::String& t) { sink = sink + parseCssColour (extractCssValue (t, "--glow-a")); } },
        { "message_date",
          [] (size_t bytes) { return repeated ("-", bytes); },
          [] (const juce::String& t)
          {
              InboxMessage message;
              message.createdAt = t;
              sink = sink + formatMessageDate (message).length();
          } },
        { "html_styles",
          [] (size_t bytes) { return repeated ("<b>x</b>y", bytes); },
          [&font] (const juce::String& t)
          {
              sink = sink + parseHtml (t, font, juce::Colours::white, juce::Colours::lightblue).attributed.getNumAttributes();
          } },
        { "html_links",
          [] (size_t bytes) { return repeated ("<a href='https://x.example/'>x</a> ", bytes); },
          [&font] (const juce::String& t)
          {
              sink = sink + (juce::int64) parseHtml (t, font, juce::Colours::white, juce::Colours::lightblue).links.size();
          } },
        { "html_entities",
          [] (size_t bytes) { return repeated ("&#65;&amp;&#x41;&# 65;", bytes); },
          [&font] (const juce::String& t)
          {
              sink = sink + parseHtml (t, font, juce::Colours::white, juce::Colours::lightblue).plainText.length();
          } },
        { "label_styles",
          [] (size_t bytes) { return repeated ("<b>x</b>y", bytes); },
          [] (const juce::String& t)
          {
              HtmlLabel label;
              label.setSize (420, 100);
              label.setHtml (t);
              sink = sink + label.getHeightForWidth (420);
          } },
        { "json_record",
          [] (size_t bytes)
          {
              const auto products = platform::JsonReader::maxFileKeyNames - 3;
              const std::string path = "\"/home/someone/.vst3/Quorvelle/a product with a long name.vst3\"";
              const auto room = bytes / products;   // bytes per product
              const auto files = room > 100 + path.size() ? (room - 100) / (path.size() + 2) : 1;
              return savedFile (bytes, "{", "}", [&] (size_t i)
              {
                  const auto id = std::to_string (i % products);
                  std::string entry = "\"p" + id + "\": {\"version\": \"1.2." + id
                                    + "\", \"installedAt\": \"2026-12-14T09:30:00.000+01:00\", \"files\": [";
                  for (size_t f = 0; f < files; ++f)
                      entry += (f == 0 ? "" : ", ") + path;
                  return entry + "]}";
              });
          },
          readSavedFile, largestSavedKib / 8, largestSavedKib },
        { "json_repeated_ids",
          [] (size_t bytes)
          {
              return savedFile (bytes, "{", "}", [] (size_t i)
              {
                  return "\"p" + std::to_string (i % platform::JsonReader::maxFileKeyNames) + "\":0";
              });
          },
          readSavedFile, largestSavedKib / 8, largestSavedKib },
        { "json_objects",
          [] (size_t bytes)
          {
              constexpr size_t keys = 4096;
              std::string big = "{";
              for (size_t k = 0; k < keys; ++k)
                  big += (k == 0 ? "\"k" : ",\"k") + std::to_string (k) + "\":0";
              big += "}";
              size_t pairs = 0;
              const auto objects = std::min (bytes / big.size(), platform::JsonReader::maxKeyPairs / (keys * (keys - 1) / 2));
              return savedFile (bytes, "[", "]", [&] (size_t i)
              {
                  if (i < objects)
                      return big;
                  const auto used = objects * (big.size() + 1) + 8;
                  return "\"" + std::string (bytes > used ? bytes - used : 0, 'x') + "\"";
              });
          },
          readSavedFile, largestSavedKib / 8, largestSavedKib },
        { "json_small_objects",
          [] (size_t bytes) { return savedFile (bytes, "[", "]", [] (size_t) { return std::string ("{\"k0\":0}"); }); },
          readSavedFile, largestSavedKib / 8, largestSavedKib },
    };

    std::vector<std::pair<std::string, double>> ratios;
    for (const auto& c : cases)
    {
        if (only.isNotEmpty() && only != c.name)
            continue;

        std::map<int, double> times;
        const int top = c.maxKib > 0 ? c.maxKib : maxKib;
        for (int kib = c.minKib > 0 ? c.minKib : juce::jmax (8, maxKib / 64); kib <= top; kib *= 2)
        {
            const auto text = c.make ((size_t) kib * 1024);
            const auto timing = timeOf ([&] { c.run (text); });
            const auto ms = timing.wallMs;
            times[kib] = ms;
            std::cout << c.name << " kib=" << kib << " median_ms=" << juce::String (ms, 2)
                      << " ms_per_kib=" << juce::String (ms / kib, 4)
                      << " cpu_ms=" << juce::String (timing.cpuMs, 2) << std::endl;
        }

        if (c.minKib > 0)   // a saved file
        {
            const auto path = c.make ((size_t) top * 1024);
            const auto python = pythonMs (path);
            std::cout << c.name << " kib=" << top << " python_ms=" << juce::String (python, 2)
                      << " hub_over_python=" << juce::String (times[top] / juce::jmax (0.001, python), 2) << std::endl;
        }

        const auto largest = times.rbegin()->first;
        if (times.count (largest / 8) != 0)
            ratios.emplace_back (c.name, times[largest] / juce::jmax (0.001, times[largest / 8]));
    }

    for (const auto& [name, ratio] : ratios)
        std::cout << name << " ratio_8x=" << juce::String (ratio, 1) << std::endl;

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
