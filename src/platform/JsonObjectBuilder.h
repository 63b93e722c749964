#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform
{

/** Builds the objects of one JSON text for JsonReader, and keeps the cost
    of their keys bounded.

    Each key name of the text is made a framework name once. Every object
    knows its own keys through the names themselves: a name carries the
    object it was last added to and its place there, so a key given twice
    replaces its value in place, and a nested object puts back what it
    changed when it closes. Only a new key goes through the framework's
    own set, which walks the object's earlier keys; those walks together
    are what maxKeyPairs bounds.

    One builder per text; objects open and close innermost first. When a
    call refuses (too many names or pairs), failureReason() says why and
    the text is to be given up. Used by one thread at a time. */
class JsonObjectBuilder
{
public:
    JsonObjectBuilder (size_t maxKeyNames, size_t maxKeyPairs);

    /** One key name of the text. */
    struct KeyName
    {
        juce::Identifier id;
        size_t object = 0;   // the object it was last added to (0: none)
        int index = 0;       // its place in that object
    };

    /** An object being built, from open() to close(). */
    struct Object
    {
        juce::DynamicObject::Ptr object;
        size_t number;   // never 0
        size_t mark;     // what the objects around it had changed when it opened
    };

    Object open();

    /** The text's name for key, made once; counted before the framework
        makes it a name of its own, which is what costs. nullptr when the
        text has used all maxKeyNames names. */
    KeyName* keyName (const std::string& key);

    /** Sets one member of object; false when that is one pair of keys too many. */
    bool set (Object& object, KeyName& name, juce::var&& value);

    /** The object is whole: the names it took go back to the objects around it. */
    juce::var close (Object& object);

    const juce::String& failureReason() const noexcept { return reason; }

private:
    struct Replaced
    {
        KeyName* name;
        size_t object;
        int index;
    };

    size_t maxKeyNames;
    size_t maxKeyPairs;
    std::unordered_map<std::string, KeyName> keyNames;
    std::vector<Replaced> replaced;   // what open objects changed, put back as each closes
    size_t objectsOpened = 0;
    size_t keyPairs = 0;
    juce::String reason;
};

} // namespace platform
