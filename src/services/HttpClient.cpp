/*
 * Performs HTTP and HTTPS requests with libcurl. perform keeps the reply body in memory; download
 * hands it to a caller's sink with progress reports. run drives a loop of hops: each hop builds a
 * fresh easy handle and header list, configures it, and runTransfer polls it while Hop's header
 * and write callbacks collect headers and body. A redirect reply's body is held aside while
 * checkRedirect decides whether to follow it, and run then rewrites the verb, the body and
 * credential dropping for the next hop. The last hop fills the HttpResponse, whose complete flag
 * also compares the received bytes with the announced length.
 */
#include "services/HttpClient.h"

#include "platform/Utf8Text.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <cstring>

// Redirects are handled here rather than by libcurl, so that a request that
// carries credentials can be kept on its own origin (or, for a file download,
// lose its credentials for good once it leaves it), no hop goes from https to
// http, and a redirect's body never reaches a download sink. Transfers run on
// a multi handle so that a cancel request is seen within a poll interval even
// while nothing arrives.

namespace httpclient_detail
{

// Longest wait in curl_multi_poll between cancel checks and the progress reports made while
// waiting.
constexpr int cancelPollMs = 50;
// A held redirect body above 1 MiB (1 << 20 bytes) aborts the transfer: writeCallback returns 0,
// which libcurl treats as a write error.
constexpr size_t maxHeldRedirectBody = 1 << 20;
// The Hub reads a handful of reply headers; each further name would make
// every later header line walk all the names kept so far.
constexpr int maxHeaderNames = 100;

void initialiseCurlOnce()
{
    // call_once runs curl_global_init a single time per process, even when several worker threads
    // start requests at the same moment.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr own the libcurl handles, so every early return in run and
// runTransfer releases them.
struct EasyDeleter  { void operator() (CURL* h) const noexcept  { curl_easy_cleanup (h); } };
struct MultiDeleter { void operator() (CURLM* h) const noexcept { curl_multi_cleanup (h); } };
struct ListDeleter  { void operator() (curl_slist* l) const noexcept { curl_slist_free_all (l); } };
struct UrlDeleter   { void operator() (CURLU* u) const noexcept { curl_url_cleanup (u); } };

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

/** Scheme, host and port of an address (default ports filled in). */
struct Origin
{
    juce::String scheme, host, port;
    bool valid = false;

    // Origins match only when both parsed as valid, so two addresses that cannot be parsed never
    // count as the same origin.
    bool operator== (const Origin& other) const
    {
        return valid && other.valid && scheme == other.scheme && host == other.host && port == other.port;
    }
};

// Returns an empty string when the part is missing or cannot be read; libcurl's copy is freed
// after it is decoded.
juce::String getUrlPart (CURLU* url, CURLUPart part, unsigned int flags)
{
    char* text = nullptr;

    if (curl_url_get (url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return {};

    auto result = platform::Utf8Text::decodeLossy (text, std::strlen (text));
    curl_free (text);
    return result;
}

Origin originOf (const juce::String& address)
{
    Origin origin;
    UrlHandle url (curl_url());

    if (url == nullptr || curl_url_set (url.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
        return origin;

    origin.scheme = getUrlPart (url.get(), CURLUPART_SCHEME, 0).toLowerCase();
    origin.host = getUrlPart (url.get(), CURLUPART_HOST, 0).toLowerCase();
    origin.port = getUrlPart (url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    origin.valid = origin.host.isNotEmpty() && (origin.scheme == "http" || origin.scheme == "https");
    return origin;
}

bool isRedirectStatus (long status)
{
    // Only these codes are redirects; 300 and 304 come back as ordinary replies.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isAcceptableVerb (const juce::String& verb)
{
    // Allows only uppercase ASCII letters. run uppercases and trims the verb first, so " get"
    // becomes "GET", while anything holding spaces, digits or CR/LF is refused before it could
    // reach the request line.
    return verb.isNotEmpty() && verb.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

bool isCredentialHeader (const juce::String& name)
{
    return name.equalsIgnoreCase ("authorization") || name.equalsIgnoreCase ("cookie")
        || name.equalsIgnoreCase ("proxy-authorization");
}

/** The caller's header text as separate header lines. Lines without a name
    are dropped, so nothing the caller passes can run into the request line. */
HeaderList buildHeaderList (const juce::String& headerText, bool dropCredentials, bool suppressFormType)
{
    // Header names are compared without case, as HTTP header names are case-insensitive.
    curl_slist* list = nullptr;
    bool hasContentType = false;

    auto append = [&list] (const juce::String& line)
    {
        if (auto* extended = curl_slist_append (list, line.toRawUTF8()))
            list = extended;
    };

    // Splitting on both CR and LF turns each CRLF pair into an extra empty token, which the check
    // below drops.
    for (auto line : juce::StringArray::fromTokens (headerText, "\r\n", {}))
    {
        line = line.trimStart();
        auto name = line.upToFirstOccurrenceOf (":", false, false).trim();

        // A line is kept only when it has a non-empty name before its first colon with no space or
        // tab in it: "X-A: 1" is kept, while ": 1" and "Bad Name: 1" are dropped.
        if (line.isEmpty() || ! line.containsChar (':') || name.isEmpty() || name.containsAnyOf (" \t"))
            continue;

        // Once a redirect has left the starting origin, Authorization, Cookie and
        // Proxy-Authorization are left out of every later hop.
        if (dropCredentials && isCredentialHeader (name))
            continue;

        hasContentType = hasContentType || name.equalsIgnoreCase ("content-type");
        append (line);
    }

    // libcurl would otherwise announce a form body, and wait for a
    // "100 Continue" that many servers never send.
    if (suppressFormType && ! hasContentType)
        append ("Content-Type:");

    // A header with nothing after its colon tells libcurl to leave that header out; here that is
    // its own Expect header, on every hop.
    append ("Expect:");
    return HeaderList (list);
}

/** The state of one request and its reply (one hop of a redirect chain). */
struct Hop
{
    // The easy handle's header and write callbacks fill this state, run reads it after the
    // transfer, and describeFailure turns its flags into text.
    CURL* handle = nullptr;
    const HttpClient::Sink* sink = nullptr;         // null: the body is kept in memory
    const HttpClient::Progress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    juce::int64 maxBodyBytes = -1;                 // in-memory bodies only; -1: no limit

    juce::StringPairArray headers;
    juce::MemoryBlock body;
    // Body of a redirect reply, kept away from the sink until run knows whether the redirect is
    // followed.
    juce::MemoryBlock heldRedirectBody;
    // Counts only the bytes passed on through deliver, not held redirect bytes; run compares it
    // with announced to decide whether the reply is complete.
    juce::int64 received = 0;
    // Content-Length of the current reply, or -1 when libcurl reports none.
    juce::int64 announced = -1;
    // Set at the first body byte, or by run after a reply without a body; each new status line
    // clears it, so interim replies leave nothing behind.
    bool bodyStarted = false;
    bool holdingRedirect = false;
    bool sinkFailed = false;
    // bodyTooLarge also sets sinkFailed. Either flag makes the response incomplete, and
    // describeFailure reports the size case first.
    bool bodyTooLarge = false;
    bool cancelled = false;

    bool isCancelRequested() const
    {
        return cancel != nullptr && cancel->load();
    }

    // Runs once per reply, at its first body byte, when the final status and all its headers are
    // known. A redirect status without a Location header is handled as an ordinary reply.
    void startBody()
    {
        bodyStarted = true;

        long status = 0;
        curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
        holdingRedirect = isRedirectStatus (status) && headers.containsKey ("location");

        curl_off_t length = -1;
        if (curl_easy_getinfo (handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            announced = length;
    }

    // Returning false makes writeCallback return 0, which aborts the transfer with a write error.
    bool deliver (const char* data, size_t size)
    {
        if (sink != nullptr && *sink)
        {
            if (! (*sink) (data, size))
            {
                sinkFailed = true;
                return false;
            }
        }
        else
        {
            // Checked before appending. With maxBodyBytes 100, 60 bytes kept and 50 arriving, the
            // total of 110 exceeds 100, so the partial body is discarded and the reply fails.
            if (maxBodyBytes >= 0 && (juce::int64) body.getSize() + (juce::int64) size > maxBodyBytes)
            {
                bodyTooLarge = sinkFailed = true;
                body.reset();
                return false;
            }
            body.append (data, size);
        }

        received += (juce::int64) size;

        if (progress != nullptr && *progress)
            (*progress) (received, announced);

        return true;
    }

    /** The body's progress again while the transfer waits for more: a
        caller that holds reports back can tell what it held. */
    void tellProgressWhileWaiting() const
    {
        // Nothing is reported before body bytes arrive or while a redirect body is held.
        if (bodyStarted && ! holdingRedirect && received > 0 && progress != nullptr && *progress)
            (*progress) (received, announced);
    }

    /** A redirect that is not followed hands its held body on like any other. */
    bool releaseHeldBody()
    {
        holdingRedirect = false;

        if (heldRedirectBody.isEmpty())
            return true;

        // The held bytes go through deliver, so the sink, the size limit and progress apply to
        // them just as to a direct reply.
        auto held = std::move (heldRedirectBody);
        return deliver (static_cast<const char*> (held.getData()), held.getSize());
    }

    static size_t writeCallback (char* data, size_t size, size_t count, void* user)
    {
        auto& hop = *static_cast<Hop*> (user);
        auto numBytes = size * count;

        // Returning 0 on cancel stops the transfer at once; runTransfer also checks for
        // cancellation between polls.
        if (hop.isCancelRequested())
        {
            hop.cancelled = true;
            return 0;
        }

        if (! hop.bodyStarted)
            hop.startBody();

        if (hop.holdingRedirect)
        {
            // Going past the hold limit returns 0, so libcurl aborts with a write error.
            if (hop.heldRedirectBody.getSize() + numBytes > maxHeldRedirectBody)
                return 0;

            hop.heldRedirectBody.append (data, numBytes);
            return numBytes;
        }

        return hop.deliver (data, numBytes) ? numBytes : 0;
    }

    static size_t headerCallback (char* data, size_t size, size_t count, void* user)
    {
        auto& hop = *static_cast<Hop*> (user);
        auto numBytes = size * count;
        // Header bytes come from the server: read them lossily, never loosely.
        auto line = platform::Utf8Text::decodeLossy (data, numBytes).trimEnd();

        // Every status line, an interim one included, starts a new header set for this hop.
        if (line.startsWith ("HTTP/"))
        {
            // A new status line: interim replies (100 Continue) leave nothing behind.
            hop.headers.clear();
            hop.bodyStarted = false;
            return numBytes;
        }

        auto colon = line.indexOfChar (':');

        // colon > 0 skips lines without a name, such as the blank line that ends the headers.
        if (colon > 0)
        {
            auto name = line.substring (0, colon).trim().toLowerCase();
            auto value = line.substring (colon + 1).trim();
            auto existing = hop.headers.getValue (name, {});
            // Names beyond maxHeaderNames are ignored, but values for names already kept are still
            // joined.
            if (existing.isEmpty() && hop.headers.size() >= maxHeaderNames)
                return numBytes;
            // Names are lowercased and repeated headers are joined with ", ", so "Vary: a"
            // followed by "VARY: b" gives "vary" = "a, b".
            hop.headers.set (name, existing.isEmpty() ? value : existing + ", " + value);
        }

        return numBytes;
    }
};

// What changes from hop to hop: the address, the verb after a rewriting redirect, whether the body
// is sent, and whether credentials are dropped.
struct HopSettings
{
    juce::String url;
    juce::String verb;
    const juce::MemoryBlock* body = nullptr;
    bool sendBody = false;
    bool dropCredentials = false;
};

// Because of the short-circuit in set, the first failing setopt skips every later option and makes
// this return false, which run reports as a setup failure.
bool configure (CURL* handle, const HttpRequest& request, const HopSettings& settings,
                curl_slist* headers, Hop& hop, char* errorBuffer)
{
    auto ok = true;
    auto set = [&ok, handle] (CURLoption option, auto value)
    {
        ok = ok && curl_easy_setopt (handle, option, value) == CURLE_OK;
    };

    set (CURLOPT_URL, settings.url.toRawUTF8());
    // Limits both the first request and any redirect to http and https.
    set (CURLOPT_PROTOCOLS_STR, "http,https");
    set (CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set (CURLOPT_FOLLOWLOCATION, 0L);
    set (CURLOPT_SSL_VERIFYPEER, 1L);
    set (CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, as needed when transfers run on several
    // threads.
    set (CURLOPT_NOSIGNAL, 1L);
    // libcurl writes its detail text into errorBuffer, and describeFailure appends it.
    set (CURLOPT_ERRORBUFFER, errorBuffer);
    set (CURLOPT_USERAGENT, "Quorvelle Hub");
    // The list belongs to run's HeaderList, which lives until this hop's transfer has ended.
    set (CURLOPT_HTTPHEADER, headers);
    set (CURLOPT_WRITEFUNCTION, &Hop::writeCallback);
    set (CURLOPT_WRITEDATA, &hop);
    set (CURLOPT_HEADERFUNCTION, &Hop::headerCallback);
    set (CURLOPT_HEADERDATA, &hop);

    if (request.connectTimeoutMs > 0)
        set (CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);

    if (request.stallTimeoutMs > 0)
    {
        set (CURLOPT_LOW_SPEED_LIMIT, 1L);
        // A stall is less than 1 byte per second for whole seconds, rounded up: 1500 ms becomes 2
        // seconds, and 1 ms becomes 1.
        set (CURLOPT_LOW_SPEED_TIME, (long) juce::jmax (1, (request.stallTimeoutMs + 999) / 1000));
    }

    // A GET that carries a body falls through to the last branch, where it is sent with its body
    // and CUSTOMREQUEST "GET".
    if (settings.verb == "GET" && ! settings.sendBody)
    {
        set (CURLOPT_HTTPGET, 1L);
    }
    else if (settings.verb == "HEAD")
    {
        set (CURLOPT_NOBODY, 1L);
    }
    else
    {
        // Verbs that carry a body always announce its length, also when it
        // is empty: a server otherwise waits for a body that never comes.
        const bool bodyVerb = settings.verb == "POST" || settings.verb == "PUT" || settings.verb == "PATCH";
        if (settings.sendBody || bodyVerb)
        {
            // The length is set as well as the data, so libcurl does not measure the body with
            // strlen; an empty body goes out as "" with length 0.
            set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) settings.body->getSize());
            set (CURLOPT_POSTFIELDS, settings.body->isEmpty() ? "" : static_cast<const char*> (settings.body->getData()));
        }

        // POSTFIELDS makes libcurl send POST; any other verb, such as PUT or DELETE, replaces the
        // method name.
        if (settings.verb != "POST")
            set (CURLOPT_CUSTOMREQUEST, settings.verb.toRawUTF8());
    }

    return ok;
}

/** Runs one transfer to its end, its failure or its cancellation. */
CURLcode runTransfer (CURL* easy, Hop& hop)
{
    // Each hop gets its own multi handle. The easy handle is removed from it before returning, so
    // run can clean up the easy handle on its own.
    MultiHandle multi (curl_multi_init());

    if (multi == nullptr || curl_multi_add_handle (multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;

    auto result = CURLE_OK;
    auto finished = false;
    int running = 1;

    while (! finished)
    {
        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }

        int queued = 0;
        // Reads every queued message; only the DONE message for this easy handle ends the loop,
        // and its result becomes the transfer's code.
        while (auto* message = curl_multi_info_read (multi.get(), &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                result = message->data.result;
                finished = true;
            }
        }

        if (finished)
            break;

        // No transfer is left running, yet no DONE message was read: this is treated as a receive
        // error.
        if (running == 0)
        {
            result = CURLE_RECV_ERROR;
            break;
        }

        // Checked between polls, so even a transfer on which nothing arrives stops within
        // cancelPollMs.
        if (hop.isCancelRequested())
        {
            hop.cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }

        curl_multi_poll (multi.get(), nullptr, 0, cancelPollMs, nullptr);
        hop.tellProgressWhileWaiting();
    }

    curl_multi_remove_handle (multi.get(), easy);
    return result;
}

// The Hop flags come first because an aborted write reaches libcurl only as a generic write error.
// A full sink, for example, yields "could not store the received data" instead of libcurl's text.
juce::String describeFailure (CURLcode code, const char* errorBuffer, const Hop& hop)
{
    if (hop.cancelled)
        return "cancelled";

    if (hop.bodyTooLarge)
        return "the reply is larger than expected";

    if (hop.sinkFailed)
        return "could not store the received data";

    if (code == CURLE_OK)
        return {};

    const char* curlText = curl_easy_strerror (code);
    auto text = platform::Utf8Text::decodeLossy (curlText, std::strlen (curlText));

    // strnlen limits the read to CURL_ERROR_SIZE.
    if (errorBuffer[0] != 0)
        text << ": " << platform::Utf8Text::decodeLossy (errorBuffer, ::strnlen (errorBuffer, CURL_ERROR_SIZE));

    return text;
}

HttpResponse run (const HttpRequest& request, const HttpClient::Sink* sink,
                  const HttpClient::Progress* progress, const std::atomic<bool>* cancel)
{
    initialiseCurlOnce();

    HttpResponse response;
    const auto startOrigin = originOf (request.url);
    // Every address reached so far, so that hitting the limit can be told apart as a loop or as a
    // long chain.
    juce::StringArray visited { request.url };

    HopSettings settings;
    settings.url = request.url;
    settings.verb = request.verb.trim().toUpperCase();
    settings.body = &request.body;
    // True only for a non-empty body; a redirect that turns the request into GET clears it.
    settings.sendBody = ! request.body.isEmpty();

    if (! startOrigin.valid)
    {
        response.error = "not an http or https address";
        return response;
    }

    if (! isAcceptableVerb (settings.verb))
    {
        response.error = "unsupported request method";
        return response;
    }

    // Each pass is one hop; redirects counts the hops already followed, and checkRedirect compares
    // it with maxRedirects.
    for (int redirects = 0;; ++redirects)
    {
        // Also checked before each hop, so a cancel between hops opens no new connection.
        if (cancel != nullptr && cancel->load())
        {
            response.error = "cancelled";
            return response;
        }

        EasyHandle easy (curl_easy_init());
        // The form type is suppressed whenever a body goes out or the verb is POST, since
        // configure sets POST fields for an empty POST too.
        auto headers = buildHeaderList (request.headers, settings.dropCredentials,
                                        settings.sendBody || settings.verb == "POST");
        char errorBuffer[CURL_ERROR_SIZE] = {};

        Hop hop;
        hop.handle = easy.get();
        hop.sink = sink;
        hop.progress = progress;
        hop.cancel = cancel;
        // A download has no limit here because its bytes go to the sink.
        hop.maxBodyBytes = sink == nullptr ? request.maxBodyBytes : -1;

        if (easy == nullptr || ! configure (easy.get(), request, settings, headers.get(), hop, errorBuffer))
        {
            response.error = "could not set up the request";
            return response;
        }

        auto code = runTransfer (easy.get(), hop);

        long status = 0;
        curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &status);

        // A reply without a body never calls writeCallback, so its status, Location check and
        // length are read here.
        if (! hop.bodyStarted && status > 0)
            hop.startBody();

        // A HEAD reply announces the length of a body it never sends.
        if (settings.verb == "HEAD")
            hop.announced = -1;

        // Only a redirect reply that finished without error and has a Location header is
        // considered for following.
        if (code == CURLE_OK && hop.holdingRedirect)
        {
            char* target = nullptr;
            curl_easy_getinfo (easy.get(), CURLINFO_REDIRECT_URL, &target);
            // A target that is not UTF-8 reads as no address, and is not followed.
            juce::String next = target != nullptr ? platform::Utf8Text::decode (target, std::strlen (target)).value_or (juce::String())
                                                  : juce::String();
            auto nextOrigin = originOf (next);

            const auto refusal = HttpClient::checkRedirect (request, settings.url, next, redirects,
                                                             visited.contains (next));

            if (refusal.isEmpty())
            {
                // A 303 always, and a 301 or 302 after a POST, continue as GET without a body; a
                // HEAD stays HEAD. A 307 or 308 keeps its verb and body.
                if (status == 303 || ((status == 301 || status == 302) && settings.verb == "POST"))
                {
                    settings.verb = settings.verb == "HEAD" ? "HEAD" : "GET";
                    settings.sendBody = false;
                }

                // Once any hop leaves the starting origin, credentials stay dropped, even if a
                // later redirect comes back to it.
                settings.dropCredentials = settings.dropCredentials || ! (nextOrigin == startOrigin);
                settings.url = next;
                visited.add (next);
                continue;
            }

            // A refused redirect is returned as the reply itself: its body is released to the
            // caller and the refusal text becomes the error.
            response.error = refusal;
            response.redirectNotFollowed = true;

            if (! hop.releaseHeldBody())
                code = CURLE_WRITE_ERROR;
        }

        response.status = (int) status;
        response.connected = status > 0;
        response.headers = hop.headers;
        response.announcedLength = hop.announced;
        response.body = std::move (hop.body);

        auto failure = describeFailure (code, errorBuffer, hop);
        if (failure.isNotEmpty())
            response.error = failure;

        // complete needs the whole announced length. A reply that announced 1000 bytes and
        // delivered 600 is incomplete, and the next lines set the error "received 600 of 1000
        // bytes".
        response.complete = code == CURLE_OK && ! hop.sinkFailed && ! hop.cancelled
                         && (hop.announced < 0 || hop.received == hop.announced);

        if (code == CURLE_OK && ! response.complete && response.error.isEmpty())
            response.error = "received " + juce::String (hop.received) + " of "
                           + juce::String (hop.announced) + " bytes";

        return response;
    }
}

} // namespace httpclient_detail

// Returns an empty string when the redirect may be followed, otherwise the reason for refusing.
// The hop limit is checked last, so a redirect refused for its address is reported that way even
// past the limit.
juce::String HttpClient::checkRedirect (const HttpRequest& request, const juce::String& fromUrl,
                                       const juce::String& toUrl, int redirectsSoFar, bool seenBefore)
{
    using namespace httpclient_detail;

    const auto from = originOf (fromUrl);
    const auto to = originOf (toUrl);

    if (! to.valid)
        return "refused a redirect to an address that is not http or https";

    if (from.scheme == "https" && to.scheme == "http")
        return "refused a redirect from https to http";

    // The target is compared with the origin of the original request, not of this hop, so a
    // request with credentials never leaves the server it started on.
    if (request.carriesCredentials && ! request.followRedirectsOffOrigin && ! (to == originOf (request.url)))
        return "refused a redirect to another server";

    // With maxRedirects 3, three redirects are followed and the fourth (redirectsSoFar 3) is
    // refused; a target already visited is reported as a loop.
    if (redirectsSoFar >= request.maxRedirects)
        return seenBefore ? juce::String ("the server redirects in a loop")
                          : "too many redirects (more than " + juce::String (request.maxRedirects) + ")";
    return {};
}

HttpResponse HttpClient::perform (const HttpRequest& request, const std::atomic<bool>* cancel)
{
    // No sink and no progress: the body is kept in memory, up to request.maxBodyBytes.
    return httpclient_detail::run (request, nullptr, nullptr, cancel);
}

HttpResponse HttpClient::download (const HttpRequest& request, const Sink& sink,
                                   const Progress& onProgress, const std::atomic<bool>* cancel)
{
    // Without a sink the bytes would pile up in memory; refuse instead.
    if (! sink)
    {
        HttpResponse response;
        response.error = "no destination for the download";
        return response;
    }

    return httpclient_detail::run (request, &sink, &onProgress, cancel);
}

juce::String HttpResponse::bodyAsText() const
{
    // Bytes that are not valid UTF-8 are decoded lossily instead of failing.
    return platform::Utf8Text::decodeLossy (body.getData(), body.getSize());
}
