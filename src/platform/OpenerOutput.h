#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform
{

/** Reads the output of one run of the system's opener (standard output and
    error, one pipe) to its end on a thread of its own and hands it on line by
    line, prefixed with the opener's name: at most maxLines, then one line
    saying how many were left out (the rest is read and dropped, so a chatty
    program never blocks on a full pipe). The end comes when every process
    holding the pipe is gone: a program the opener started may keep it for
    hours, its reader blocked in read, never polling. */
class OpenerOutput
{
public:
    using LineWriter = std::function<void (const juce::String& line)>;

    static constexpr int maxLines = 200;

    /** Starts reading; takes the descriptor. Null when no thread could start
        (the descriptor is then closed). The writer is called on the reading
        thread. */
    static std::shared_ptr<OpenerOutput> start (int readFd, const juce::String& name, LineWriter writer);

    /** Waits until the output ended, at most timeoutMs: lines written before
        the opener ended reach the log before what is said about its end. */
    void waitForEnd (int timeoutMs);

private:
    void readAll (int fd, const juce::String& name, const LineWriter& writer);

    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
};

} // namespace platform
