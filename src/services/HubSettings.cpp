/*
 * Reads where the Hub talks to, and its support address, from environment variables, checking each
 * with rules kept in this file. parseAddress splits text into scheme, lower-case host, port and
 * the rest. normaliseOrigin accepts the result only when nothing follows but a lone slash and the
 * scheme is https or the host is loopback; formatOrigin then rebuilds a canonical text, so
 * getApiOrigin and isApiOriginUrl compare like with like. A rejected value falls back to the
 * built-in default and is reported once through warnOnce. Nothing is cached: each getter reads the
 * environment again.
 */
#include "services/HubSettings.h"

#include "platform/KnownFolders.h"
#include "platform/Utf8Text.h"
#include "services/HubLog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace hubsettings_detail
{
// The other fields mean something only when valid is true; parseAddress returns at the first fault
// with valid still false and some fields possibly filled.
struct Address
{
    juce::String scheme;   // lower case
    juce::String host;     // lower case; IPv6 with its brackets
    int port = 0;          // explicit or the scheme's default
    juce::String rest;     // path, query and fragment as given
    bool valid = false;
};

// Only lower-case letters are listed because isValidHost is called on the already lower-cased
// host; an underscore or any non-ASCII letter makes the host invalid.
bool isHostChar (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A bracketed host is only checked for hex digits, colons and dots inside the brackets, not for a
// well-formed IPv6 address. A name may not start with a dot or hold an empty label, but one
// trailing dot passes, e.g. "example.com.".
bool isValidHost (const juce::String& host)
{
    if (host.isEmpty())
        return false;

    if (host.startsWithChar ('['))
        return host.endsWithChar (']') && host.length() > 2
               && host.substring (1, host.length() - 1).containsOnly ("0123456789abcdef:.");

    for (auto c : host)
        if (! isHostChar (c))
            return false;
    return ! host.startsWithChar ('.') && ! host.contains ("..");
}

/** Splits "scheme://host[:port]rest"; user info, odd characters or a bad port
    make it invalid. Only http and https are recognised. */
Address parseAddress (const juce::String& text)
{
    Address a;
    // A result of zero or less rejects both a missing "://" and one at the very start.
    const auto schemeEnd = text.indexOf ("://");
    if (schemeEnd <= 0)
        return a;

    a.scheme = text.substring (0, schemeEnd).toLowerCase();
    if (a.scheme != "http" && a.scheme != "https")
        return a;

    const auto afterScheme = text.substring (schemeEnd + 3);
    const auto authorityEnd = afterScheme.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? afterScheme : afterScheme.substring (0, authorityEnd);
    a.rest = authorityEnd < 0 ? juce::String() : afterScheme.substring (authorityEnd);

    // A user-info "@", a backslash, whitespace or a percent escape anywhere in the authority makes
    // the whole address invalid rather than being interpreted.
    if (authority.containsAnyOf ("@\\ \t\r\n%"))
        return a;

    juce::String host = authority, portText;
    // The port colon is looked for only after "]", since the bracketed text holds colons itself:
    // "[::1]:8080" gives host "[::1]" and port text "8080", while "[::1]x" is rejected.
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return a;
        host = authority.substring (0, close + 1);
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
                return a;
            portText = after.substring (1);
            if (portText.isEmpty())
                return a;
        }
    }
    else if (const auto colon = authority.indexOfChar (':'); colon >= 0)
    {
        // The first colon splits host from port, so an unbracketed IPv6 address such as "::1"
        // leaves an empty host and is rejected.
        host = authority.substring (0, colon);
        portText = authority.substring (colon + 1);
        if (portText.isEmpty())
            return a;
    }

    a.host = host.toLowerCase();
    if (! isValidHost (a.host))
        return a;

    a.port = a.scheme == "https" ? 443 : 80;
    if (portText.isNotEmpty())
    {
        // Five digits at most keeps getIntValue from overflowing before the range check; leading
        // zeros pass, so "00080" gives 80.
        if (! portText.containsOnly ("0123456789") || portText.length() > 5)
            return a;
        a.port = portText.getIntValue();
        if (a.port < 1 || a.port > 65535)
            return a;
    }

    a.valid = true;
    return a;
}

juce::String formatOrigin (const Address& a)
{
    const auto defaultPort = a.scheme == "https" ? 443 : 80;
    return a.scheme + "://" + a.host + (a.port == defaultPort ? juce::String() : ":" + juce::String (a.port));
}

