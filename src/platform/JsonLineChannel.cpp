/*
 * Carries newline-terminated JSON objects over a connected socket using one reader thread and one
 * writer thread. The reader splits incoming bytes into lines, parses each one and posts the
 * resulting objects to the message thread. send() queues serialised text under queueLock, and the
 * writer sends it in order. A read end or error, a failed send or an overfull queue shuts the
 * socket down, and the reader's exit then posts the closed handler. A shared alive flag stops
 * callbacks that are already posted from reaching a destroyed channel.
 */
#include "platform/JsonLineChannel.h"

#include "platform/JsonReader.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform
{

void JsonLineChannel::LineSplitter::feed (const char* data, size_t size,
                                          const std::function<void (const std::string&)>& onLine,
                                          const std::function<void()>& onOversized)
{
    for (size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        // A newline ends a line: empty lines and the tail of an oversized one are discarded, and
        // dropping resets so the next line starts afresh.
        if (c == '\n')
        {
            if (! dropping && ! line.empty())
                onLine (line);
            line.clear();
            dropping = false;
        }
        else if (! dropping)
        {
            // Once a line reaches limit bytes, everything up to the next newline is skipped and
            // onOversized fires once for that line. Bytes after the last newline stay in line for
            // the next feed.
            if (line.size() >= limit)
            {
                dropping = true;
                line.clear();
                line.shrink_to_fit();
                if (onOversized)
                    onOversized();
            }
            else
            {
                line.push_back (c);
            }
        }
    }
}

juce::var JsonLineChannel::parseLine (const std::string& line, juce::String* why)
{
    auto parsed = JsonReader::parse (line.data(), line.size());
    if (! parsed.ok())
    {
        if (why != nullptr)
            *why = "not JSON (" + parsed.reason + ")";
        return {};
    }
    // Numbers, strings and arrays parse as JSON but are refused here.
    if (parsed.value.getDynamicObject() == nullptr)   // arrays count as objects to var
    {
        if (why != nullptr)
            *why = "not a JSON object";
        return {};
    }
    return parsed.value;
}

//==============================================================================
JsonLineChannel::JsonLineChannel (int s, std::function<void (const juce::var&)> onMessage,
                                  std::function<void()> onClosed,
                                  std::function<void (const juce::String&)> onDropped)
    : socket (s),
      messageHandler (std::move (onMessage)),
      closedHandler (std::move (onClosed)),
      droppedHandler (std::move (onDropped)),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    try
    {
        // If the writer fails to start, the catch shuts the socket down, so a reader that did
        // start sees the end and the destructor joins it.
        reader = std::thread ([this] { readLoop(); });
        writer = std::thread ([this] { writeLoop(); });
    }
    catch (const std::system_error&)
    {
        // No threads: the channel counts as closed from the start.
        ::shutdown (socket, SHUT_RDWR);
        markClosed();
    }
}

JsonLineChannel::~JsonLineChannel()
{
    // Cleared first, so any handler call still queued on the message thread skips its handler.
    alive->store (false);
    {
        std::lock_guard<std::mutex> l (queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    ::shutdown (socket, SHUT_RDWR);   // wakes a blocked read or send

    // Both threads are joined before the close, so neither touches a descriptor that was closed or
    // reused.
    if (reader.joinable())
        reader.join();
    if (writer.joinable())
        writer.join();
    ::close (socket);
}

bool JsonLineChannel::send (const juce::var& message)
{
    if (! open.load())
        return false;

    // Serialised on one line (allOnOneLine), because the newline added next is the message
    // boundary.
    auto text = juce::JSON::toString (message, true).toStdString();
    text.push_back ('\n');
    {
        std::lock_guard<std::mutex> l (queueLock);
        // A queue that would pass maxQueuedBytes closes the channel rather than blocking the
        // caller or growing.
        if (queuedBytes + text.size() > maxQueuedBytes)
        {
            // The peer stopped reading: treat it as gone rather than grow.
            open.store (false);
        }
        else
        {
            queuedBytes += text.size();
            queue.push_back (std::move (text));
        }
    }

    // Re-read outside the lock; a close caused by the limit shuts the socket down so the reader
    // reports it.
    if (! open.load())
    {
        ::shutdown (socket, SHUT_RDWR);
        return false;
    }
    queueChanged.notify_one();
    return true;
}

void JsonLineChannel::markClosed()
{
    open.store (false);
    // exchange lets only the first caller, whether the constructor's catch or the reader's exit,
    // post the closed handler.
    if (closedPosted.exchange (true))
        return;

    // The lambda holds its own copy of the shared flag, so it can check alive safely even after
    // the channel is gone.
    auto flag = alive;
    juce::MessageManager::callAsync ([this, flag]
    {
        if (flag->load() && closedHandler)
            closedHandler();
    });
}

void JsonLineChannel::readLoop()
{
    LineSplitter splitter (maxIncomingLineBytes);
    char buffer[65536];

    for (;;)
    {
        // A return of 0 (end of file) or an error other than EINTR ends the loop, including after
        // a shutdown by the destructor, send() or the writer.
        const auto n = ::read (socket, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;

        splitter.feed (buffer, (size_t) n, [this] (const std::string& line)
        {
            juce::String why;
            auto message = parseLine (line, &why);
            if (message.isVoid())
            {
                if (droppedHandler)
                    droppedHandler ("a line of " + juce::String ((juce::int64) line.size()) + " bytes was dropped: " + why);
                return;
            }

            // Each message is captured by value and posted on its own, so handlers run on the
            // message thread in the order posted.
            auto flag = alive;
            juce::MessageManager::callAsync ([this, flag, message]
            {
                if (flag->load() && messageHandler)
                    messageHandler (message);
            });
        },
        [this]
        {
            if (droppedHandler)
                droppedHandler ("a line longer than " + juce::String ((juce::int64) maxIncomingLineBytes) + " bytes was dropped");
        });
    }

    // Wakes the writer, whose wait then sees open false and returns.
    markClosed();
    queueChanged.notify_all();
}

void JsonLineChannel::writeLoop()
{
    for (;;)
    {
        std::string text;
        {
            std::unique_lock<std::mutex> l (queueLock);
            // When open is false or stopping is set, any messages still queued are abandoned
            // unsent.
            queueChanged.wait (l, [this] { return stopping || ! queue.empty() || ! open.load(); });
            if (stopping || ! open.load())
                return;
            text = std::move (queue.front());
            queue.pop_front();
            // Subtracted when taken rather than when sent, so the limit counts only what still
            // waits.
            queuedBytes -= text.size();
        }

        size_t offset = 0;
        while (offset < text.size())
        {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; partial
            // sends loop until the whole line is out.
            const auto n = ::send (socket, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                ::shutdown (socket, SHUT_RDWR);   // the reader then reports the close
                return;
            }
            offset += (size_t) n;
        }
    }
}

} // namespace platform
