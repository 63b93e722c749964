/*
 * Checks detached Ed25519 signatures with libsodium. parsePublicKey accepts a key as 64 hex digits
 * or as base64, and getPublisherKey prefers the environment setting to the built-in release key.
 * The two-argument verifyFile finds and loads the ".sig" sidecar beside a file, then hands its raw
 * bytes to the three-argument form. That form repeats the size limit, checks the signature length
 * and memory-maps the file for a single verification call. The only shared state is the once-only
 * libsodium start.
 */
#include "platform/CodeSignature.h"

#include "platform/Utf8Text.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace platform
{

namespace codesignature_detail
{
    // The static local runs sodium_init once per process, and callers ignore the result.
    bool startSodium()
    {
        // Thread-safe and idempotent; -1 only when no randomness source exists,
        // which verification does not need.
        static const bool started = sodium_init() >= 0;
        return started;
    }

    std::optional<CodeSignature::PublicKey> fromHex (const juce::String& text)
    {
        // Exactly 64 hex digits make 32 bytes, and any other text stops here, so sodium_hex2bin,
        // given no characters to ignore, never meets a space.
        if (text.length() != 64 || ! text.containsOnly ("0123456789abcdefABCDEF"))
            return std::nullopt;

        CodeSignature::PublicKey key {};
        size_t length = 0;
        if (sodium_hex2bin (key.data(), key.size(), text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8(),
                            nullptr, &length, nullptr) != 0
            || length != key.size())
            return std::nullopt;
        return key;
    }

    std::optional<CodeSignature::PublicKey> fromBase64 (const juce::String& text)
    {
        // URL-alphabet characters become standard ones and padding is dropped, so the no-padding
        // decoder takes both forms; "ab-_==" becomes "ab+/".
        auto normal = text.replaceCharacter ('-', '+').replaceCharacter ('_', '/').trimCharactersAtEnd ("=");
        if (normal.isEmpty() || ! normal.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
            return std::nullopt;

        CodeSignature::PublicKey key {};
        size_t length = 0;
        const char* end = nullptr;
        // The end pointer must reach the end of the text so that nothing is left undecoded; a
        // padded 44-character key trims to 43 characters and decodes to exactly 32 bytes.
        if (sodium_base642bin (key.data(), key.size(), normal.toRawUTF8(), (size_t) normal.getNumBytesAsUTF8(),
                               nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0
            || length != key.size() || end != normal.toRawUTF8() + normal.getNumBytesAsUTF8())
            return std::nullopt;
        return key;
    }
}

std::optional<CodeSignature::PublicKey> CodeSignature::parsePublicKey (const juce::String& text)
{
    auto trimmed = text.trim();
    // Hex is tried first; text that fails it falls through to base64.
    if (auto key = codesignature_detail::fromHex (trimmed))
        return key;
    return codesignature_detail::fromBase64 (trimmed);
}

CodeSignature::PublicKey CodeSignature::getPublisherKey()
{
    // An unset, empty or unparseable setting falls back to the release key; text that does not
    // decode becomes an empty string, which neither parser accepts.
    if (const auto* value = std::getenv (publisherKeyVariable); value != nullptr && *value != 0)
        if (auto key = parsePublicKey (Utf8Text::decode (value, std::strlen (value)).value_or (juce::String())))
            return *key;

    // This is dereferenced without a check, so releasePublisherKey must stay a parseable 32-byte
    // key.
    return *parsePublicKey (releasePublisherKey);
}

juce::File CodeSignature::getSignatureFile (const juce::File& file)
{
    // For example, "lib/x.so" gives "lib/x.so.sig" in the same folder.
    return file.getSiblingFile (file.getFileName() + signatureSuffix);
}

bool CodeSignature::isSignatureFile (const juce::File& file)
{
    return file.getFileName().endsWith (signatureSuffix);
}

CodeSignature::Status CodeSignature::verifyFile (const juce::File& file, const PublicKey& key)
{
    // The file is checked before the sidecar, so an oversized file reports unreadable even when it
    // has no signature.
    if (! file.existsAsFile() || file.getSize() > maxSignedFileBytes)
        return Status::unreadable;

    const auto sidecar = getSignatureFile (file);
    if (! sidecar.existsAsFile())
        return Status::missingSignature;

    juce::MemoryBlock signature;
    // A sidecar that exists but cannot be read counts as a bad signature, not a missing one.
    if (! sidecar.loadFileAsData (signature))
        return Status::badSignature;
    return verifyFile (file, signature, key);
}

CodeSignature::Status CodeSignature::verifyFile (const juce::File& file, const juce::MemoryBlock& signature,
                                                 const PublicKey& key)
{
    // This is repeated because callers may pass signature bytes read elsewhere straight to this
    // overload.
    if (! file.existsAsFile() || file.getSize() > maxSignedFileBytes)
        return Status::unreadable;
    if (signature.getSize() != crypto_sign_BYTES)
        return Status::badSignature;

    codesignature_detail::startSodium();

    const auto size = file.getSize();
    const unsigned char* content = nullptr;
    static const unsigned char empty = 0;
    std::unique_ptr<juce::MemoryMappedFile> mapped;

    // An empty file is not mapped; the static byte gives a non-null pointer to verify zero bytes
    // against.
    if (size == 0)
    {
        content = &empty;
    }
    else
    {
        mapped = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly);
        // A mapping whose size differs from the size read earlier means the file changed in
        // between, so it is unreadable.
        if (mapped->getData() == nullptr || (juce::int64) mapped->getSize() != size)
            return Status::unreadable;
        content = static_cast<const unsigned char*> (mapped->getData());
    }

    const auto ok = crypto_sign_verify_detached (static_cast<const unsigned char*> (signature.getData()),
                                                 content, (unsigned long long) size, key.data()) == 0;
    return ok ? Status::valid : Status::badSignature;
}

} // namespace platform