juce::String environmentValue (const char* name)
{
    // Bytes that are not valid UTF-8 give an empty value, which callers treat like an unset
    // variable: the default is used without a warning.
    if (const auto* value = std::getenv (name))
        return platform::Utf8Text::decode (value, std::strlen (value)).value_or (juce::String()).trim();
    return {};
}

/** Warns once per rejected value; a value with user info is not repeated
    in the log (it may hold a password). */
void warnOnce (const char* variable, const juce::String& value, const juce::String& replacement)
{
    // The set lives for the whole process and holds each variable and value pair, so the same bad
    // value read on every call warns once, while a different bad value warns again.
    static std::mutex lock;
    static std::set<std::string> warned;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! warned.insert (std::string (variable) + "=" + value.toStdString()).second)
            return;
    }

    // Any "@" is hidden, except for a variable whose name contains EMAIL, whose value holds "@" by
    // nature and is shown as given.
    const auto shown = value.containsChar ('@') && ! juce::String (variable).contains ("EMAIL")
                         ? juce::String ("(a value with user information)")
                         : "\"" + value + "\"";
    HubLog::getInstance().write ("hub", juce::String (variable) + " " + shown + " is not acceptable; using "
                                            + replacement);
}

juce::String originSetting (const char* variable, const char* defaultValue)
{
    const auto value = environmentValue (variable);
    if (value.isEmpty())
        return defaultValue;

    const auto normal = HubSettings::normaliseOrigin (value);
    if (normal.isNotEmpty())
        return normal;

    warnOnce (variable, value, defaultValue);
    return defaultValue;
}

bool isPlausibleEmail (const juce::String& text)
{
    const auto at = text.indexOfChar ('@');
    // Exactly one "@", with text before and after it.
    if (at <= 0 || at != text.lastIndexOfChar ('@') || at == text.length() - 1)
        return false;
    for (auto c : text)
        if (c <= ' ' || c == 0x7f || juce::String ("<>()[]\\,;:\"?&/=#%").containsChar (c))
            return false;
    // The domain part only has to hold a dot somewhere, so "a@b." passes.
    return text.substring (at + 1).containsChar ('.');
}
} // namespace hubsettings_detail

bool HubSettings::isLoopbackHost (const juce::String& hostIn)
{
    const auto host = hostIn.toLowerCase();
    if (host == "localhost")
        return true;
    if (host == "[::1]" || host == "::1")
        return true;

    juce::StringArray parts;
    parts.addTokens (host, ".", "");
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;
    return true;
}

juce::String HubSettings::normaliseOrigin (const juce::String& origin)
{
    using namespace hubsettings_detail;

    const auto a = parseAddress (origin.trim());
    if (! a.valid || (a.rest.isNotEmpty() && a.rest != "/"))
        return {};
    if (a.scheme != "https" && ! isLoopbackHost (a.host))
        return {};
    return formatOrigin (a);
}

bool HubSettings::isAcceptableApiOrigin (const juce::String& origin)
{
    return normaliseOrigin (origin).isNotEmpty();
}

juce::String HubSettings::getApiOrigin()
{
    return hubsettings_detail::originSetting (apiOriginVariable, defaultApiOrigin);
}

juce::String HubSettings::getApiBaseUrl()
{
    // The origin never ends in a slash, so the joined text never holds a double slash.
    return getApiOrigin() + "/api";
}

juce::String HubSettings::getWebsiteOrigin()
{
    return hubsettings_detail::originSetting (websiteOriginVariable, defaultWebsiteOrigin);
}

juce::File HubSettings::getWebHelperProgram()
{
    const auto value = hubsettings_detail::environmentValue (webHelperVariable);
    // A relative path is ignored without a warning and the program beside the executable is used
    // instead.
    if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
        return juce::File (value);
    return platform::KnownFolders::getExecutableFile().getSiblingFile ("quorvelle-webhelper");
}

juce::String HubSettings::getSupportEmail()
{
    const auto value = hubsettings_detail::environmentValue (supportEmailVariable);
    if (value.isEmpty())
        return defaultSupportEmail;
    // The address is returned trimmed but not lower-cased.
    if (hubsettings_detail::isPlausibleEmail (value))
        return value;

    hubsettings_detail::warnOnce (supportEmailVariable, value, defaultSupportEmail);
    return defaultSupportEmail;
}

bool HubSettings::isApiOriginUrl (const juce::String& url)
{
    using namespace hubsettings_detail;

    const auto a = parseAddress (url.trim());
    return a.valid && formatOrigin (a) == getApiOrigin();
}
