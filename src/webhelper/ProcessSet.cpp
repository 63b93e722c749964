#include "ProcessSet.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** The start of a file under /proc; false when it cannot be read, with
    errno saying why. */
bool readSmallFile (const std::string& path, std::string& text)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof (buffer) - 1);
    const int readError = errno;
    ::close (fd);
    if (n < 0)
    {
        errno = readError;
        return false;
    }
    text.assign (buffer, (size_t) n);
    return true;
}

struct Stat
{
    std::string name;
    char state = 0;
    pid_t parent = 0;
    unsigned long long cpuTicks = 0;   // utime + stime
};

bool readStat (const std::string& path, Stat& stat)
{
    std::string text;
    if (! readSmallFile (path, text))
        return false;
    const auto open = text.find ('(');
    const auto close = text.rfind (')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    stat.name = text.substr (open + 1, close - open - 1);
    int parent = 0;
    unsigned long long user = 0, system = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf (text.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                     &stat.state, &parent, &user, &system) != 4)
        return false;
    stat.parent = (pid_t) parent;
    stat.cpuTicks = user + system;
    return true;
}

bool isOurWebProcess (pid_t pid, Stat* stat = nullptr)
{
    Stat s;
    // The kernel cuts names to 15 characters: "WebKitWebProces".
    const bool ours = readStat ("/proc/" + std::to_string (pid) + "/stat", s) && s.state != 'Z'
                   && s.parent == ::getpid() && s.name.rfind ("WebKitWebProc", 0) == 0;
    if (ours && stat != nullptr)
        *stat = s;
    return ours;
}

/** The helper's children, from each thread's list, or from all of /proc
    when the kernel keeps no such lists. */
std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    bool listed = false;
    if (auto* tasks = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::string text;
            if (! readSmallFile (std::string ("/proc/self/task/") + entry->d_name + "/children", text))
            {
                if (errno == ENOENT && ! listed)
                    break;   // a kernel without these lists (or a thread that just ended)
                continue;
            }
            listed = true;
            for (const char* p = text.c_str(); *p != 0;)
            {
                char* end = nullptr;
                const long pid = std::strtol (p, &end, 10);
                if (end == p)
                    break;
                if (pid > 0)
                    children.push_back ((pid_t) pid);
                p = end;
            }
        }
        ::closedir (tasks);
    }
    if (listed)
        return children;

    if (auto* all = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (all))
        {
            const long pid = std::strtol (entry->d_name, nullptr, 10);
            Stat s;
            if (pid > 0 && readStat (std::string ("/proc/") + entry->d_name + "/stat", s) && s.parent == ::getpid())
                children.push_back ((pid_t) pid);
        }
        ::closedir (all);
    }
    return children;
}

long readResidentMiB (pid_t pid)
{
    std::string statm;
    if (! readSmallFile ("/proc/" + std::to_string (pid) + "/statm", statm))
        return -1;
    unsigned long size = 0, resident = 0;
    if (std::sscanf (statm.c_str(), "%lu %lu", &size, &resident) != 2)
        return -1;
    return (long) (resident * (unsigned long) ::sysconf (_SC_PAGESIZE) / (1024 * 1024));
}
} // namespace

void ProcessSet::refresh (bool relist)
{
    appeared.clear();
    if (relist)
    {
        std::vector<pid_t> now;
        for (auto pid : childProcesses())
            if (isOurWebProcess (pid))
                now.push_back (pid);
        for (auto pid : now)
            if (std::find (running.begin(), running.end(), pid) == running.end())
                appeared.push_back (pid);
        running = now;
    }

    const double ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);
    const auto now = g_get_monotonic_time();
    std::vector<pid_t> stillRunning;
    for (auto pid : running)
    {
        Stat process, mainThread;
        const auto base = "/proc/" + std::to_string (pid);
        if (! readStat (base + "/stat", process) || process.state == 'Z')
            continue;
        if (! readStat (base + "/task/" + std::to_string (pid) + "/stat", mainThread))
            mainThread = process;
        Sample sample;
        sample.at = now;
        sample.processCpu = (double) process.cpuTicks / ticksPerSecond;
        sample.mainThreadCpu = (double) mainThread.cpuTicks / ticksPerSecond;
        sample.residentMiB = std::max (0L, readResidentMiB (pid));
        std::string schedstat;
        unsigned long long runNs = 0, waitNs = 0;
        if (readSmallFile (base + "/task/" + std::to_string (pid) + "/schedstat", schedstat)
            && std::sscanf (schedstat.c_str(), "%llu %llu", &runNs, &waitNs) == 2)
            sample.mainThreadWanted = (double) (runNs + waitNs) / 1e9;
        else
            sample.mainThreadWanted = sample.mainThreadCpu;
        auto& kept = samples[pid];
        kept.push_back (sample);
        while (kept.size() > 2 && now - kept.front().at > keepUs)
            kept.pop_front();
        stillRunning.push_back (pid);
    }
    running = stillRunning;

    for (auto it = samples.begin(); it != samples.end();)
        it = std::find (running.begin(), running.end(), it->first) == running.end() ? samples.erase (it) : std::next (it);
}

bool ProcessSet::isRunning (pid_t pid) const
{
    return std::find (running.begin(), running.end(), pid) != running.end();
}

long ProcessSet::residentMiB (pid_t pid) const
{
    const auto found = samples.find (pid);
    return found != samples.end() && ! found->second.empty() ? found->second.back().residentMiB : 0;
}

long ProcessSet::totalResidentMiB() const
{
    long total = 0;
    for (auto pid : running)
        total += residentMiB (pid);
    return total;
}

pid_t ProcessSet::largest() const
{
    pid_t found = 0;
    long most = -1;
    for (auto pid : running)
        if (residentMiB (pid) > most)
        {
            most = residentMiB (pid);
            found = pid;
        }
    return found;
}

const ProcessSet::Sample* ProcessSet::sampleAt (pid_t pid, gint64 since) const
{
    const auto found = samples.find (pid);
    if (found == samples.end() || found->second.empty())
        return nullptr;
    // The last sample taken at or before the time; else the oldest one.
    const Sample* best = &found->second.front();
    for (const auto& s : found->second)
    {
        if (s.at > since)
            break;
        best = &s;
    }
    return best;
}

double ProcessSet::mainThreadCpuSince (pid_t pid, gint64 since) const
{
    const auto* from = sampleAt (pid, since);
    return from != nullptr ? samples.at (pid).back().mainThreadCpu - from->mainThreadCpu : 0.0;
}

double ProcessSet::mainThreadWantedSince (pid_t pid, gint64 since) const
{
    const auto* from = sampleAt (pid, since);
    return from != nullptr ? samples.at (pid).back().mainThreadWanted - from->mainThreadWanted : 0.0;
}

double ProcessSet::processCpuSince (pid_t pid, gint64 since) const
{
    const auto* from = sampleAt (pid, since);
    return from != nullptr ? samples.at (pid).back().processCpu - from->processCpu : 0.0;
}

gint64 ProcessSet::watchedSince (pid_t pid) const
{
    const auto found = samples.find (pid);
    return found != samples.end() && ! found->second.empty() ? found->second.front().at : 0;
}

void ProcessSet::kill (pid_t pid)
{
    // The descriptor pins the process: the check and the signal are about
    // the same one even if the number was reused meanwhile.
    const int fd = (int) ::syscall (SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return;
    if (isOurWebProcess (pid))
        ::syscall (SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close (fd);
}
