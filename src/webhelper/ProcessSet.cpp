/*
 * Reads the helper's child processes from /proc and keeps a short history of CPU and memory
 * samples for each. refresh optionally relists the children, sorts them by their kernel name into
 * web, network and other, and notes web pids not seen before. It then samples each listed process
 * and drops any that is gone or a zombie. Each pid's samples sit in a time-ordered deque trimmed
 * to about keepUs, and the Since queries subtract an older sample from the newest. kill checks the
 * process's kind through a pidfd before signalling it.
 */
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
    // A single read of at most 4095 bytes, so a longer file comes back cut at that length.
    const auto n = ::read (fd, buffer, sizeof (buffer) - 1);
    // Saved because close may overwrite errno, and callers read it to tell a missing file from
    // other failures.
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
    // Both counts are in clock ticks; callers divide by _SC_CLK_TCK to get seconds.
    unsigned long long cpuTicks = 0;   // utime + stime
};

bool readStat (const std::string& path, Stat& stat)
{
    std::string text;
    if (! readSmallFile (path, text))
        return false;
    // The name may itself hold ')' or spaces, so the last ')' ends it and the numeric fields are
    // scanned after it: "12 (a) b) S 1 ..." gives the name "a) b".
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

// What kindOf makes of a pid, judged from its stat file.
enum class Kind
{
    none,      // gone, a zombie, or not the helper's
    web,
    network,
    other
};

Kind kindOf (pid_t pid, Stat* stat = nullptr)
{
    Stat s;
    // A pid whose parent is not this process counts as none, so a number reused by some unrelated
    // process is never taken for a child.
    if (! readStat ("/proc/" + std::to_string (pid) + "/stat", s) || s.state == 'Z' || s.parent != ::getpid())
        return Kind::none;
    if (stat != nullptr)
        *stat = s;
    // The kernel cuts names to 15 characters: "WebKitWebProces", "WebKitNetworkPr".
    if (s.name.rfind ("WebKitWebProc", 0) == 0)
        return Kind::web;
    if (s.name.rfind ("WebKitNetwork", 0) == 0)
        return Kind::network;
    return Kind::other;
}

bool readRunAndWait (const std::string& taskPath, double& seconds)
{
    std::string schedstat;
    unsigned long long runNs = 0, waitNs = 0;
    if (! readSmallFile (taskPath + "/schedstat", schedstat)
        || std::sscanf (schedstat.c_str(), "%llu %llu", &runNs, &waitNs) != 2)
        return false;
    // schedstat's first two fields are nanoseconds on the CPU and nanoseconds waiting in the run
    // queue, for example 1500000000 and 500000000, which give 2.0 seconds.
    seconds = (double) (runNs + waitNs) / 1e9;
    return true;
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
                // ENOENT before any list was read means the kernel keeps no such files, so the
                // walk gives up and falls back to /proc. After one list was read it only means
                // that thread ended, and the walk goes on.
                if (errno == ENOENT && ! listed)
                    break;   // a kernel without these lists (or a thread that just ended)
                continue;
            }
            listed = true;
            // The file holds space-separated pids. strtol skips the leading blanks, and the loop
            // ends when no digits remain, such as at a trailing newline.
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
            // Names that are not numbers, like "self", give 0 here and are skipped.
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
    // Resident pages times the page size, in whole MiB: 25600 pages of 4096 bytes give 100.
    return (long) (resident * (unsigned long) ::sysconf (_SC_PAGESIZE) / (1024 * 1024));
}
} // namespace

void ProcessSet::refresh (bool relist)
{
    // Cleared on every call, so newcomers is empty after a refresh that does not relist.
    appeared.clear();
    if (relist)
    {
        std::vector<pid_t> nowWeb, nowOthers;
        pid_t nowNetwork = 0;
        for (auto pid : childProcesses())
        {
            switch (kindOf (pid))
            {
                case Kind::web:     nowWeb.push_back (pid); break;
                // Only one network pid is kept; if several are listed, the last one wins.
                case Kind::network: nowNetwork = pid; break;
                case Kind::other:   nowOthers.push_back (pid); break;
                case Kind::none:    break;
            }
        }
        // A pid counts as new when it was missing from the web list of the previous refresh.
        for (auto pid : nowWeb)
            if (std::find (web.begin(), web.end(), pid) == web.end())
                appeared.push_back (pid);
        web = nowWeb;
        others = nowOthers;
        network = nowNetwork;
    }

    // A failed read gives -1, which is stored as 0.
    own = std::max (0L, readResidentMiB (::getpid()));

    const double ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);
    const auto now = g_get_monotonic_time();
    auto sampleOne = [&] (pid_t pid)
    {
        Stat process, mainThread;
        const auto base = "/proc/" + std::to_string (pid);
        if (! readStat (base + "/stat", process) || process.state == 'Z')
            return false;
        const auto mainTask = base + "/task/" + std::to_string (pid);
        // The main thread's own stat; when it cannot be read, the whole process's figures stand
        // in.
        if (! readStat (mainTask + "/stat", mainThread))
            mainThread = process;
        Sample sample;
        sample.at = now;
        sample.processCpu = (double) process.cpuTicks / ticksPerSecond;
        sample.mainThreadCpu = (double) mainThread.cpuTicks / ticksPerSecond;
        sample.residentMiB = std::max (0L, readResidentMiB (pid));
        // Without schedstat, wanted falls back to the CPU time alone.
        if (! readRunAndWait (mainTask, sample.mainThreadWanted))
            sample.mainThreadWanted = sample.mainThreadCpu;
        auto& kept = samples[pid];
        kept.push_back (sample);
        // At least two samples always stay so that a difference can be taken. With samples at 0,
        // 10, 20, 30, 40 and 50 s and keepUs of 40 s, the one at 0 goes and the one at 10 stays,
        // being exactly 40 s old.
        while (kept.size() > 2 && now - kept.front().at > keepUs)
            kept.pop_front();
        return true;
    };

    // A process that failed to sample (gone or a zombie) leaves its list here.
    std::vector<pid_t> stillRunning;
    for (auto pid : web)
        if (sampleOne (pid))
            stillRunning.push_back (pid);
    web = stillRunning;
    if (network != 0 && ! sampleOne (network))
        network = 0;
    stillRunning.clear();
    for (auto pid : others)
        if (sampleOne (pid))
            stillRunning.push_back (pid);
    others = stillRunning;

    // Histories of pids no longer in any list are erased, so a reused number starts with no
    // samples.
    for (auto it = samples.begin(); it != samples.end();)
        it = isRunning (it->first) ? std::next (it) : samples.erase (it);
}

