/*
 * Drains one pipe on a detached thread and passes its content on as prefixed lines. start shares
 * the object with that thread, so the object lives until reading ends even if the caller drops its
 * pointer. readAll splits bytes into lines and caps how many reach the writer. It then sets
 * finished under the lock and wakes waitForEnd.
 */
#include "platform/OpenerOutput.h"

#include "platform/Utf8Text.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform
{

std::shared_ptr<OpenerOutput> OpenerOutput::start (int readFd, const juce::String& name, LineWriter writer)
{
    auto output = std::make_shared<OpenerOutput>();
    try
    {
        // The lambda holds its own copy of the shared pointer, which keeps the lock and the
        // condition alive for the thread.
        std::thread ([output, readFd, name, writer = std::move (writer)] { output->readAll (readFd, name, writer); })
            .detach();
    }
    catch (const std::system_error&)
    {
        ::close (readFd);
        return nullptr;
    }
    return output;
}

void OpenerOutput::waitForEnd (int timeoutMs)
{
    std::unique_lock<std::mutex> l (lock);
    // The predicate covers spurious wakeups and returns at once when reading already ended. On
    // timeout it simply returns, with no sign of which case happened.
    ended.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return finished; });
}

void OpenerOutput::readAll (int fd, const juce::String& name, const LineWriter& writer)
{
    std::string pending;
    int written = 0;
    auto writeLine = [&] (const std::string& line)
    {
        // written counts every line, dropped ones too, so the closing note can give the number:
        // 205 lines send 200 and then "5 more lines left out".
        if (written++ < maxLines && writer)
            writer (name + ": " + Utf8Text::decode (line.data(), line.size())
                                      .value_or ("(" + juce::String ((int) line.size()) + " bytes that are not text)"));
    };

    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append (buffer, (size_t) n);
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            writeLine (pending.substr (0, end));
            pending.erase (0, end + 1);
        }
        // Once more than 4096 bytes wait without a newline, they are sent as a line of their own,
        // which keeps pending bounded.
        if (pending.size() > sizeof (buffer))   // a line without end: written in pieces
        {
            writeLine (pending);
            pending.clear();
        }
    }
    ::close (fd);
    // A last line without a closing newline is still written.
    if (! pending.empty())
        writeLine (pending);
    if (written > maxLines && writer)
        writer (name + ": " + juce::String (written - maxLines) + " more lines left out");

    std::lock_guard<std::mutex> l (lock);
    finished = true;
    ended.notify_all();
}

} // namespace platform
