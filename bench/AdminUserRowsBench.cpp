// admin_user_rows_bench: the admin page's Users tab with 2000 accounts from
// the local web service; reports how long one rebuild of the user rows takes
// (what one search tick costs, layout included, painting not) with every user shown and with a search that
// keeps about one in ten, as medians of several runs. Run under a display
// (xvfb-run).
//
//   admin_user_rows_bench [--users N] [--runs N]
//
// Prints one line of "key=value" pairs: users, runs, all_median_ms (2000
// rows built), search_median_ms (about 200 rows), tick_ms (the search timer's
// period, for comparison).

#include "admin/AdminPage.h"
#include "services/AuthManager.h"
#include "ui/kit/HubLookAndFeel.h"
#include "WebServiceFixture.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <iostream>
#include <vector>

namespace
{
double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

double timeMs (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    int users = 2000, runs = 7;
    for (int i = 1; i + 1 < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--users") users = juce::String (argv[++i]).getIntValue();
        else if (arg == "--runs") runs = juce::String (argv[++i]).getIntValue();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    HubLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    webservice::WebServiceFixture server;
    if (! server.start())
        return 1;

    std::string list = "{\"users\":[";
    for (int i = 0; i < users; ++i)
        list += std::string (i > 0 ? "," : "") + "{\"email\":\"user" + std::to_string (i) + (i % 10 == 0 ? "ann" : "")
              + "@example.test\",\"name\":\"User " + std::to_string (i) + "\",\"is_admin\":" + (i % 50 == 0 ? "1" : "0")
              + ",\"is_active\":" + (i % 17 == 0 ? "0" : "1") + "}";
    list += "]}";
    server.script ("GET", "/api/admin/users.php", webservice::ScriptedReply::json (200, list));
    server.script ("GET", "/api/admin/products.php", webservice::ScriptedReply::json (200, "{\"products\":[]}"));
    juce::Thread::setCurrentThreadName ("bench");
    setenv ("QUORVELLE_API_ORIGIN", server.origin().c_str(), 1);

    int result = 0;
    {
        AuthManager auth;
        // Not on screen: the rows are built and laid out as on the page,
        // without the painting that a display would add.
        auto pageOwner = std::make_unique<AdminPage> (&auth);
        auto* page = pageOwner.get();
        page->setSize (1000, 564);
        page->setVisible (true);   // its search box exists while it shows

        page->showTab ("Users");
        if (! pumpUntil ([page, users] { return page->getRowList().getNumEntries() > users / 2; }, 20000))
        {
            std::cerr << "the user list did not arrive\n";
            result = 1;
        }
        else if (page->getSearchBox() == nullptr)
        {
            std::cerr << "the search box is made only while the page shows\n";
            result = 1;
        }
        else
        {
            std::vector<double> all, search;
            for (int r = 0; r < runs; ++r)
            {
                page->getSearchBox()->setText ({}, false);
                all.push_back (timeMs ([page] { page->setUserFilter ("All"); }));
                page->getSearchBox()->setText ("ANN", false);
                search.push_back (timeMs ([page] { page->setUserFilter ("All"); }));
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);   // deferred deletes
            }
            std::cout << "users=" << users << " runs=" << runs << " all_median_ms=" << medianOf (all)
                      << " search_median_ms=" << medianOf (search) << " tick_ms=" << AdminPage::searchTickMs << "\n";
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}
