/*
 * Turns a byte buffer, a String, a MemoryBlock or a file's contents into a juce::var. The bytes
 * are checked as strict UTF-8 first. A Parser then walks them with one cursor, building arrays
 * itself and objects through a JsonObjectBuilder, and stops at the first fault with a status and a
 * reason that gives a byte offset. readFile opens the file with POSIX calls, refuses non-regular
 * or oversized files, reads to the end, and parses with the larger file key-name limit. integerIn
 * and intIn turn a parsed number into an integer within a range.
 */
#include "platform/JsonReader.h"

#include "platform/JsonObjectBuilder.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace jsonreader_detail
{
using Status = JsonReader::Status;

// The system's message for an errno value, made into a String for a Result's reason.
juce::String errorText (int err)
{
    const char* text = std::strerror (err);
    return Utf8Text::decodeLossy (text, std::strlen (text));
}

/** Recursive descent over bytes already checked as strict UTF-8. Recursion
    is bounded by maxDepth, checked before each descent; the objects are
    built, and their keys bounded, by a JsonObjectBuilder. */
class Parser
{
public:
    // begin is kept only so reasons can give byte offsets. The key-name limit differs between
    // parse and readFile, while the pair limit is always JsonReader::maxKeyPairs.
    Parser (const char* b, const char* e, int limit, size_t keyNameLimit)
        : begin (b), p (b), end (e), maxDepth (limit), objects (keyNameLimit, JsonReader::maxKeyPairs) {}

    JsonReader::Result run()
    {
        JsonReader::Result result;
        // Only a byte-order mark at the very start is skipped; byte offsets in reasons still count
        // from before it.
        if (end - p >= 3 && std::memcmp (p, "\xef\xbb\xbf", 3) == 0)
            p += 3;

        skipSpace();
        // Text holding only white space, or only the byte-order mark, fails here.
        if (p == end)
            return fail (Status::malformed, "empty");

        juce::var value;
        // The recursive methods return only a bool and leave the status and reason in failure and
        // failureReason, which are turned into a Result here.
        if (! parseValue (value, 0))
            return fail (failure, failureReason);

        skipSpace();
        // For "1 2" the value ends and the spaces are skipped at offset 2, so the reason reads
        // "text after the value at byte 2".
        if (p != end)
            return fail (Status::malformed, "text after the value at byte " + juce::String ((juce::int64) (p - begin)));

        result.value = std::move (value);
        result.status = Status::ok;
        return result;
    }

private:
    const char* begin;
    const char* p;
    const char* end;
    int maxDepth;
    Status failure = Status::malformed;
    juce::String failureReason;
    JsonObjectBuilder objects;
    std::string keyBytes;   // kept between keys

    // The value stays void in every failed Result.
    JsonReader::Result fail (Status status, const juce::String& reason) const
    {
        JsonReader::Result result;
        result.status = status;
        result.reason = reason;
        return result;
    }

    bool error (const char* what)
    {
        failure = Status::malformed;
        // The offset is the cursor's position when the fault is found, e.g. "truncated at byte 5"
        // for a five-byte "[1, 2" text.
        failureReason = juce::String (what) + " at byte " + juce::String ((juce::int64) (p - begin));
        return false;
    }

    void skipSpace() noexcept
    {
        // Only the four JSON white-space bytes are skipped; any other byte is left for the caller
        // to reject.
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool literal (const char* word)
    {
        const auto length = std::strlen (word);
        // The whole word must be present, so a text ending in "tru" fails. parseValue has already
        // set out, but that value is thrown away with the failed parse.
        if ((size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
            return error ("not JSON");
        p += length;
        return true;
    }

    bool parseValue (juce::var& out, int depth)
    {
        if (p == end)
            return error ("truncated");

        switch (*p)
        {
            // Depth counts only arrays and objects: the outermost one is level 1, and scalars
            // inside take their container's level.
            case '{':  return parseObject (out, depth + 1);
            case '[':  return parseArray (out, depth + 1);
            case '"':
            {
                juce::String s;
                if (! parseString (s))
                    return false;
                out = s;
                return true;
            }
            case 't':  out = true;  return literal ("true");
            case 'f':  out = false; return literal ("false");
            case 'n':  out = juce::var(); return literal ("null");
            default:
                // A leading '+' or '.' is not a JSON number and reads as "not JSON".
                if (*p == '-' || (*p >= '0' && *p <= '9'))
                    return parseNumber (out);
                return error ("not JSON");
        }
    }

    bool tooManyKeys()
    {
        failure = Status::tooManyKeys;
        failureReason = objects.failureReason();
        return false;
    }

    bool enter (int depth)
    {
        // With maxDepth 2, "[[1]]" reaches level 2 and passes, but "[[[1]]]" stops at level 3
        // before any deeper call is made.
        if (depth <= maxDepth)
            return true;
        failure = Status::tooDeep;
        failureReason = "nested deeper than " + juce::String (maxDepth) + " levels";
        return false;
    }

    /** After an item or a member: a comma (more follows) or the closing bracket. */
    bool separatorOrClose (char close, bool& more)
    {
        skipSpace();
        if (p == end)
            return error ("truncated");
        // The comma or bracket is consumed either way. After a trailing comma the next item starts
        // at the bracket, so "[1,]" fails as "not JSON" and "{"a":1,}" fails as "expected a key".
        more = *p == ',';
        if (! more && *p != close)
            return error (close == ']' ? "expected , or ]" : "expected , or }");
        ++p;
        return true;
    }

    bool parseArray (juce::var& out, int depth)
    {
        if (! enter (depth))
            return false;
        ++p;   // '['
        juce::Array<juce::var> items;
        skipSpace();
        // White space is skipped first so "[ ]" is empty too. When the text ends here, the loop
        // reports "truncated".
        if (p < end && *p == ']')
        {
            ++p;
            out = std::move (items);
            return true;
        }
        for (;;)
        {
            skipSpace();
            juce::var item;
            // Items are parsed at the array's own depth, and parseValue adds one only if an item
            // is itself a container.
            if (! parseValue (item, depth))
                return false;
            items.add (std::move (item));
            bool more = false;
            if (! separatorOrClose (']', more))
                return false;
            if (! more)
            {
                out = std::move (items);
                return true;
            }
        }
    }

    bool parseObject (juce::var& out, int depth)
    {
        if (! enter (depth))
            return false;
        ++p;   // '{'
        // The object is opened before its members so that its number and mark precede those of any
        // object nested in its values. A failed parse leaves it open, and the builder is discarded
        // with the Parser.
        auto object = objects.open();
        skipSpace();
        if (p < end && *p == '}')
        {
            ++p;
            out = objects.close (object);
            return true;
        }
        for (;;)
        {
            skipSpace();
            if (p == end)
                return error ("truncated");
            if (*p != '"')
                return error ("expected a key");
            if (! parseKey (keyBytes))
                return false;
            JsonObjectBuilder::KeyName* name = nullptr;   // an empty key is skipped, never made a name
            // The name is resolved before the value is parsed, because a nested object's keys
            // reuse keyBytes. An empty key still has its value parsed and checked, but that value
            // is not stored.
            if (! keyBytes.empty() && (name = objects.keyName (keyBytes)) == nullptr)
                return tooManyKeys();
            skipSpace();
            if (p == end || *p != ':')
                return error ("expected :");
            ++p;
            skipSpace();
            juce::var value;
            if (! parseValue (value, depth))
                return false;
            // set can refuse when this object's earlier keys push the pair total past maxKeyPairs.
            if (name != nullptr && ! objects.set (object, *name, std::move (value)))
                return tooManyKeys();
            bool more = false;
            if (! separatorOrClose ('}', more))
                return false;
            if (! more)
            {
                out = objects.close (object);
                return true;
            }
        }
    }

    static int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // For "00e9" the four digits build 0xe9. Fewer than four bytes left reads as a truncated
    // escape.
    bool readHex4 (juce::uint32& out)
    {
        if (end - p < 4)
            return error ("truncated escape");
        out = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto v = hexValue (p[i]);
            if (v < 0)
                return error ("bad escape");
            out = (out << 4) | (juce::uint32) v;
        }
        p += 4;
        return true;
    }

    // Encodes one code point, e.g. 0xe9 as the bytes 0xc3 0xa9. Callers pass only values below
    // 0x110000 and never a surrogate.
    static void appendUtf8 (std::string& s, juce::uint32 c)
    {
        if (c < 0x80)
            s += (char) c;
        else if (c < 0x800)
        {
            s += (char) (0xc0 | (c >> 6));
            s += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            s += (char) (0xe0 | (c >> 12));
            s += (char) (0x80 | ((c >> 6) & 0x3f));
            s += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            s += (char) (0xf0 | (c >> 18));
            s += (char) (0x80 | ((c >> 12) & 0x3f));
            s += (char) (0x80 | ((c >> 6) & 0x3f));
            s += (char) (0x80 | (c & 0x3f));
        }
    }

    /** Scans a string's plain bytes: true when it ends there, unescaped. */
    bool scanPlain (const char*& runStart)
    {
        ++p;   // opening quote
        runStart = p;
        // The scan stops at a closing quote, a backslash, a control byte or the end; only the
        // first of these ends the string here.
        while (p < end && *p != '"' && *p != '\\' && (unsigned char) *p >= 0x20)
            ++p;
        return p < end && *p == '"';
    }

    bool parseString (juce::String& out)
    {
        // Fast path: no escapes, so the bytes (already strict UTF-8) are the text.
        const char* runStart = nullptr;
        if (scanPlain (runStart))
        {
            // No decoding is needed because the whole text was checked as UTF-8 before parsing.
            // The increment steps past the closing quote.
            out = juce::String (juce::CharPointer_UTF8 (runStart), juce::CharPointer_UTF8 (p));
            ++p;
            return true;
        }

        // The plain bytes before the first escape or bad byte are kept, and readRest decodes onto
        // them.
        std::string text (runStart, p);
        if (! readRest (text))
            return false;
        out = juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
        return true;
    }

    /** A key's UTF-8 bytes, into a buffer kept between keys. */
    bool parseKey (std::string& bytes)
    {
        const char* runStart = nullptr;
        const bool plain = scanPlain (runStart);
        // The plain prefix is copied even when the scan stopped early, so readRest appends to it.
        bytes.assign (runStart, p);
        if (plain)
        {
            ++p;
            return true;
        }
        return readRest (bytes);
    }

    /** The rest of a string from its first escape or bad byte, decoded onto text. */
    bool readRest (std::string& text)
    {
        while (p < end)
        {
            const char c = *p;
            if (c == '"')
            {
                ++p;
                return true;
            }
            // A raw byte below 0x20 inside a string is not JSON; it must be escaped.
            if ((unsigned char) c < 0x20)
                return error ("control character in a string");
            if (c != '\\')
            {
                // Bytes of 0x80 and up are copied unchanged. They are already valid UTF-8, and
                // escapes only add whole sequences.
                text += c;
                ++p;
                continue;
            }

            ++p;
            if (p == end)
                return error ("truncated escape");
            const char e = *p++;
            switch (e)
            {
                case '"':  text += '"';  break;
                case '\\': text += '\\'; break;
                case '/':  text += '/';  break;
                case 'b':  text += '\b'; break;
                case 'f':  text += '\f'; break;
                case 'n':  text += '\n'; break;
                case 'r':  text += '\r'; break;
                case 't':  text += '\t'; break;
                case 'u':
                {
                    juce::uint32 c1 = 0;
                    if (! readHex4 (c1))
                        return false;
                    constexpr juce::uint32 replacement = 0xfffd;
                    if (c1 >= 0xd800 && c1 <= 0xdbff)
                    {
                        // A high surrogate counts only with the low one right after it.
                        juce::uint32 c2 = 0;
                        // A pair needs six more bytes: a backslash, 'u' and four hex digits.
                        if (end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                        {
                            const auto* save = p;
                            p += 2;
                            if (! readHex4 (c2))
                                return false;
                            if (c2 >= 0xdc00 && c2 <= 0xdfff)
                            {
                                appendUtf8 (text, 0x10000 + ((c1 - 0xd800) << 10) + (c2 - 0xdc00));
                                break;
                            }
                            p = save;   // not a pair: the second escape is read on its own
                        }
                        appendUtf8 (text, replacement);
                    }
                    else if ((c1 >= 0xdc00 && c1 <= 0xdfff) || c1 == 0)
                        appendUtf8 (text, replacement);
                    else
                        appendUtf8 (text, c1);
                    break;
                }
                default:
                    // The cursor steps back so the reported offset points at the bad escape
                    // letter, not past it.
                    --p;
                    return error ("bad escape");
            }
        }
        // The text ran out before a closing quote.
        return error ("truncated string");
    }

    bool parseNumber (juce::var& out)
    {
        const auto* start = p;
        if (*p == '-')
            ++p;
        // A bare "-" or "-x" fails here.
        if (p == end || *p < '0' || *p > '9')
            return error ("bad number");
        // A leading zero takes just that digit, so "01" ends after the 0 and the 1 is then
        // rejected as text after the value or as a missing separator.
        if (*p == '0')
            ++p;
        else
            while (p < end && *p >= '0' && *p <= '9')
                ++p;

        bool isInteger = true;
        if (p < end && *p == '.')
        {
            isInteger = false;
            ++p;
            // "1." fails, and "1e" fails likewise below.
            if (p == end || *p < '0' || *p > '9')
                return error ("bad number");
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            isInteger = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (p == end || *p < '0' || *p > '9')
                return error ("bad number");
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }

        if (isInteger)
        {
            juce::int64 value = 0;
            // "2147483648" is too big for int and reads as int64; "9223372036854775808" overflows
            // from_chars and reads as void. "-0" reads as int 0.
            const auto [last, ec] = std::from_chars (start, p, value);
            if (ec != std::errc() || last != p)
                out = juce::var();   // beyond 64 bits: missing, never wrapped
            else if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                out = (int) value;
            else
                out = value;
            return true;
        }

        double value = 0;
        const auto [last, ec] = std::from_chars (start, p, value);
        // from_chars leaves the value unset when out of range, so the exponent's sign decides:
        // "1e-400" reads as 0.0 and "1e400" as void. An out-of-range number with no exponent also
        // reads as void.
        if (ec == std::errc::result_out_of_range && last == p)
        {
            // Too small for a double reads as zero; too large has no value.
            const auto* e = start;
            while (e < p && *e != 'e' && *e != 'E')
                ++e;
            out = (e < p && e + 1 < p && e[1] == '-') ? juce::var (0.0) : juce::var();
            return true;
        }
        // Anything short of a full, finite conversion reads as void, never as an infinity.
        out = (ec == std::errc() && last == p && std::isfinite (value)) ? juce::var (value) : juce::var();
        return true;
    }
};

JsonReader::Result parseChecked (const void* data, size_t numBytes, int maxDepth, size_t maxKeyNames)
{
    auto* bytes = static_cast<const char*> (data);
    // The check covers the whole input before parsing, so the string fast path can copy bytes
    // unchanged.
    if (! Utf8Text::isStrict (bytes, numBytes))
    {
        JsonReader::Result result;
        result.status = Status::notUtf8;
        result.reason = "not UTF-8 text";
        return result;
    }
    return Parser (bytes, bytes + numBytes, maxDepth, maxKeyNames).run();
}
} // namespace jsonreader_detail

JsonReader::Result JsonReader::parse (const void* data, size_t numBytes, int maxDepth)
{
    // Replies and helper lines get the smaller key-name limit.
    return jsonreader_detail::parseChecked (data, numBytes, maxDepth, maxKeyNames);
}

JsonReader::Result JsonReader::parse (const juce::String& text, int maxDepth)
{
    // getNumBytesAsUTF8 leaves out the terminating zero, so it is not parsed as trailing text.
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth);
}

JsonReader::Result JsonReader::parse (const juce::MemoryBlock& bytes, int maxDepth)
{
    return parse (bytes.getData(), bytes.getSize(), maxDepth);
}

JsonReader::Result JsonReader::readFile (const juce::File& file, juce::int64 maxBytes, int maxDepth)
{
    Result result;
    const auto path = file.getFullPathName();

    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        const auto err = errno;
        // Only ENOENT counts as missing; any other failure, e.g. EACCES, is unreadable with the
        // system's message.
        result.status = err == ENOENT ? Status::missing : Status::unreadable;
        result.reason = err == ENOENT ? juce::String ("no file") : jsonreader_detail::errorText (err);
        return result;
    }

    struct stat info {};
    // fstat checks the descriptor actually opened, so folders, pipes and devices are refused even
    // if the path changes meanwhile.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        result.status = Status::unreadable;
        result.reason = "not a regular file";
        return result;
    }
    // An oversized file is refused before any byte is read.
    if ((juce::int64) info.st_size > maxBytes)
    {
        ::close (fd);
        result.status = Status::tooLarge;
        result.reason = "larger than " + juce::String (maxBytes) + " bytes";
        return result;
    }

    // Read to the end rather than trusting the size: the file may change meanwhile.
    std::string bytes;
    bytes.reserve ((size_t) info.st_size);
    char buffer[65536];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0)
        {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR)
                continue;
            const auto err = errno;
            ::close (fd);
            result.status = Status::unreadable;
            result.reason = jsonreader_detail::errorText (err);
            return result;
        }
        if (n == 0)
            break;
        // The bound is checked before appending, so a file that grows after fstat is cut off at
        // maxBytes and reported as too large.
        if ((juce::int64) (bytes.size() + (size_t) n) > maxBytes)
        {
            ::close (fd);
            result.status = Status::tooLarge;
            result.reason = "larger than " + juce::String (maxBytes) + " bytes";
            return result;
        }
        bytes.append (buffer, (size_t) n);
    }
    ::close (fd);
    // Saved files get maxFileKeyNames rather than maxKeyNames.
    return jsonreader_detail::parseChecked (bytes.data(), bytes.size(), maxDepth, maxFileKeyNames);
}

