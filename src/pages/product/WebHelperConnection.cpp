#include "pages/product/WebHelperConnection.h"

#include "platform/JsonReader.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"

#include <juce_events/juce_events.h>

namespace
{
/** The helper that views share; it lives only as long as some view holds it. */
std::weak_ptr<WebHelperConnection>& sharedHelper()
{
    static std::weak_ptr<WebHelperConnection> helper;
    return helper;
}

int nextViewId = 1;
} // namespace

std::shared_ptr<WebHelperConnection> WebHelperConnection::obtain()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto running = sharedHelper().lock(); running != nullptr && running->alive)
        return running;

    const auto program = HubSettings::getWebHelperProgram();
    // Cookies and the web cache stay with the Hub's own data.
    const auto webFolder = getHubDataFolder().getChildFile ("WebView");
    const auto dataFolder = webFolder.getChildFile ("Data");
    const auto cacheFolder = webFolder.getChildFile ("Cache");
    dataFolder.createDirectory();
    cacheFolder.createDirectory();

    // GTK, WebKit and GStreamer write their warnings to standard error: they
    // go to a file beside the Hub's log, not to the terminal the Hub ran from.
    // Started here on the message thread: the helper is ended by the kernel
    // when the thread that started it ends, and this one lives as long as the Hub.
    // Started afresh with the Hub's first helper; a helper started again
    // (the last one died) adds to it, so what the one before said stays.
    // The helper keeps it at 4 MiB, the lines before in webhelper-previous.log.
    const auto chatter = getHubDataFolder().getChildFile ("webhelper.log");
    static juce::File startedAfresh;
    const bool append = startedAfresh == chatter;
    startedAfresh = chatter;
    auto process = platform::HelperProcess::start (program, { "--data-dir", dataFolder.getFullPathName(),
                                                              "--cache-dir", cacheFolder.getFullPathName(),
                                                              "--hub-pid", juce::String (platform::HelperProcess::hubProcessId()),
                                                              "--log", chatter.getFullPathName() },
                                                   chatter, append);
    if (process == nullptr)
    {
        HubLog::getInstance().write ("hub", "The web-view helper could not be started: " + program.getFullPathName());
        return nullptr;
    }

    HubLog::getInstance().write ("hub", "The web-view helper started; its libraries' messages go to " + chatter.getFileName());

    std::shared_ptr<WebHelperConnection> connection (new WebHelperConnection());
    const auto socket = process->takeSocket();
    connection->process = std::move (process);

    auto* raw = connection.get();
    connection->channel = std::make_unique<platform::JsonLineChannel> (
        socket,
        [raw] (const juce::var& message) { raw->handleMessage (message); },
        [raw] { raw->handleClosed(); },
        [] (const juce::String& why) { HubLog::getInstance().write ("hub", "Web-view helper: " + why); });

    if (! connection->channel->isOpen())
        return nullptr;

    sharedHelper() = connection;
    return connection;
}

WebHelperConnection::~WebHelperConnection()
{
    // Closing the channel closes the helper's input: it exits on its own, or
    // is killed after a grace period.
    channel.reset();
    process.reset();
}

int WebHelperConnection::addClient (Client& client)
{
    const int id = nextViewId++;
    clients[id] = &client;
    return id;
}

void WebHelperConnection::removeClient (int viewId)
{
    clients.erase (viewId);
}

bool WebHelperConnection::send (const juce::var& command)
{
    if (! alive || channel == nullptr)
        return false;
    if (channel->send (command))
        return true;

    handleClosed();
    return false;
}

int WebHelperConnection::getProcessId() const noexcept
{
    return process != nullptr ? (int) process->getProcessId() : -1;
}

void WebHelperConnection::handleMessage (const juce::var& message)
{
    if (message.getProperty ("ev", {}).toString() == "networkEnded")
    {
        // The helper ended it (its pages' Blobs and caches had grown past the
        // memory limit, or its Blob copies past the stored-data quota), or it
        // went away otherwise; the engine starts another when a page next
        // asks for something, and the helper loads the pages again.
        const auto reason = message.getProperty ("reason", {}).toString().substring (0, 32);
        if (reason == "crashed")
            HubLog::getInstance().write ("hub", "Product pages: the web view's network process ended (not by the Hub); "
                                                "its pages are loaded again");
        else
            HubLog::getInstance().write ("hub", "Product pages: ended the web view's network process (" + reason + ")");
        return;
    }
    if (message.getProperty ("ev", {}).toString() == "storedDataRemoved")
    {
        // Counted on disk: the engine's own quota misses Blobs kept in IndexedDB.
        const auto number = [&message] (const char* name)
        {
            return juce::String (platform::JsonReader::intIn (message.getProperty (name, {})).value_or (0));
        };
        HubLog::getInstance().write ("hub", "Product pages: removed what " + message.getProperty ("site", {}).toString().substring (0, 253)
                                                + " stored (" + number ("mib") + " MiB on disk, past the quota of "
                                                + number ("limit") + " MiB)");
        return;
    }
    const int id = platform::JsonReader::intIn (message.getProperty ("id", {})).value_or (0);
    if (auto found = clients.find (id); found != clients.end())
        found->second->helperEvent (message);
}

void WebHelperConnection::handleClosed()
{
    if (! alive)
        return;
    alive = false;
    HubLog::getInstance().write ("hub", "The web-view helper ended");

    if (process != nullptr)
        process->kill();   // a helper that stopped reading is not left running

    // A client may let go of this connection from its handler.
    const auto self = shared_from_this();
    const auto toTell = clients;
    for (auto& entry : toTell)
        if (clients.count (entry.first) != 0)
            entry.second->helperLost();
}
