/*
 * Turns a ScriptedReply into an httplib response. Headers are copied except the length and
 * encoding ones, and a redirect sets Location. The body goes to httplib as a content provider,
 * which reads from a shared BodySource after writeReply has returned. One sendFrom function makes
 * each piece and applies the cut, the one-time hold point and the trickle delays; the three Length
 * cases wrap it for a correct Content-Length, chunked transfer or a chosen wrong length. A
 * provider that returns false makes the server close the connection, and that is how cut and
 * stopped bodies end.
 */
#include "ReplyWriter.h"
#include "RequestRecord.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace webservice
{

namespace
{
    /** The bytes of one reply body, from memory or streamed from a file. */
    class BodySource
    {
    public:
        // Keeps its own copies of the body text and file name, because it outlives the reply it
        // was made from. A file that cannot be opened leaves total at 0 and isUsable false.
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

            // The size is taken once by seeking to the end; each later read seeks back to its own
            // offset.
            file.seekg (0, std::ios::end);
            total = (size_t) file.tellg();
            file.seekg (0);
        }

        bool isUsable() const       { return fileName.empty() || (bool) file; }
        size_t size() const         { return total; }

        /** Reads up to maxBytes from offset; empty at the end or on a read error. */
        std::string read (size_t offset, size_t maxBytes)
        {
            // The count is clamped to what remains: with total 1000, read (900, 65536) returns 100
            // bytes.
            if (offset >= total || maxBytes == 0)
                return {};

            auto count = std::min (maxBytes, total - offset);

            if (fileName.empty())
                return text.substr (offset, count);

            std::string block (count, '\0');
            // A read that hit the end sets failbit, which would make the seek and read below fail,
            // so it is cleared first.
            file.clear();
            file.seekg ((std::streamoff) offset);
            file.read (block.data(), (std::streamsize) count);
            // A short read shrinks the block to what arrived, so an empty result tells sendFrom to
            // close.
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

void writeReply (const ScriptedReply& reply, httplib::Response& res,
                 const std::function<bool (std::chrono::milliseconds)>& pause,
                 const std::function<bool()>& waitForRelease)
{
    res.status = reply.status;
    std::string contentType = "application/octet-stream";

    for (auto& [name, value] : reply.headers)
    {
        // Content-Type is held back to be passed with the body; Content-Length and
        // Transfer-Encoding are dropped because reply.length decides how the length is sent.
        auto lower = lowerCaseHeaderName (name);

        if (lower == "content-type")
            contentType = value;
        else if (lower != "content-length" && lower != "transfer-encoding")
            res.set_header (name, value);
    }

    if (! reply.redirectTo.empty())
    {
        // A redirect with a non-3xx status goes out as 302: status 200 with redirectTo becomes
        // 302, while 301 stays.
        if (reply.status < 300 || reply.status > 399)
            res.status = 302;
        res.set_header ("Location", reply.redirectTo);
    }

    // Shared so that the providers below, called after this function returns, keep the open file
    // and the text alive.
    auto source = std::make_shared<BodySource> (reply);

    if (! source->isUsable())
    {
        res.status = 500;
        res.set_content (R"({"error": "Reply file missing"})", "application/json");
        return;
    }

    // limit is how many body bytes ever go out: a 1000-byte body with truncateAfter 400 gives
    // limit 400 and truncated true, and a negative truncateAfter sends everything.
    auto limit = reply.truncateAfter >= 0 ? std::min ((size_t) reply.truncateAfter, source->size())
                                          : source->size();
    auto truncated = limit < source->size();
    auto chunk = reply.trickleChunkBytes > 0 ? reply.trickleChunkBytes : blockSize;
    auto delay = reply.trickleChunkBytes > 0 ? reply.trickleDelay : std::chrono::milliseconds (0);

    // A reply held within its body stops there once, until it is released.
    const auto holdAt = reply.hold && reply.holdAfter >= 0 ? std::min ((size_t) reply.holdAfter, limit) : limit;
    // With holdAfter 100 and limit 400, holdAt is 100 and held starts true; a holdAfter at or past
    // limit never stops. The fixture's handler waits out a hold with a negative holdAfter before
    // it calls writeReply.
    auto held = std::make_shared<bool> (holdAt < limit);

    // Sends one piece of the body from offset; false closes the connection.
    auto sendFrom = [pause, waitForRelease, source, limit, truncated, chunk, delay, holdAt, held]
                    (size_t offset, httplib::DataSink& sink) -> bool
    {
        // At limit the reply ends well only if the whole body was sent; a truncated body returns
        // false, so the connection closes short of what it announced.
        if (offset >= limit)
            return ! truncated && offset >= source->size();

        if (*held && offset >= holdAt)
        {
            *held = false;
            // The first piece at or past holdAt clears held and waits here, with no trickle delay
            // before it.
            if (waitForRelease && ! waitForRelease())
                return false;
        }
        else if (offset > 0 && delay.count() > 0 && ! pause (delay))
        {
            // Trickle delays come only between pieces; a false pause means the server is stopping.
            return false;
        }

        // While still held, pieces stop at holdAt: with a 64 KiB chunk and holdAt 100, the call at
        // offset 0 sends 100 bytes and the next call waits.
        const auto end = *held ? holdAt : limit;
        auto block = source->read (offset, std::min (chunk, end - offset));
        if (block.empty())
            return false;

        return sink.write (block.data(), block.size());
    };

    switch (reply.length)
    {
        case ScriptedReply::Length::correct:
            // Content-Length is the full body size even when limit is smaller, so a truncated
            // reply announces more than it sends.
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
                    // done() writes the closing empty chunk; a truncated body goes to sendFrom
                    // instead, which returns false, so the stream ends without that chunk.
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
            // A negative announced length counts as 0.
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
                    // Writes from offset to limit in one call. Announced 10 with a 25-byte body
                    // sends all 25 bytes at once. Announced 40 sends 25, then the next call, at
                    // offset 25, returns false and closes.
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

} // namespace webservice
