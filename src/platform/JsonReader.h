#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace platform
{

/** The one JSON reader of the Hub: web replies, saved files and the web-view
    helper's lines all go through it.

    - The bytes must be strict UTF-8 (Utf8Text); text that is not is not JSON.
    - Arrays and objects nest at most maxDepth levels: deeper text is refused
      before anything recurses that far.
    - Strict JSON (RFC 8259): double-quoted strings only, no comments, no
      trailing commas, nothing after the value but white space. A leading
      UTF-8 byte-order mark is skipped.
    - Numbers: an integer that fits 32 bits reads as int, one that fits 64
      bits as int64; one beyond 64 bits, and any number that overflows a
      double, reads as void (a missing value), never as a wrapped or clamped
      one. Numbers with a fraction or an exponent read as double.
    - Strings: \u escapes of a lone surrogate or of NUL read as U+FFFD.
    - Objects with one key twice keep the last value; an empty key is skipped.
    - The objects of one text use at most maxKeyNames different key names
      (maxFileKeyNames for the Hub's own files, whose records are keyed per
      product), and hold together at most maxKeyPairs pairs of keys that
      share an object (an object of n keys holds n (n - 1) / 2): the
      framework keeps every name in a process-wide sorted table and adds a
      key to an object only after walking all its others, so a text of many
      names, or of objects with many keys, would take time growing with the
      square of its length. A key given again in its object costs no walk.

    Reasons never quote the text (they are logged). Any thread. */
class JsonReader
{
public:
    enum class Status
    {
        ok,
        missing,      // readFile: no file at that path
        unreadable,   // readFile: exists but could not be read (a folder, no access, I/O error)
        tooLarge,     // readFile: larger than the size limit
        notUtf8,
        tooDeep,
        tooManyKeys,  // more different key names than maxKeyNames
        malformed     // empty, truncated, or not JSON
    };

    struct Result
    {
        juce::var value;
        Status status = Status::malformed;
        juce::String reason;   // empty when ok

        bool ok() const noexcept { return status == Status::ok; }
    };

    static constexpr int defaultMaxDepth = 512;                 // far beyond any reply or file of the Hub's
    static constexpr size_t maxKeyNames = 1024;                   // replies and helper lines: a few dozen names at most
    static constexpr size_t maxFileKeyNames = 1 << 14;            // saved files: one name per product or page, and room to spare
    static constexpr size_t maxKeyPairs = (size_t) 1 << 27;       // one object of up to 16384 keys, or many smaller ones
    static constexpr juce::int64 defaultMaxFileBytes = 16 << 20;  // the Hub's own files stay far below

    static Result parse (const void* data, size_t numBytes, int maxDepth = defaultMaxDepth);
    static Result parse (const juce::String& text, int maxDepth = defaultMaxDepth);
    static Result parse (const juce::MemoryBlock& bytes, int maxDepth = defaultMaxDepth);

    /** Reads the whole file (refused unread when larger than maxBytes) and
        parses it, with up to maxFileKeyNames different key names. */
    static Result readFile (const juce::File& file,
                            juce::int64 maxBytes = defaultMaxFileBytes,
                            int maxDepth = defaultMaxDepth);

    /** A value read from JSON as a whole number within [low, high]: an
        integer in range, or a number with an exponent or a zero fraction
        ("2e3", "7.0") whose value is one. Anything else is nothing: a
        fraction, a number out of range ("1e300" where an int is meant),
        text, true/false, null, an object. Every JSON number that becomes an
        integer goes through here: converting a double outside the integer's
        range is undefined, and a wrapped value would be taken at its word.
        A saved file whose number is nothing is not readable. */
    static std::optional<juce::int64> integerIn (const juce::var& value, juce::int64 low, juce::int64 high);

    /** integerIn over the range of int. */
    static std::optional<int> intIn (const juce::var& value);
};

} // namespace platform
