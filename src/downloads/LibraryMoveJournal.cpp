#include "downloads/LibraryMoveJournal.h"

#include "platform/ItemFingerprint.h"
#include "platform/JsonReader.h"
#include "platform/PathResolver.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/JsonFiles.h"

#include <cerrno>
#include <cstdio>
#include <map>

namespace librarymovejournal_detail
{
juce::var namesToVar (const juce::StringArray& names)
{
    juce::Array<juce::var> list;
    for (const auto& n : names)
        list.add (n);
    return list;
}

/** The names of the array, when every one is a library folder name. */
std::optional<juce::StringArray> readNames (const juce::var& value)
{
    const auto* list = value.getArray();
    if (list == nullptr)
        return std::nullopt;

    juce::StringArray names;
    for (const auto& v : *list)
    {
        const auto name = v.toString();
        if (! LibraryMoveJournal::libraryFolderNames().contains (name) || names.contains (name))
            return std::nullopt;
        names.add (name);
    }
    return names;
}

bool isUsableRoot (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~') && path != "/";
}
/** True when the two texts lead to one folder: "/home/u/lib/" and
    "/home/u/lib", "/a/../b" and "/b", or a link and its target. Recovery
    of such a journal would delete the only copy of the library. */
bool nameOneFolder (const juce::String& a, const juce::String& b)
{
    return platform::PathResolver::resolveLinks (juce::File (a)) == platform::PathResolver::resolveLinks (juce::File (b));
}

bool isPartOf (const juce::StringArray& part, const juce::StringArray& whole)
{
    for (const auto& name : part)
        if (! whole.contains (name))
            return false;
    return true;
}

using Identities = std::map<juce::String, platform::FileIdentity>;

juce::var identitiesToVar (const Identities& identities)
{
    auto* object = new juce::DynamicObject();
    const juce::var result (object);
    for (const auto& [name, identity] : identities)
        if (identity.isKnown())
            object->setProperty (name, identity.toString());
    return result;
}

/** An object of folder name -> "device:inode", each name one of the
    journal's folders; nothing for a missing value (a journal written before
    identities were kept). */
std::optional<Identities> readIdentities (const juce::var& value, const juce::StringArray& folders, bool& present)
{
    present = ! value.isVoid();
    if (! present)
        return Identities {};
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;

    Identities identities;
    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        const auto identity = platform::FileIdentity::fromString (property.value.toString());
        if (! folders.contains (name) || ! property.value.isString() || ! identity.isKnown())
            return std::nullopt;
        identities[name] = identity;
    }
    return identities;
}

using Fingerprints = std::map<juce::String, juce::String>;

juce::var fingerprintsToVar (const Fingerprints& fingerprints)
{
    auto* object = new juce::DynamicObject();
    const juce::var result (object);
    for (const auto& [name, fingerprint] : fingerprints)
        if (fingerprint.isNotEmpty())
            object->setProperty (name, fingerprint);
    return result;
}

/** An object of folder name -> fingerprint, each name one of the journal's
    folders; nothing for a missing value (an older journal). */
std::optional<Fingerprints> readFingerprints (const juce::var& value, const juce::StringArray& folders)
{
    if (value.isVoid())
        return Fingerprints {};
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;

    Fingerprints fingerprints;
    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        if (! folders.contains (name) || ! property.value.isString() || property.value.toString().isEmpty())
            return std::nullopt;
        fingerprints[name] = property.value.toString();
    }
    return fingerprints;
}

platform::FileIdentity find (const Identities& identities, const juce::String& name)
{
    const auto found = identities.find (name);
    return found != identities.end() ? found->second : platform::FileIdentity {};
}
} // namespace librarymovejournal_detail

const juce::StringArray& LibraryMoveJournal::libraryFolderNames()
{
    static const juce::StringArray names { "SamplerInstruments", "Sibelius" };
    return names;
}

juce::File LibraryMoveJournal::getFile()
{
    return getHubDataFolder().getChildFile ("library_move.json");
}