std::optional<juce::int64> JsonReader::integerIn (const juce::var& value, juce::int64 low, juce::int64 high)
{
    if (value.isInt() || value.isInt64())
    {
        // An int widens to int64 exactly, so no rounding can happen on this path.
        const auto n = value.isInt() ? (juce::int64) (int) value : (juce::int64) value;
        return n >= low && n <= high ? std::optional<juce::int64> (n) : std::nullopt;
    }
    if (! value.isDouble())
        return std::nullopt;

    // Checked as a double first: (double) high + 1 is 2^63 for the widest
    // range, which no int64 reaches, and (double) low is exact there.
    const auto d = (double) value;
    // With high at the int64 maximum, (double) high + 1.0 is 2^63, so every d that passes converts
    // to int64 without undefined behaviour. "7.0" passes; "2.5" fails the truncation test; NaN and
    // infinities fail isfinite.
    if (! std::isfinite (d) || d != std::trunc (d) || d < (double) low || d >= (double) high + 1.0)
        return std::nullopt;
    const auto n = (juce::int64) d;
    // The range is checked again in int64 because (double) low and high may round, e.g. high =
    // 2^53 + 1 becomes 2^53 as a double.
    return n >= low && n <= high ? std::optional<juce::int64> (n) : std::nullopt;
}

std::optional<int> JsonReader::intIn (const juce::var& value)
{
    // The range bounds keep the narrowing cast to int exact.
    if (const auto n = integerIn (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        return (int) *n;
    return std::nullopt;
}

} // namespace platform
