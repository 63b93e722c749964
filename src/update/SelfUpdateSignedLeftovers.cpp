/*
 * Judges, from signatures alone, which files in the incoming, staged and aside folders count as
 * the publisher's. The constructor lists each of those folders once. For each folder path it
 * records the relative paths that pass verifiesWithAnySidecar, or that are lone signatures of the
 * right size. isSigned only consults that map, so its answers reflect the folders as they were at
 * construction. holdsOnlySigned lists the folder again but judges each file by the same map.
 */
#include "update/SelfUpdateSignedLeftovers.h"

#include "platform/FileOps.h"
#include "update/SelfUpdateFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace selfupdatesignedleftovers_detail
{
using platform::CodeSignature;
using platform::FileOps;
using Files = SelfUpdateFiles;
// The exact size a signature file must have; a file of any other size is never read as a
// signature.
constexpr juce::int64 signatureBytes = 64;   // a detached Ed25519 signature

// The size is checked on disk before loading and checked again on the loaded bytes, so a file that
// changes length in between is rejected.
bool readSignature (const juce::File& file, juce::MemoryBlock& bytes)
{
    return Files::isRealFile (file) && file.getSize() == signatureBytes && file.loadFileAsData (bytes)
        && (juce::int64) bytes.getSize() == signatureBytes;
}

// Only a valid status counts. Any other status, or a path that is not a real file, gives false.
bool verifies (const juce::File& file, const juce::MemoryBlock& signature, const CodeSignature::PublicKey& key)
{
    return Files::isRealFile (file) && CodeSignature::verifyFile (file, signature, key) == CodeSignature::Status::valid;
}
} // namespace selfupdatesignedleftovers_detail

using namespace selfupdatesignedleftovers_detail;

bool SelfUpdateSignedLeftovers::verifiesWithAnySidecar (const SelfUpdateSwap::Folders& f, const juce::File& file,
                                                        const juce::String& relative, const CodeSignature::PublicKey& key)
{
    const juce::File places[] = { file.getParentDirectory(), f.install, f.incoming, f.staged, f.aside };
    // For a signature, the path it signs is found by stripping the suffix. That file is tried
    // beside the signature first, then at the same relative path in install, incoming, staged and
    // aside.
    if (Files::isSignature (relative))
    {
        const auto signedPath = relative.dropLastCharacters ((int) std::strlen (CodeSignature::signatureSuffix));
        juce::MemoryBlock signature;
        // Refused when nothing remains after stripping, when the remainder names a folder, when it
        // is itself a signature, or when this file is not a readable signature of the exact size.
        if (signedPath.isEmpty() || signedPath.endsWithChar ('/') || Files::isSignature (signedPath) || ! readSignature (file, signature))
            return false;
        // The file signed lies beside the signature, or at its path elsewhere.
        const auto beside = file.getSiblingFile (signedPath.fromLastOccurrenceOf ("/", false, false));
        if (verifies (beside, signature, key))
            return true;
        for (const auto& place : { f.install, f.incoming, f.staged, f.aside })
            if (verifies (Files::childOf (place, signedPath), signature, key))
                return true;
        return false;
    }

    // Each different sidecar of the path once, the file's own first.
    std::vector<juce::MemoryBlock> signatures;
    // The candidates are the file's own sidecar, then the sidecar at the same relative path in
    // each of the four folders. Equal signature bytes are kept once. For example, identical
    // sidecars in staged and aside give one entry, so the file is verified against them only once.
    for (const auto& sidecar : { CodeSignature::getSignatureFile (file), Files::childOf (f.install, relative + CodeSignature::signatureSuffix),
                                 Files::childOf (f.incoming, relative + CodeSignature::signatureSuffix),
                                 Files::childOf (f.staged, relative + CodeSignature::signatureSuffix),
                                 Files::childOf (f.aside, relative + CodeSignature::signatureSuffix) })
    {
        juce::MemoryBlock signature;
        if (readSignature (sidecar, signature) && std::find (signatures.begin(), signatures.end(), signature) == signatures.end())
            signatures.push_back (signature);
    }
    // Returns true on the first signature that verifies the file's bytes. If no sidecar could be
    // read, the answer is false.
    for (const auto& signature : signatures)
        if (verifies (file, signature, key))
            return true;
    return false;
}

// The install folder is never listed here; only the three hidden folders can get entries in
// signedFiles.
SelfUpdateSignedLeftovers::SelfUpdateSignedLeftovers (const SelfUpdateSwap::Folders& f, const CodeSignature::PublicKey& key)
{
    const auto suffixLength = (int) std::strlen (CodeSignature::signatureSuffix);
    for (const auto& folder : { f.incoming, f.staged, f.aside })
    {
        std::vector<FileOps::TreeEntry> entries;
        // A folder that is missing or cannot be listed gets no map entry, so isSigned answers
        // false for every path in it.
        if (! Files::isRealFolder (folder) || ! FileOps::listTree (folder, entries))
            continue;

        // The set is created before judging, so every listed folder has an entry, which may be
        // empty.
        auto& judged = signedFiles[folder.getFullPathName()];
        for (const auto& e : entries)
        {
            const auto file = Files::childOf (folder, e.relativePath);
            // Only file entries are judged. Partial copies are skipped here because
            // holdsOnlySigned accepts them by name.
            if (e.kind != FileOps::TreeEntry::Kind::file || Files::isPartName (file.getFileName()))
                continue;

            // A signature whose file its folder does not hold: written before
            // the file, or left when the file was placed before it.
            const bool loneSignature = Files::isSignature (e.relativePath) && file.getSize() == signatureBytes
                && ! Files::exists (Files::childOf (folder, e.relativePath.dropLastCharacters (suffixLength)));
            // A lone signature is accepted without verifying anything, since the file it would
            // verify is not beside it yet.
            if (loneSignature || verifiesWithAnySidecar (f, file, e.relativePath, key))
                judged.insert (e.relativePath);
        }
    }
}

// The lookup uses the full path name, so the folder must be given by the same path the constructor
// used. relative must equal the listed relative path exactly.
bool SelfUpdateSignedLeftovers::isSigned (const juce::File& folder, const juce::String& relative) const
{
    const auto judged = signedFiles.find (folder.getFullPathName());
    return judged != signedFiles.end() && judged->second.count (relative) > 0;
}

// The folder is listed afresh, so any file added since construction is judged by the map built
// then. A new file's relative path is absent from that map, so it is reported.
bool SelfUpdateSignedLeftovers::holdsOnlySigned (const juce::File& folder, juce::String& otherEntry) const
{
    std::vector<FileOps::TreeEntry> entries;
    if (! FileOps::listTree (folder, entries))
    {
        // A listing failure is reported through otherEntry as a phrase rather than a path.
        otherEntry = "entries that cannot be read";
        return false;
    }

    for (const auto& e : entries)
    {
        if (e.kind == FileOps::TreeEntry::Kind::folder)
            continue;
        // An entry that is neither a folder nor a file is always reported as the other entry.
        if (e.kind == FileOps::TreeEntry::Kind::file
            && (Files::isPartName (Files::childOf (folder, e.relativePath).getFileName()) || isSigned (folder, e.relativePath)))
            continue;
        otherEntry = e.relativePath;
        return false;
    }
    return true;
}
