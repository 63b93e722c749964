#include "downloads/DropCleaner.h"

#include "downloads/DeleteGate.h"
#include "ownership/DropTrash.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"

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

void DropCleaner::deleteNow (const juce::Array<juce::File>& folders)
{
    for (const auto& folder : folders)
    {
        const auto deletion = platform::FileOps::deleteTreeOf (folder, 0, 0);
        if (! deletion.gone && platform::FileOps::existsWithoutFollowing (folder))
            HubLog::getInstance().write ("install", "could not delete " + folder.getFullPathName()
                                                        + " (what an update left); the next start tries again");
    }
}

void DropCleaner::start (const juce::Array<juce::File>& folders)
{
    if (! folders.isEmpty())
        run ([folders] { deleteNow (folders); });
}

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
        std::thread ([work, done] { work(); done(); }).detach();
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

int DropCleaner::sweep (const juce::Array<juce::File>& installFolders)
{
    int swept = 0;
    for (const auto& folder : installFolders)
        for (const auto& child : platform::FileOps::listChildren (folder))
            if (child.getFileName().startsWith (DropTrash::prefix)
                && DeleteGate::remove ({ child, { folder }, {}, DropTrash::prefix, {} }, "install",
                                       "what an interrupted update left to delete")
                       == DeleteGate::Result::deleted)
                ++swept;
    return swept;
}
