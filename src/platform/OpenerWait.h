#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace platform
{

/** Whether the Hub waits for the system's opener to answer something the
    user asked for (open an address, a file, a folder): from the moment it is
    asked until the opener has ended, either way, or has run for
    answerCeilingMs (an opener that started a browser can wait for it for
    hours; it has answered by then). The interface shows that it is busy
    meanwhile. Message thread, except Ticket::answered. */
class OpenerWait
{
public:
    static constexpr int answerCeilingMs = 8000;

    /** One request waited for. */
    class Ticket
    {
    public:
        /** The opener answered; any thread, any number of times (the first
            counts). Never acts inline: it is told on the message thread. */
        void answered();

    private:
        std::atomic<bool> done { false };
    };

    /** Starts waiting for one request (on the message thread; from another
        thread it starts there a moment later). */
    static std::shared_ptr<Ticket> begin();

    /** True while at least one request is waited for. */
    static bool isWaiting();

    /** Called on the message thread whenever isWaiting changes; set once by
        the interface. */
    static void setWatcher (std::function<void()> onChange);
};

} // namespace platform
