#pragma once

// What the web-view helper's folders hold on disk, watched from outside:
// every write below them (inotify, a watch on every folder) is followed by
// a count of every byte below them, so the most they held is seen while it
// is there, however short; and a small loopback web server for pages of
// sites of their own (127.0.0.x, any port).

#include <juce_core/juce_core.h>

#include <httplib.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace producttest
{
class StoredBytesWatch
{
public:
    /** Watches everything below root; the part below `part` (a folder
        inside it, may not exist yet) is also counted on its own. */
    StoredBytesWatch (const juce::File& rootToWatch, const juce::File& partToCount)
        : root (rootToWatch.getFullPathName().toStdString()), part (partToCount.getFullPathName().toStdString())
    {
        fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        sampler = std::thread ([this]
        {
            while (! stop.load())
            {
                count();
                pollfd p { fd, POLLIN, 0 };
                if (::poll (&p, 1, 20) > 0)
                {
                    alignas (inotify_event) char buffer[65536];
                    while (::read (fd, buffer, sizeof buffer) > 0) {}
                }
            }
        });
    }

    ~StoredBytesWatch()
    {
        stop = true;
        sampler.join();
        ::close (fd);
    }

    juce::int64 mostBytes() const { return most.load(); }
    juce::int64 mostPartBytes() const { return mostPart.load(); }
    juce::int64 lastBytes() const { return last.load(); }
    int counts() const { return samples.load(); }

    /** Bytes below the folder now (a file with several names counts once). */
    static juce::int64 bytesBelow (const std::string& path)
    {
        std::set<std::pair<dev_t, ino_t>> seen;
        return walk (path, seen, -1, 0);
    }

private:
    static juce::int64 walk (const std::string& path, std::set<std::pair<dev_t, ino_t>>& seen, int inotifyFd, int depth)
    {
        if (inotifyFd >= 0)
            ::inotify_add_watch (inotifyFd, path.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
        DIR* dir = ::opendir (path.c_str());
        if (dir == nullptr)
            return 0;
        juce::int64 total = 0;
        while (auto* entry = ::readdir (dir))
        {
            if (std::string (entry->d_name) == "." || std::string (entry->d_name) == "..")
                continue;
            const auto child = path + "/" + entry->d_name;
            struct stat info {};
            if (::lstat (child.c_str(), &info) != 0)
                continue;
            if (S_ISREG (info.st_mode) && seen.insert ({ info.st_dev, info.st_ino }).second)
                total += (juce::int64) info.st_size;
            else if (S_ISDIR (info.st_mode) && depth < 16)
                total += walk (child, seen, inotifyFd, depth + 1);
        }
        ::closedir (dir);
        return total;
    }

    void count()
    {
        std::set<std::pair<dev_t, ino_t>> seen;
        const auto inPart = walk (part, seen, fd, 0);
        const auto total = walk (root, seen, fd, 0) + inPart;
        last = total;
        most = std::max (most.load(), total);
        mostPart = std::max (mostPart.load(), inPart);
        ++samples;
    }

    std::string root, part;
    int fd = -1;
    std::atomic<bool> stop { false };
    std::atomic<juce::int64> most { 0 }, mostPart { 0 }, last { 0 };
    std::atomic<int> samples { 0 };
    std::thread sampler;
};

/** A web server of the test's own on a loopback address (127.0.0.2 …: a
    site of its own), serving fixed pages by path. */
class SiteServer
{
public:
    SiteServer (const std::string& hostToUse, std::map<std::string, std::string> pagesToServe)
        : host (hostToUse), pages (std::move (pagesToServe))
    {
        server.Get (".*", [this] (const httplib::Request& req, httplib::Response& res)
        {
            const auto found = pages.find (req.path);
            if (found == pages.end())
            {
                res.status = 404;
                return;
            }
            res.set_content (found->second, "text/html; charset=utf-8");
        });
        port = server.bind_to_any_port (host.c_str());
        if (port > 0)
            thread = std::thread ([this] { server.listen_after_bind(); });
    }

    ~SiteServer()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }

    bool isRunning() const { return port > 0; }
    juce::String origin() const { return "http://" + juce::String (host) + ":" + juce::String (port); }

private:
    std::string host;
    std::map<std::string, std::string> pages;
    httplib::Server server;
    int port = -1;
    std::thread thread;
};
} // namespace producttest
