#pragma once

#include "platform/HelperProcess.h"
#include "platform/JsonLineChannel.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

/** The one running web-view helper process (quorvelle-webhelper) and its
    line channel. Every embedded web view holds it by shared pointer: it is
    started by the first view that needs it and ends (the helper sees its
    input close and exits) when the last view lets it go. When the helper
    dies, every view is told; the next view that asks gets a new helper.
    Message thread only. */
class WebHelperConnection : public std::enable_shared_from_this<WebHelperConnection>
{
public:
    /** A view served by the helper; events are routed to it by view id. */
    class Client
    {
    public:
        virtual ~Client() = default;
        /** One event object of the helper for this view. */
        virtual void helperEvent (const juce::var& event) = 0;
        /** The helper is gone (died, failed, stopped reading). */
        virtual void helperLost() = 0;
    };

    /** The running helper, starting one when none runs or the last one is
        gone; nullptr when the helper program cannot be started. */
    static std::shared_ptr<WebHelperConnection> obtain();

    ~WebHelperConnection();

    /** Registers a view and returns its id (unique for the process). */
    int addClient (Client& client);
    void removeClient (int viewId);

    /** Queues a command; false when the helper is gone. */
    bool send (const juce::var& command);

    bool isAlive() const noexcept { return alive; }
    /** The helper's process id (tests and the memory benchmark). */
    int getProcessId() const noexcept;

    WebHelperConnection (const WebHelperConnection&) = delete;
    WebHelperConnection& operator= (const WebHelperConnection&) = delete;

private:
    WebHelperConnection() = default;

    void handleMessage (const juce::var& message);
    void handleClosed();

    std::unique_ptr<platform::HelperProcess> process;
    std::unique_ptr<platform::JsonLineChannel> channel;
    std::map<int, Client*> clients;
    bool alive = true;
};
