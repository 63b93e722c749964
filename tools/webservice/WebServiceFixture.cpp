/*
 * Runs a loopback HTTP server on its own thread for tests. Each request that reaches the handler
 * is recorded, then answered from a script for its method and path if there is one, otherwise by
 * the demo service, otherwise with a JSON 404. Scripted replies can be held until released,
 * trickled or cut; ReplyWriter carries this out while handler threads wait on the shared condition
 * variable. One mutex guards the routes, the records, the stopping flag, the demo service and the
 * log callback, and one condition variable wakes waiters on new requests, releases and shutdown.
 */
#include "WebServiceFixture.h"

#include "DemoService.h"
#include "ReplyWriter.h"
#include "RequestLogLine.h"
#include "RequestRecord.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace webservice
{

//==============================================================================
std::string RecordedRequest::header (const std::string& lowerName) const
{
    // Expects a lower-case name, as the record keeps them; an absent header gives an empty string.
    auto found = headers.find (lowerName);
    return found != headers.end() ? found->second : std::string();
}

ScriptedReply ScriptedReply::json (int status, const std::string& body)
{
    return text (status, body, "application/json");
}

ScriptedReply ScriptedReply::text (int status, const std::string& body, const std::string& contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.emplace ("Content-Type", contentType);
    return reply;
}

//==============================================================================
struct WebServiceFixture::Impl
{
    struct Route
    {
        // served counts the requests answered from this route; once released is set, every held
        // request on the route goes ahead until the route is scripted again.
        std::vector<ScriptedReply> replies;
        size_t served = 0;
        bool released = false;
    };

    using RouteKey = std::pair<std::string, std::string>;   // method, path

    std::unique_ptr<httplib::Server> server;
    std::thread listenThread;
    // Atomic because handler threads read it for the origin while start and stop write it; 0 when
    // not running.
    std::atomic<int> boundPort { 0 };      // read by server threads for the origin

    mutable std::mutex lock;
    mutable std::condition_variable changed;      // a request arrived, a release, stopping
    std::map<RouteKey, Route> routes;
    std::vector<RecordedRequest> recorded;
    bool stopping = false;
    std::shared_ptr<DemoService> demo;
    std::function<void (const std::string&)> requestLog;

    //==========================================================================
    bool start (int port)
    {
        // A second start without a stop fails and does not replace the running server.
        if (server != nullptr)
            return false;

        {
            std::lock_guard<std::mutex> guard (lock);
            // Cleared so that holds work again after an earlier stop.
            stopping = false;
        }

        server = std::make_unique<httplib::Server>();
        // Held and trickled replies each keep a thread busy.
        server->new_task_queue = [] { return new httplib::ThreadPool (32); };
        // Idle keep-alive connections are dropped after one second.
        server->set_keep_alive_timeout (1);

        auto handler = [this] (const httplib::Request& req, httplib::Response& res) { handle (req, res); };
        // The pattern matches any path for these methods, so handle does all the routing itself.
        server->Get (".*", handler);
        server->Post (".*", handler);
        server->Put (".*", handler);
        server->Patch (".*", handler);
        server->Delete (".*", handler);
        server->Options (".*", handler);

        // Port 0 asks for any free port, and bind_to_any_port returns the chosen port or -1; a
        // fixed port that cannot be bound becomes -1.
        if (port == 0)
            boundPort = server->bind_to_any_port ("127.0.0.1");
        else
            boundPort = server->bind_to_port ("127.0.0.1", port) ? port : -1;

        if (boundPort <= 0)
        {
            server.reset();
            boundPort = 0;
            return false;
        }

        auto* s = server.get();
        // Only the raw server pointer is captured; stop joins this thread before it resets the
        // server.
        listenThread = std::thread ([s] { s->listen_after_bind(); });

        // stop() only works once the accept loop runs.
        for (int i = 0; i < 5000 && ! server->is_running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // False if the accept loop did not start within about five seconds; the server then stays
        // in place for stop to tear down.
        return server->is_running();
    }

    void stop()
    {
        if (server == nullptr)
            return;

        {
            std::lock_guard<std::mutex> guard (lock);
            // Set and announced before server->stop, so handlers waiting for a release or pausing
            // in a trickle return and give back their threads.
            stopping = true;
        }
        changed.notify_all();

        server->stop();
        if (listenThread.joinable())
            listenThread.join();

        server.reset();
        boundPort = 0;
    }

    std::string origin() const
    {
        return "http://127.0.0.1:" + std::to_string (boundPort);
    }

    //==========================================================================
    void handle (const httplib::Request& req, httplib::Response& res)
    {
        auto rec = recordRequest (req);

        // Replies go out byte for byte as scripted: the library would otherwise
        // compress text bodies for clients that accept gzip.
        const_cast<httplib::Request&> (req).headers.erase ("Accept-Encoding");

        ScriptedReply reply;
        bool scripted = false;
        std::shared_ptr<DemoService> demoService;

        {
            std::lock_guard<std::mutex> guard (lock);
            // Recorded before routing, under the lock, so waitForRequests sees the request even if
            // its reply is held.
            recorded.push_back (rec);

            auto found = routes.find ({ rec.method, rec.path });

            // A HEAD request answers like the GET of the same path.
            if (found == routes.end() && rec.method == "HEAD")
                found = routes.find ({ "GET", rec.path });

            if (found != routes.end() && ! found->second.replies.empty())
            {
                auto& route = found->second;
                // The last reply repeats once the sequence runs out: with three replies, the
                // fourth and fifth requests get the third. A route with an empty sequence falls
                // through to the demo service.
                reply = route.replies[std::min (route.served, route.replies.size() - 1)];
                ++route.served;
                scripted = true;
            }

            // Copied so that the demo answers outside the lock and stays alive if useDemoData
            // replaces it in the meantime.
            demoService = demo;
        }
        changed.notify_all();

        if (! scripted)
        {
            if (demoService != nullptr)
                reply = demoService->answer (rec, origin());
            else
                reply = ScriptedReply::json (404, R"({"error": "Not found"})");
        }

        // HEAD uses the release of the GET route, matching the route lookup above.
        const auto heldMethod = rec.method == "HEAD" ? "GET" : rec.method;
        // A hold with a negative holdAfter waits before anything is sent; if the server stops
        // meanwhile, the answer is 503 and the request is not logged.
        if (reply.hold && reply.holdAfter < 0 && ! waitForRelease (heldMethod, rec.path))
        {
            res.status = 503;
            res.set_content (R"({"error": "Server stopping"})", "application/json");
            return;
        }

        // Trickled bodies wait between pieces until the server stops.
        writeReply (reply, res, [this] (std::chrono::milliseconds delay) { return pause (delay); },
                    [this, heldMethod, path = rec.path] { return waitForRelease (heldMethod, path); });
        // The status is logged when the response is set up; a body sent by a provider goes out
        // after handle returns.
        logRequest (rec, res.status);
    }

    bool waitForRelease (const std::string& method, const std::string& path)
    {
        std::unique_lock<std::mutex> guard (lock);
        // Returns at once when the route was never scripted or is already released.
        changed.wait (guard, [&]
        {
            if (stopping)
                return true;

            auto found = routes.find ({ method, path });
            return found == routes.end() || found->second.released;
        });
        return ! stopping;
    }

    bool pause (std::chrono::milliseconds delay)
    {
        std::unique_lock<std::mutex> guard (lock);
        // wait_for with a predicate is true when stopping became true, so the result is true only
        // after the full delay.
        return ! changed.wait_for (guard, delay, [this] { return stopping; });
    }

    void logRequest (const RecordedRequest& rec, int status)
    {
        // The callback is copied and called outside the lock, so a log that calls back into the
        // fixture does not deadlock on the non-recursive mutex.
        std::function<void (const std::string&)> log;
        {
            std::lock_guard<std::mutex> guard (lock);
            log = requestLog;
        }

        if (log)
            log (requestLogLine (rec, status));
    }
};

//==============================================================================
WebServiceFixture::WebServiceFixture() : impl (std::make_unique<Impl>()) {}

WebServiceFixture::~WebServiceFixture()
{
    // Stops a running server so that its thread is joined before impl is destroyed.
    stop();
}

bool WebServiceFixture::start()             { return impl->start (0); }
bool WebServiceFixture::start (int port)    { return impl->start (port); }
void WebServiceFixture::stop()              { impl->stop(); }
int WebServiceFixture::port() const         { return impl->boundPort; }
std::string WebServiceFixture::origin() const { return impl->origin(); }

void WebServiceFixture::script (const std::string& method, const std::string& path, const ScriptedReply& reply)
{
    scriptSequence (method, path, { reply });
}

void WebServiceFixture::scriptSequence (const std::string& method, const std::string& path,
                                        const std::vector<ScriptedReply>& replies)
{
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        // Creates the route if needed and resets its count and release flag, so an earlier release
        // does not carry over to the new script.
        auto& route = impl->routes[{ method, path }];
        route.replies = replies;
        route.served = 0;
        route.released = false;
    }
    impl->changed.notify_all();
}

void WebServiceFixture::useDemoData()
{
    useDemoData (WEBSERVICE_DEMO_DIR, "current");
}

bool WebServiceFixture::useDemoData (const std::string& dataFolder, const std::string& versionMode)
{
    DemoService::VersionMode mode;
    // On an unknown mode or unusable data, the previous demo service, if there is one, stays in
    // use.
    if (! DemoService::parseVersionMode (versionMode, mode))
        return false;

    auto service = std::make_shared<DemoService> (dataFolder, mode);
    if (! service->isUsable())
        return false;

    std::lock_guard<std::mutex> guard (impl->lock);
    impl->demo = std::move (service);
    return true;
}

bool WebServiceFixture::generateProducts (int count, const std::string& ownerEmail)
{
    std::shared_ptr<DemoService> service;
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        service = impl->demo;
    }
    return service != nullptr && service->addGeneratedProducts (count, ownerEmail);
}