bool ProcessSet::isRunning (pid_t pid) const
{
    return pid != 0
        && (pid == network || std::find (web.begin(), web.end(), pid) != web.end()
            || std::find (others.begin(), others.end(), pid) != others.end());
}

long ProcessSet::residentMiB (pid_t pid) const
{
    const auto found = samples.find (pid);
    return found != samples.end() && ! found->second.empty() ? found->second.back().residentMiB : 0;
}

long ProcessSet::totalResidentMiB() const
{
    // residentMiB gives 0 for an unknown pid, so a network pid of 0 adds nothing.
    long total = own + residentMiB (network);
    for (auto pid : web)
        total += residentMiB (pid);
    for (auto pid : others)
        total += residentMiB (pid);
    return total;
}

pid_t ProcessSet::largest() const
{
    pid_t found = 0;
    // Starting below zero lets a process at 0 MiB still be chosen. Other children are never
    // considered, and on a tie the earlier one wins, web processes before the network process.
    long most = -1;
    auto consider = [&] (pid_t pid)
    {
        if (pid != 0 && residentMiB (pid) > most)
        {
            most = residentMiB (pid);
            found = pid;
        }
    };
    for (auto pid : web)
        consider (pid);
    consider (network);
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
        // Samples are in time order, so the first one newer than since ends the search.
        if (s.at > since)
            break;
        best = &s;
    }
    return best;
}

double ProcessSet::mainThreadCpuSince (pid_t pid, gint64 since) const
{
    const auto* from = sampleAt (pid, since);
    // With a single sample, from is the newest one and the result is 0.
    return from != nullptr ? samples.at (pid).back().mainThreadCpu - from->mainThreadCpu : 0.0;
}

double ProcessSet::mainThreadWantedSince (pid_t pid, gint64 since) const
{
    const auto* from = sampleAt (pid, since);
    return from != nullptr ? samples.at (pid).back().mainThreadWanted - from->mainThreadWanted : 0.0;
}

double ProcessSet::processCpuShareSince (pid_t pid, gint64 since) const
{
    const auto* from = sampleAt (pid, since);
    if (from == nullptr)
        return 0.0;
    const auto& last = samples.at (pid).back();
    // The span is measured between the two samples' own times. For example, processCpu going from
    // 10 to 12 over 4 s gives 0.5 of a core.
    const auto span = (double) (last.at - from->at) / G_USEC_PER_SEC;
    return span > 0.0 ? (last.processCpu - from->processCpu) / span : 0.0;
}

gint64 ProcessSet::watchedSince (pid_t pid) const
{
    const auto found = samples.find (pid);
    return found != samples.end() && ! found->second.empty() ? found->second.front().at : 0;
}

bool ProcessSet::readMainThread (pid_t pid, double& cpu, double& wanted)
{
    Stat mainThread;
    const auto task = "/proc/" + std::to_string (pid) + "/task/" + std::to_string (pid);
    // A pid of 0 (no process known) returns false before anything is read.
    if (pid <= 0 || ! readStat (task + "/stat", mainThread))
        return false;
    cpu = (double) mainThread.cpuTicks / (double) ::sysconf (_SC_CLK_TCK);
    if (! readRunAndWait (task, wanted))
        wanted = cpu;
    return true;
}

void ProcessSet::kill (pid_t pid)
{
    // The descriptor pins the process: the check and the signal are about
    // the same one even if the number was reused meanwhile.
    const int fd = (int) ::syscall (SYS_pidfd_open, pid, 0);
    // The pidfd open fails when the pid no longer exists, and then nothing is sent.
    if (fd < 0)
        return;
    // Only a live web or network child of this process is killed; other children, zombies and
    // foreign pids are left alone.
    const auto kind = kindOf (pid);
    if (kind == Kind::web || kind == Kind::network)
        ::syscall (SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close (fd);
}