bool LibraryMoveJournal::write() const
{
    using namespace librarymovejournal_detail;
    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("state", state == State::committed ? "committed" : "moving");
    object->setProperty ("oldRoot", oldRoot.getFullPathName());
    object->setProperty ("newRoot", newRoot.getFullPathName());
    object->setProperty ("folders", namesToVar (folders));
    object->setProperty ("copied", namesToVar (copied));
    object->setProperty ("sources", identitiesToVar (sources));
    object->setProperty ("created", identitiesToVar (created));
    object->setProperty ("sourceFingerprints", fingerprintsToVar (sourceFingerprints));
    object->setProperty ("copyFingerprints", fingerprintsToVar (copyFingerprints));
    return writeJsonFileAtomically (getFile(), document, true);
}

std::optional<LibraryMoveJournal> LibraryMoveJournal::read()
{
    using namespace librarymovejournal_detail;
    const auto file = getFile();
    const auto read = platform::JsonReader::readFile (file);
    if (read.status == platform::JsonReader::Status::missing)
        return std::nullopt;

    const auto& document = read.value;
    LibraryMoveJournal journal;
    const auto stateText = document.getProperty ("state", {}).toString();
    const auto oldPath = document.getProperty ("oldRoot", {}).toString();
    const auto newPath = document.getProperty ("newRoot", {}).toString();
    const auto folders = readNames (document.getProperty ("folders", {}));
    const auto copied = readNames (document.getProperty ("copied", {}));
    bool haveSources = false, haveCreated = false;
    const auto noFolders = juce::StringArray();
    const auto sources = readIdentities (document.getProperty ("sources", {}), folders.value_or (noFolders), haveSources);
    const auto created = readIdentities (document.getProperty ("created", {}), copied.value_or (noFolders), haveCreated);
    const auto sourceFingerprints = readFingerprints (document.getProperty ("sourceFingerprints", {}), folders.value_or (noFolders));
    const auto copyFingerprints = readFingerprints (document.getProperty ("copyFingerprints", {}), copied.value_or (noFolders));

    if ((stateText != "moving" && stateText != "committed") || ! isUsableRoot (oldPath) || ! isUsableRoot (newPath)
        || oldPath == newPath || ! folders.has_value() || ! copied.has_value()
        || nameOneFolder (oldPath, newPath) || ! isPartOf (*copied, *folders)
        || ! sources.has_value() || ! created.has_value() || haveSources != haveCreated
        || ! sourceFingerprints.has_value() || ! copyFingerprints.has_value())
    {
        // Kept, never deleted: it is the only note of where the library was.
        DamagedFile::setAside (file, "install", read.ok() ? juce::String ("not a library move journal")
                                                          : DamagedFile::describe (read));
        return std::nullopt;
    }

    journal.state = stateText == "committed" ? State::committed : State::moving;
    journal.oldRoot = juce::File (oldPath);
    journal.newRoot = juce::File (newPath);
    journal.folders = *folders;
    journal.copied = *copied;
    journal.sources = *sources;
    journal.created = *created;
    journal.sourceFingerprints = *sourceFingerprints;
    journal.copyFingerprints = *copyFingerprints;
    journal.withoutIdentities = ! haveSources;
    return journal;
}

void LibraryMoveJournal::keepAsBad (const juce::String& reason)
{
    DamagedFile::setAside (getFile(), "install", reason);
}

platform::FileIdentity LibraryMoveJournal::sourceOf (const juce::String& name) const
{
    return librarymovejournal_detail::find (sources, name);
}

platform::FileIdentity LibraryMoveJournal::createdOf (const juce::String& name) const
{
    return librarymovejournal_detail::find (created, name);
}

void LibraryMoveJournal::recordSources()
{
    for (const auto& name : folders)
        sources[name] = platform::FileIdentity::of (juce::File (oldRoot.getFullPathName() + "/" + name));
}

void LibraryMoveJournal::recordSourceFingerprints()
{
    for (const auto& name : folders)
        sourceFingerprints[name] = platform::ItemFingerprint::of (juce::File (oldRoot.getFullPathName() + "/" + name));
}

juce::String LibraryMoveJournal::fingerprintOf (const std::map<juce::String, juce::String>& fingerprints, const juce::String& name)
{
    const auto found = fingerprints.find (name);
    return found != fingerprints.end() ? found->second : juce::String();
}

bool LibraryMoveJournal::remove()
{
    const auto path = getFile().getFullPathName();
    return std::remove (path.toRawUTF8()) == 0 || errno == ENOENT;
}