bool WebServiceFixture::keepDemoStateIn (const std::string& path, std::string& note)
{
    std::shared_ptr<DemoService> service;
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        service = impl->demo;
    }
    return service != nullptr && service->keepStateIn (path, note);
}

void WebServiceFixture::setRequestLog (std::function<void (const std::string&)> log)
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->requestLog = std::move (log);
}

void WebServiceFixture::release (const std::string& path)
{
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        for (auto& [key, route] : impl->routes)
            if (path.empty() || key.second == path)
                route.released = true;
    }
    impl->changed.notify_all();
}

std::vector<RecordedRequest> WebServiceFixture::requests() const
{
    std::lock_guard<std::mutex> guard (impl->lock);
    return impl->recorded;
}

std::vector<RecordedRequest> WebServiceFixture::requestsTo (const std::string& path) const
{
    std::lock_guard<std::mutex> guard (impl->lock);
    std::vector<RecordedRequest> matching;
    for (auto& rec : impl->recorded)
        if (rec.path == path)
            matching.push_back (rec);
    return matching;
}

void WebServiceFixture::clearRequests()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->recorded.clear();
}

bool WebServiceFixture::waitForRequests (const std::string& path, size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard (impl->lock);
    // Counts every recorded request to the path since the last clearRequests, earlier ones and all
    // methods included; false on timeout.
    return impl->changed.wait_for (guard, timeout, [&]
    {
        return (size_t) std::count_if (impl->recorded.begin(), impl->recorded.end(),
                                       [&] (const RecordedRequest& r) { return r.path == path; }) >= n;
    });
}

int WebServiceFixture::closedPort()
{
    // A socket bound but never listening keeps the port taken for the whole
    // process, and connections to it are refused. Deliberately never closed.
    static const int port = []
    {
        // Static, so the socket is made once and every call returns the same port.
        int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 1;   // port 1 is privileged and unused on loopback

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;

        // Port 0 lets the system choose; getsockname reads the chosen port back in network byte
        // order.
        socklen_t size = sizeof (address);
        if (::bind (fd, (sockaddr*) &address, sizeof (address)) != 0
            || ::getsockname (fd, (sockaddr*) &address, &size) != 0)
        {
            ::close (fd);
            return 1;
        }

        return (int) ntohs (address.sin_port);
    }();

    return port;
}

} // namespace webservice
