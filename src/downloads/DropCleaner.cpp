#include "downloads/DropCleaner.h"


#include <condition_variable>
#include <mutex>
#include <thread>

namespace dropcleaner_detail
{
/** How many deletes run; kept to process exit (detached threads use it). */
struct Running
{
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

Running& running()
{
    static auto* r = new Running();
    return *r;
}
} // namespace dropcleaner_detail



void DropCleaner::run (std::function<void()> work)
{
    using namespace dropcleaner_detail;
    {
        const std::lock_guard<std::mutex> hold (running().lock);
        ++running().count;
    }
    const auto done = []
    {
        const std::lock_guard<std::mutex> hold (running().lock);
        --running().count;
        running().ended.notify_all();
    };
    try
    {
        // What the work holds (a journal's lock, its lists) is let go before
        // it counts as done: a waiter may go on to exit the process.
        std::thread ([work, done]() mutable
                     {
                         work();
                         work = nullptr;
                         done();
                     }).detach();
    }
    catch (const std::system_error&)
    {
        work();   // no thread to be had: done here
        done();
    }
}

void DropCleaner::waitForAll()
{
    using namespace dropcleaner_detail;
    std::unique_lock<std::mutex> hold (running().lock);
    running().ended.wait (hold, [] { return running().count == 0; });
}

