/*
 * Builds a parsed text's objects so that the framework's cost of adding keys stays bounded. open
 * numbers each object and notes how many name records exist, keyName makes each distinct key a
 * framework name once, set records in that name the object and place it last went to, and close
 * rolls those records back to the mark so enclosing objects see their own entries again. Names
 * live in an unordered_map, whose elements keep their addresses as it grows, so KeyName pointers
 * stay valid in the records.
 */
#include "platform/JsonObjectBuilder.h"

namespace platform
{

JsonObjectBuilder::JsonObjectBuilder (size_t nameLimit, size_t pairLimit)
    : maxKeyNames (nameLimit), maxKeyPairs (pairLimit) {}

JsonObjectBuilder::Object JsonObjectBuilder::open()
{
    // Numbers start at 1, so a fresh KeyName, whose object is 0, never matches an object.
    return { new juce::DynamicObject(), ++objectsOpened, replaced.size() };
}

JsonObjectBuilder::KeyName* JsonObjectBuilder::keyName (const std::string& key)
{
    if (auto found = keyNames.find (key); found != keyNames.end())
        return &found->second;
    if (keyNames.size() >= maxKeyNames)
    {
        reason = "more than " + juce::String ((juce::int64) maxKeyNames) + " different key names";
        return nullptr;
    }
    const juce::Identifier id (juce::CharPointer_UTF8 (key.data()), juce::CharPointer_UTF8 (key.data() + key.size()));
    return &keyNames.emplace (key, KeyName { id }).first->second;
}

bool JsonObjectBuilder::set (Object& object, KeyName& name, juce::var&& value)
{
    auto& members = object.object->getProperties();
    if (name.object == object.number)
    {
        // A key given again in the object it was last added to: its value is swapped in place with
        // no walk and no pair counted.
        if (auto* member = members.getVarPointerAt (name.index))
        {
            *member = std::move (value);
            return true;
        }
    }

    // The framework's set walks every existing member, so adding a fourth key to an object of
    // three adds 3 to the total.
    keyPairs += (size_t) members.size();
    if (keyPairs > maxKeyPairs)
    {
        reason = "more than " + juce::String ((juce::int64) maxKeyPairs) + " pairs of keys that share an object";
        return false;
    }
    replaced.push_back ({ &name, name.object, name.index });
    const auto before = members.size();
    members.set (name.id, std::move (value));
    name.object = object.number;
    // A new key is appended at index before; indexOf covers a name already present at another
    // place.
    name.index = members.size() > before ? before : members.indexOf (name.id);
    return true;
}

juce::var JsonObjectBuilder::close (Object& object)
{
    // For {"a":1,"b":{"a":2},"a":3}, the inner object's record returns "a" to object 1 at index 0,
    // so the last "a" replaces 1 in place.
    while (replaced.size() > object.mark)
    {
        const auto& r = replaced.back();
        r.name->object = r.object;
        r.name->index = r.index;
        replaced.pop_back();
    }
    return object.object.get();
}

} // namespace platform
