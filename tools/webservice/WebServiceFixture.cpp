#include "WebServiceFixture.h"

#include "DemoService.h"
#include "RequestLogLine.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace webservice
{

//==============================================================================
std::string RecordedRequest::header (const std::string& lowerName) const
{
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
namespace fixture_detail
{
    std::string toLower (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }

    int hexDigit (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** Percent-decoding as in a query: '+' is a space, a broken escape stays as it is. */
    std::string decodeQueryPart (const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '+')
                out += ' ';
            else if (text[i] == '%' && i + 2 < text.size()
                     && hexDigit (text[i + 1]) >= 0 && hexDigit (text[i + 2]) >= 0)
            {
                out += (char) (hexDigit (text[i + 1]) * 16 + hexDigit (text[i + 2]));
                i += 2;
            }
            else
                out += text[i];
        }
        return out;
    }

    /** The query's keys and values, decoded; form bodies are not mixed in. */
    std::multimap<std::string, std::string> decodeQuery (const std::string& query)
    {
        std::multimap<std::string, std::string> params;
        size_t start = 0;

        while (start < query.size())
        {
            auto end = query.find ('&', start);
            if (end == std::string::npos)
                end = query.size();

            auto pair = query.substr (start, end - start);
            if (! pair.empty())
            {
                auto equals = pair.find ('=');
                if (equals == std::string::npos)
                    params.emplace (decodeQueryPart (pair), std::string());
                else
                    params.emplace (decodeQueryPart (pair.substr (0, equals)), decodeQueryPart (pair.substr (equals + 1)));
            }
            start = end + 1;
        }
        return params;
    }

    RecordedRequest record (const httplib::Request& req)
    {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;

        auto question = req.target.find ('?');
        if (question != std::string::npos)
            rec.query = req.target.substr (question + 1);

        rec.params = decodeQuery (rec.query);

        for (auto& [name, value] : req.headers)
            rec.headers.emplace (toLower (name), value);

        rec.body = req.body;
        return rec;
    }

    /** The bytes of one reply body, from memory or streamed from a file. */
    class BodySource
    {
    public:
        explicit BodySource (const ScriptedReply& reply)
            : text (reply.body), fileName (reply.bodyFile)
        {
            if (fileName.empty())
            {
                total = text.size();
                return;
            }

            file.open (fileName, std::ios::binary);
            if (! file)
                return;

            file.seekg (0, std::ios::end);
            total = (size_t) file.tellg();
            file.seekg (0);
        }

        bool isUsable() const       { return fileName.empty() || (bool) file; }
        size_t size() const         { return total; }

        /** Reads up to maxBytes from offset; empty at the end or on a read error. */
        std::string read (size_t offset, size_t maxBytes)
        {
            if (offset >= total || maxBytes == 0)
                return {};

            auto count = std::min (maxBytes, total - offset);

            if (fileName.empty())
                return text.substr (offset, count);

            std::string block (count, '\0');
            file.clear();
            file.seekg ((std::streamoff) offset);
            file.read (block.data(), (std::streamsize) count);
            block.resize ((size_t) std::max<std::streamsize> (0, file.gcount()));
            return block;
        }

    private:
        std::string text;
        std::string fileName;
        std::ifstream file;
        size_t total = 0;
    };

    constexpr size_t blockSize = 64 * 1024;
}

//==============================================================================
struct WebServiceFixture::Impl
{
    struct Route
    {
        std::vector<ScriptedReply> replies;
        size_t served = 0;
        bool released = false;
    };

    using RouteKey = std::pair<std::string, std::string>;   // method, path

    std::unique_ptr<httplib::Server> server;
    std::thread listenThread;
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
        if (server != nullptr)
            return false;

        {
            std::lock_guard<std::mutex> guard (lock);
            stopping = false;
        }

        server = std::make_unique<httplib::Server>();
        // Held and trickled replies each keep a thread busy.
        server->new_task_queue = [] { return new httplib::ThreadPool (32); };
        server->set_keep_alive_timeout (1);

        auto handler = [this] (const httplib::Request& req, httplib::Response& res) { handle (req, res); };
        server->Get (".*", handler);
        server->Post (".*", handler);
        server->Put (".*", handler);
        server->Patch (".*", handler);
        server->Delete (".*", handler);
        server->Options (".*", handler);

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
        listenThread = std::thread ([s] { s->listen_after_bind(); });

        // stop() only works once the accept loop runs.
        for (int i = 0; i < 5000 && ! server->is_running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return server->is_running();
    }

    void stop()
    {
        if (server == nullptr)
            return;

        {
            std::lock_guard<std::mutex> guard (lock);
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
        auto rec = fixture_detail::record (req);

        // Replies go out byte for byte as scripted: the library would otherwise
        // compress text bodies for clients that accept gzip.
        const_cast<httplib::Request&> (req).headers.erase ("Accept-Encoding");

        ScriptedReply reply;
        bool scripted = false;
        std::shared_ptr<DemoService> demoService;

        {
            std::lock_guard<std::mutex> guard (lock);
            recorded.push_back (rec);

            auto found = routes.find ({ rec.method, rec.path });

            // A HEAD request answers like the GET of the same path.
            if (found == routes.end() && rec.method == "HEAD")
                found = routes.find ({ "GET", rec.path });

            if (found != routes.end() && ! found->second.replies.empty())
            {
                auto& route = found->second;
                reply = route.replies[std::min (route.served, route.replies.size() - 1)];
                ++route.served;
                scripted = true;
            }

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

        if (reply.hold && ! waitForRelease (rec.method == "HEAD" ? "GET" : rec.method, rec.path))
        {
            res.status = 503;
            res.set_content (R"({"error": "Server stopping"})", "application/json");
            return;
        }

        apply (reply, res);
        logRequest (rec, res.status);
    }

    bool waitForRelease (const std::string& method, const std::string& path)
    {
        std::unique_lock<std::mutex> guard (lock);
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
        return ! changed.wait_for (guard, delay, [this] { return stopping; });
    }

    void logRequest (const RecordedRequest& rec, int status)
    {
        std::function<void (const std::string&)> log;
        {
            std::lock_guard<std::mutex> guard (lock);
            log = requestLog;
        }

        if (log)
            log (requestLogLine (rec, status));
    }

    //==========================================================================
    void apply (const ScriptedReply& reply, httplib::Response& res)
    {
        using namespace fixture_detail;

        res.status = reply.status;
        std::string contentType = "application/octet-stream";

        for (auto& [name, value] : reply.headers)
        {
            auto lower = toLower (name);

            if (lower == "content-type")
                contentType = value;
            else if (lower != "content-length" && lower != "transfer-encoding")
                res.set_header (name, value);
        }

        if (! reply.redirectTo.empty())
        {
            if (reply.status < 300 || reply.status > 399)
                res.status = 302;
            res.set_header ("Location", reply.redirectTo);
        }

        auto source = std::make_shared<BodySource> (reply);

        if (! source->isUsable())
        {
            res.status = 500;
            res.set_content (R"({"error": "Reply file missing"})", "application/json");
            return;
        }

        auto limit = reply.truncateAfter >= 0 ? std::min ((size_t) reply.truncateAfter, source->size())
                                              : source->size();
        auto truncated = limit < source->size();
        auto chunk = reply.trickleChunkBytes > 0 ? reply.trickleChunkBytes : blockSize;
        auto delay = reply.trickleChunkBytes > 0 ? reply.trickleDelay : std::chrono::milliseconds (0);

        // Sends one piece of the body from offset; false closes the connection.
        auto sendFrom = [this, source, limit, truncated, chunk, delay] (size_t offset, httplib::DataSink& sink) -> bool
        {
            if (offset >= limit)
                return ! truncated && offset >= source->size();

            if (offset > 0 && delay.count() > 0 && ! pause (delay))
                return false;

            auto block = source->read (offset, std::min (chunk, limit - offset));
            if (block.empty())
                return false;

            return sink.write (block.data(), block.size());
        };

        switch (reply.length)
        {
            case ScriptedReply::Length::correct:
                if (source->size() == 0)
                {
                    res.set_content (std::string(), contentType);
                    return;
                }

                res.set_content_provider (source->size(), contentType,
                    [sendFrom] (size_t offset, size_t, httplib::DataSink& sink) { return sendFrom (offset, sink); });
                return;

            case ScriptedReply::Length::absent:
                res.set_chunked_content_provider (contentType,
                    [sendFrom, limit, truncated] (size_t offset, httplib::DataSink& sink)
                    {
                        if (offset >= limit && ! truncated)
                        {
                            sink.done();
                            return true;
                        }
                        return sendFrom (offset, sink);
                    });
                return;

            case ScriptedReply::Length::wrong:
            {
                auto announced = (size_t) std::max<int64_t> (reply.announcedLength, 0);

                if (announced == 0)
                {
                    // Claims an empty body whatever the script holds.
                    res.set_content (std::string(), contentType);
                    return;
                }

                // The body goes out as it is: short of the announced length the
                // connection closes early, beyond it the extra bytes follow.
                res.set_content_provider (announced, contentType,
                    [sendFrom, limit, chunk] (size_t offset, size_t, httplib::DataSink& sink)
                    {
                        if (offset >= limit)
                            return false;

                        for (auto at = offset; at < limit; at += std::min (chunk, limit - at))
                            if (! sendFrom (at, sink))
                                return false;

                        return true;
                    });
                return;
            }
        }
    }
};

//==============================================================================
WebServiceFixture::WebServiceFixture() : impl (std::make_unique<Impl>()) {}

WebServiceFixture::~WebServiceFixture()
{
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
        int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 1;   // port 1 is privileged and unused on loopback

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;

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
