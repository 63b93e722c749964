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
    /** Redirects are followed only to the same origin when the request
        carries credentials; otherwise up to this many anywhere. */
    int maxRedirects = 5;
    bool carriesCredentials = false;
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
    juce::StringPairArray headers;   // lower-case names
    juce::int64 announcedLength = -1;
    juce::String error;              // for the log: never holds header texts

    juce::String bodyAsText() const { return body.toString(); }
};

/** Blocking HTTP over libcurl with certificate checks on. Call from worker
    threads only. Thread-safe: each call has its own handle. */
class HttpClient
{
public:
    /** Performs the request and reads the whole body into memory. */
    static HttpResponse perform (const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

    /** Streams the body into the sink as it arrives (nothing is held in
        memory). onProgress gets (bytes so far, announced length or -1). A
        sink write that fails ends the transfer as incomplete. The returned
        body is empty. */
    using Sink = std::function<bool (const void* data, size_t numBytes)>;
    using Progress = std::function<void (juce::int64 received, juce::int64 total)>;
    static HttpResponse download (const HttpRequest& request, const Sink& sink,
                                  const Progress& onProgress = {},
                                  const std::atomic<bool>* cancel = nullptr);
};
