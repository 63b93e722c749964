#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform
{

/** JSON objects, one per line, over a connected stream socket to a helper
    process.

    Writes are queued and sent by a writer thread, so the caller never waits
    for the peer. A reader thread reads lines, drops those that are too long
    or are not JSON objects, and posts each object to the message thread.
    When the peer closes or fails, onClosed is posted once. Nothing is posted
    after the channel is destroyed. Constructed, used and destroyed on the
    message thread. */
class JsonLineChannel
{
public:
    static constexpr size_t maxIncomingLineBytes = 1024 * 1024;
    static constexpr size_t maxQueuedBytes = 32 * 1024 * 1024;

    /** Takes the socket over; both threads start at once. */
    JsonLineChannel (int socket,
                     std::function<void (const juce::var& message)> onMessage,
                     std::function<void()> onClosed,
                     std::function<void (const juce::String& why)> onDropped = {});

    /** Shuts the socket down, joins both threads and closes it. */
    ~JsonLineChannel();

    /** Queues one object as a line; false when the channel is closed or the
        peer has stopped reading (the queue is full). */
    bool send (const juce::var& message);

    bool isOpen() const noexcept { return open.load(); }

    JsonLineChannel (const JsonLineChannel&) = delete;
    JsonLineChannel& operator= (const JsonLineChannel&) = delete;

    /** Splits incoming bytes into lines; lines beyond the limit are dropped
        whole. Exposed for tests. */
    class LineSplitter
    {
    public:
        explicit LineSplitter (size_t maxLineBytes) : limit (maxLineBytes) {}
        /** Calls onLine for every complete line within the limit, and
            onOversized once for each line that goes over it. */
        void feed (const char* data, size_t size, const std::function<void (const std::string&)>& onLine,
                   const std::function<void()>& onOversized = {});

    private:
        size_t limit;
        std::string line;
        bool dropping = false;
    };

    /** The object a line holds, or void when it holds no JSON object (then
        why, when given, says what was wrong without quoting the line). */
    static juce::var parseLine (const std::string& line, juce::String* why = nullptr);


private:
    void readLoop();
    void writeLoop();
    void markClosed();

    int socket = -1;
    std::function<void (const juce::var&)> messageHandler;
    std::function<void()> closedHandler;
    std::function<void (const juce::String&)> droppedHandler;
    std::shared_ptr<std::atomic<bool>> alive;
    std::atomic<bool> open { true };
    std::atomic<bool> closedPosted { false };

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    bool stopping = false;

    std::thread reader, writer;
};

} // namespace platform
