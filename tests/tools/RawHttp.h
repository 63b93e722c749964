#pragma once

// A minimal HTTP client on a plain socket, so tests see exactly the bytes the
// web-service fixture sends: headers as written, bodies cut short, connections
// closed early.

#include "support/Waits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

namespace rawhttp
{

struct Reply
{
    bool connected = false;
    int connectError = 0;
    std::string head;       // status line and headers, without the blank line
    std::string body;       // everything after the blank line, as received
    int status = 0;

    /** The first value of a header, matched without regard to case; empty when absent. */
    std::string header (const std::string& name) const
    {
        auto lower = [] (std::string t)
        {
            std::transform (t.begin(), t.end(), t.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            return t;
        };

        auto text = lower (head);
        auto key = "\r\n" + lower (name) + ":";
        auto at = text.find (key);
        if (at == std::string::npos)
            return {};

        auto start = at + key.size();
        auto end = head.find ("\r\n", start);
        auto value = head.substr (start, end == std::string::npos ? std::string::npos : end - start);
        value.erase (0, value.find_first_not_of (' '));
        return value;
    }

    bool hasHeader (const std::string& name) const
    {
        auto lowerHead = head;
        std::transform (lowerHead.begin(), lowerHead.end(), lowerHead.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });
        auto lowerName = name;
        std::transform (lowerName.begin(), lowerName.end(), lowerName.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });
        return lowerHead.find ("\r\n" + lowerName + ":") != std::string::npos;
    }
};

/** Sends the request text as it is and reads until the server closes. */
inline Reply send (int port, const std::string& request)
{
    Reply reply;

    int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return reply;

    // A ceiling for hangs: a held reply waits as long as its test lets it.
    timeval timeout { hubtest::hangCeilingMs / 1000, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, (sockaddr*) &address, sizeof (address)) != 0)
    {
        reply.connectError = errno;
        ::close (fd);
        return reply;
    }

    reply.connected = true;
    ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);

    std::string all;
    char buffer[65536];
    for (;;)
    {
        auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            break;
        all.append (buffer, (size_t) n);
    }
    ::close (fd);

    auto split = all.find ("\r\n\r\n");
    reply.head = all.substr (0, split);
    reply.body = split == std::string::npos ? std::string() : all.substr (split + 4);

    if (reply.head.size() > 12)
        reply.status = std::atoi (reply.head.c_str() + 9);

    return reply;
}

/** A connection that reads the reply piece by piece. */
struct Connection
{
    explicit Connection (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        timeval timeout { hubtest::hangCeilingMs / 1000, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = fd >= 0 && ::connect (fd, (sockaddr*) &address, sizeof (address)) == 0;
    }

    ~Connection() { if (fd >= 0) ::close (fd); }

    bool send (const std::string& request) { return ::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size(); }

    /** Reads until the body holds at least this many bytes, or the server
        closed; the body so far. */
    std::string readBody (size_t atLeast)
    {
        for (;;)
        {
            const auto split = all.find ("\r\n\r\n");
            if (split != std::string::npos && all.size() - (split + 4) >= atLeast)
                return all.substr (split + 4);
            char buffer[65536];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return split == std::string::npos ? std::string() : all.substr (split + 4);
            all.append (buffer, (size_t) n);
        }
    }

    int fd = -1;
    bool connected = false;
    std::string all;
};

/** A GET that asks the server to close the connection after its reply. */
inline Reply get (int port, const std::string& target, const std::string& extraHeaders = {})
{
    return send (port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         + extraHeaders + "\r\n");
}

/** Decodes a chunked body; complete is false when the final chunk is missing. */
inline std::string dechunk (const std::string& body, bool& complete)
{
    std::string out;
    size_t at = 0;
    complete = false;

    while (at < body.size())
    {
        auto lineEnd = body.find ("\r\n", at);
        if (lineEnd == std::string::npos)
            return out;

        auto size = std::stoul (body.substr (at, lineEnd - at), nullptr, 16);
        at = lineEnd + 2;

        if (size == 0)
        {
            complete = true;
            return out;
        }

        out += body.substr (at, size);
        if (at + size > body.size())
            return out;
        at += size + 2;
    }
    return out;
}

} // namespace rawhttp
