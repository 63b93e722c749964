#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** One HTTP request as the Hub makes it. */
struct HttpRequest
{
    juce::String url;
    juce::String verb = "GET";
    /** Extra header lines, "\r\n"-separated, exactly as the caller builds
        them (e.g. "Content-Type: application/json\r\nAuthorization: Bearer x"). */
    juce::String headers;
    juce::MemoryBlock body;
    int connectTimeoutMs = 10000;
    /** A transfer that moves no byte for this long is given up (0: never),
        so a server that stops answering cannot hold a worker for ever. */
    int stallTimeoutMs = 60000;
    /** Up to this many redirects are followed. A request that carries
        credentials follows them only on its own origin, unless it is a file
        download that may leave it (below). No hop goes from https to http. */
    int maxRedirects = 5;
    bool carriesCredentials = false;
    /** File downloads (a product archive behind a storage host): credentialed
        redirects may leave the origin; the credential headers are dropped
        from the first hop that leaves it and from every hop after. Calls of
        the web API itself never set this: a 307 would resend a password or a
        body elsewhere. */
    bool followRedirectsOffOrigin = false;
    /** A reply read into memory (perform) that grows past this ends the
        transfer as incomplete; large bodies go through download's sink. */
    juce::int64 maxBodyBytes = 64 * 1024 * 1024;
};

/** What came back. status is 0 when no connection was made. */
struct HttpResponse
{
    int status = 0;
    bool connected = false;
    /** True only when the transfer ended without a stream error and the
        byte count matched an announced Content-Length. */
    bool complete = false;
    juce::MemoryBlock body;
    juce::StringPairArray headers;   // lower-case names; the first 100 names of a reply
    juce::int64 announcedLength = -1;
    juce::String error;              // for the log: never holds header texts
    /** A redirect came back and was not followed (error says why: too many,
        a loop, https to http, another server); status is the redirect's. */
    bool redirectNotFollowed = false;

    /** The body as text for showing or logging: bytes that are not UTF-8
        read as U+FFFD. A body meant as JSON goes to parseJsonReply as bytes. */
    juce::String bodyAsText() const;
};

/** Blocking HTTP over libcurl with certificate checks on. Call from worker
    threads only. Thread-safe: each call has its own handle. */
class HttpClient
{
public:
    /** Performs the request and reads the whole body into memory. */
    static HttpResponse perform (const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

    /** Streams the body into the sink as it arrives (nothing is held in
        memory). onProgress gets (bytes so far, announced length or -1) as
        bytes arrive, and again with the same numbers while the transfer
        waits for more (every 50 ms or so). A
        sink write that fails ends the transfer as incomplete. The returned
        body is empty. */
    using Sink = std::function<bool (const void* data, size_t numBytes)>;
    using Progress = std::function<void (juce::int64 received, juce::int64 total)>;
    static HttpResponse download (const HttpRequest& request, const Sink& sink,
                                  const Progress& onProgress = {},
                                  const std::atomic<bool>* cancel = nullptr);

    /** Why a redirect of the request from one address to the next must not
        be followed, as a short text for the user; empty when it may be.
        redirectsSoFar counts the redirects already followed; seenBefore says
        the next address was already asked for in this chain. */
    static juce::String checkRedirect (const HttpRequest& request, const juce::String& fromUrl,
                                       const juce::String& toUrl, int redirectsSoFar, bool seenBefore);
};
