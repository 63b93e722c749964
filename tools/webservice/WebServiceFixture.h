#pragma once

// The local web service as a test fixture: an HTTP server on 127.0.0.1 with
// an ephemeral port, started in-process. Routes answer from scripted replies
// (or from the demo data set when asked to); every request is recorded.
// Independent of the Hub's own code: it must not include anything from src/.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace webservice
{

struct RecordedRequest
{
    std::string method;
    std::string path;                                   // without the query
    std::string query;                                  // raw, without '?'
    std::multimap<std::string, std::string> params;     // decoded query keys
    std::multimap<std::string, std::string> headers;    // names lower-case
    std::string body;

    std::string header (const std::string& lowerName) const;
};

struct ScriptedReply
{
    enum class Length
    {
        correct,  // Content-Length equals the body's size
        absent,   // chunked transfer, no Content-Length
        wrong     // Content-Length is announcedLength, whatever the body is
    };

    int status = 200;
    std::multimap<std::string, std::string> headers;    // e.g. {"Content-Type","application/json"}
    std::string body;
    std::string bodyFile;                                // serve this file's bytes instead of body (streamed)
    Length length = Length::correct;
    int64_t announcedLength = -1;                        // for Length::wrong
    int64_t truncateAfter = -1;                          // close the connection after N body bytes
    size_t trickleChunkBytes = 0;                        // >0: send the body in chunks of this size...
    std::chrono::milliseconds trickleDelay { 0 };        // ...with this pause between chunks
    bool hold = false;                                   // wait until release() before answering...
    int64_t holdAfter = -1;                              // ...or, when not negative, after this many body bytes
    std::string redirectTo;                              // answer 302 with this Location

    static ScriptedReply json (int status, const std::string& body);
    static ScriptedReply text (int status, const std::string& body, const std::string& contentType = "text/plain");
};

class WebServiceFixture
{
public:
    WebServiceFixture();
    ~WebServiceFixture();

    /** Starts on 127.0.0.1 with an ephemeral port; false when it could not. */
    bool start();
    void stop();

    int port() const;
    /** "http://127.0.0.1:<port>" */
    std::string origin() const;

    /** Scripts a route: method ("GET", "POST", ...) and exact path. A path
        scripted again replaces the earlier reply. Unscripted routes answer
        from the demo data set when useDemoData() was called, else 404. */
    void script (const std::string& method, const std::string& path, const ScriptedReply& reply);

    /** Scripted replies given in turn for consecutive requests of one route
        (the last one repeats). */
    void scriptSequence (const std::string& method, const std::string& path, const std::vector<ScriptedReply>& replies);

    /** Answers unscripted routes as the demo server does. */
    void useDemoData();

    /** Adds a generated catalogue of count products (ids "g0001" …, each
        with its own image "/images/gNNNN.png" and page "/products/gNNNN/"),
        owned by ownerEmail, to the demo data set. Call after useDemoData;
        false without demo data or for an unusable count or account. */
    bool generateProducts (int count, const std::string& ownerEmail = "demo@quorvelle.test");

    /** Lets held replies of the route go (all routes when path is empty).
        The route stays released until it is scripted again, so a release
        that comes before the request arrives does not leave it hanging. */
    void release (const std::string& path = {});

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo (const std::string& path) const;
    void clearRequests();

    /** Waits until at least n requests reached the path; false on time-out. */
    bool waitForRequests (const std::string& path, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds (5)) const;

    /** A loopback port on which nothing listens ("no connection"). */
    static int closedPort();

    //==========================================================================
    // Used by the standalone demo server.

    /** Starts on 127.0.0.1 with the given port (0 picks a free one). */
    bool start (int port);

    /** Answers unscripted routes from this demo data folder; versionMode is
        "current", "newer" or "mandatory". False when the folder is unusable. */
    bool useDemoData (const std::string& dataFolder, const std::string& versionMode);

    /** Keeps the demo data's changes in this file across restarts (see
        DemoService::keepStateIn); call after useDemoData. False without
        demo data or when the file could not be read (note says what became
        of it; the server still goes on from the data set). */
    bool keepDemoStateIn (const std::string& path, std::string& note);

    /** Called on a server thread with one line per answered request; the
        line never holds a request body, a password or a token. */
    void setRequestLog (std::function<void (const std::string& line)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Archives for tests and the demo, made by Python's zipfile (never by the
    Hub's code) and cached under the build folder. Returns the archive's path;
    name is one of the layouts listed in tools/fixtures/README.md. */
std::string fixtureArchive (const std::string& name);

} // namespace webservice
