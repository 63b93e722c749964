#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace platform
{

/** Code signatures of program files.

    On Linux a file is signed by a detached Ed25519 signature (libsodium) in a
    sidecar file beside it, "<file>.sig", holding the signature's 64 raw bytes
    over the file's exact bytes. The publisher is identified by its Ed25519
    public key: the setting QUORVELLE_PUBLISHER_KEY (base64 or hex of the 32
    bytes), else the built-in release key. A malformed setting counts as none.

    Any thread; no shared state. */
class CodeSignature
{
public:
    using PublicKey = std::array<unsigned char, 32>;

    static constexpr const char* publisherKeyVariable = "QUORVELLE_PUBLISHER_KEY";
    /** The public half of the release key (base64). */
    static constexpr const char* releasePublisherKey = "aygrVVrzSC0i/zsKB71Dd1a05p80DDinonDoa9uyfYQ=";
    static constexpr const char* signatureSuffix = ".sig";

    /** Files larger than this are never read for a check. */
    static constexpr juce::int64 maxSignedFileBytes = (juce::int64) 1 << 30;

    enum class Status
    {
        valid,
        missingSignature,   // no sidecar
        badSignature,       // sidecar of the wrong size, or it does not verify
        unreadable          // the file is missing, not a regular file, too large or unreadable
    };

    /** The publisher key from the setting, else the release key. */
    static PublicKey getPublisherKey();

    /** 32 bytes from base64 (standard or URL alphabet, padding optional) or
        64 hex digits; surrounding white space ignored. */
    static std::optional<PublicKey> parsePublicKey (const juce::String& text);

    static juce::File getSignatureFile (const juce::File& file);
    static bool isSignatureFile (const juce::File& file);

    static Status verifyFile (const juce::File& file, const PublicKey& key);
    static Status verifyFile (const juce::File& file) { return verifyFile (file, getPublisherKey()); }

    /** The file's bytes against a signature kept elsewhere (the raw bytes of
        a sidecar, read by the caller): badSignature when it is not one of
        the key's signatures of exactly these bytes. */
    static Status verifyFile (const juce::File& file, const juce::MemoryBlock& signature, const PublicKey& key);
};

} // namespace platform
