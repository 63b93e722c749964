#pragma once

#include "update/SelfUpdateSwap.h"

#include <map>
#include <set>

/** Which files of the self-update's hidden folders the publisher signed,
    told by signatures alone, for a start that has no journal to go by.

    A build's file is signed by the sidecar beside it, but the swap parts
    them for a moment: it copies a signature before its file, places a file
    before its signature, and keeps the twin of a replaced file before the
    twin of its signature. So a file counts as the publisher's when its
    bytes verify against the sidecar of its path in any of the update's
    folders or in the install folder, and a signature when it verifies the
    file of its path in any of them, or when its own folder does not hold
    that file. Judged once, before the settling moves anything: a placed
    file's signature replaces the one the previous file was signed by.
    Any thread; the caller holds the swap lock. */
class SelfUpdateSignedLeftovers
{
public:
    SelfUpdateSignedLeftovers (const SelfUpdateSwap::Folders& folders, const platform::CodeSignature::PublicKey& key);

    /** True when every file now in the folder was judged the publisher's
        or is one of the update's partial copies; otherwise false with the
        first other entry (its relative path). */
    bool holdsOnlySigned (const juce::File& folder, juce::String& otherEntry) const;

    /** True when the file of the folder was judged the publisher's. */
    bool isSigned (const juce::File& folder, const juce::String& relative) const;

    /** The rule itself for any file at the relative path (also one in the
        install folder): its bytes verify against the sidecar of its path in
        any of the folders, or, for a signature, it verifies the file of its
        path in any of them. */
    static bool verifiesWithAnySidecar (const SelfUpdateSwap::Folders& folders, const juce::File& file,
                                        const juce::String& relative, const platform::CodeSignature::PublicKey& key);

private:
    std::map<juce::String, std::set<juce::String>> signedFiles;   // folder path -> relative paths
};
