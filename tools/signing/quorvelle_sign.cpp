// quorvelle-sign: makes the Ed25519 keys and the detached signatures that the
// Hub's self-update checks. Independent of the Hub's own code (libsodium only),
// so a fault in the Hub's verifier cannot hide behind the same fault here.
//
//   quorvelle-sign keygen SECRET_KEY_FILE PUBLIC_KEY_FILE   (prints nothing)
//   quorvelle-sign sign SECRET_KEY_FILE FILE [SIGNATURE_FILE]
//   quorvelle-sign public SECRET_KEY_FILE
//
// Key files hold base64 text: the public key's 32 bytes, or libsodium's
// 64-byte secret key (seed followed by the public key). A signature file
// holds the 64 raw bytes of the Ed25519 signature of the file's exact bytes;
// by default it is written beside the file as "<FILE>.sig".

#include <sodium.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    bool readWhole (const std::string& path, std::vector<unsigned char>& bytes)
    {
        std::ifstream in (path, std::ios::binary);
        if (! in)
            return false;
        bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
        return ! in.bad();
    }

    /** Written beside the target and renamed over it, so a failed run never
        leaves half a signature. */
    bool writeWhole (const std::string& path, const void* data, size_t size, mode_t mode)
    {
        auto temporary = path + ".part";
        auto* file = std::fopen (temporary.c_str(), "wb");
        if (file == nullptr)
            return false;

        auto ok = std::fwrite (data, 1, size, file) == size;
        ok = (std::fclose (file) == 0) && ok;
        ok = ok && ::chmod (temporary.c_str(), mode) == 0;

        if (ok && std::rename (temporary.c_str(), path.c_str()) == 0)
            return true;

        std::remove (temporary.c_str());
        return false;
    }

    std::string toBase64 (const unsigned char* bytes, size_t size)
    {
        std::string text (sodium_base64_ENCODED_LEN (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize (text.find ('\0'));
        return text;
    }

    bool readBase64Key (const std::string& path, unsigned char* key, size_t expectedSize)
    {
        std::vector<unsigned char> text;
        if (! readWhole (path, text))
            return false;

        size_t length = 0;
        const char* end = nullptr;
        if (sodium_base642bin (key, expectedSize, reinterpret_cast<const char*> (text.data()), text.size(),
                               " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
            return false;

        return length == expectedSize;
    }

    int keygen (const std::string& secretPath, const std::string& publicPath)
    {
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair (publicKey, secretKey);

        auto secretText = toBase64 (secretKey, sizeof (secretKey)) + "\n";
        auto publicText = toBase64 (publicKey, sizeof (publicKey)) + "\n";
        sodium_memzero (secretKey, sizeof (secretKey));

        if (! writeWhole (secretPath, secretText.data(), secretText.size(), 0600)
            || ! writeWhole (publicPath, publicText.data(), publicText.size(), 0644))
        {
            std::cerr << "quorvelle-sign: could not write the key files\n";
            return 1;
        }

        // Quiet: the public half is in its file, and a build log is no place for keys.
        return 0;
    }

    int sign (const std::string& secretPath, const std::string& filePath, std::string signaturePath)
    {
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        if (! readBase64Key (secretPath, secretKey, sizeof (secretKey)))
        {
            std::cerr << "quorvelle-sign: unreadable secret key " << secretPath << "\n";
            return 1;
        }

        std::vector<unsigned char> content;
        if (! readWhole (filePath, content))
        {
            std::cerr << "quorvelle-sign: unreadable file " << filePath << "\n";
            return 1;
        }

        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached (signature, nullptr, content.data(), content.size(), secretKey);
        sodium_memzero (secretKey, sizeof (secretKey));

        if (signaturePath.empty())
            signaturePath = filePath + ".sig";

        if (! writeWhole (signaturePath, signature, sizeof (signature), 0644))
        {
            std::cerr << "quorvelle-sign: could not write " << signaturePath << "\n";
            return 1;
        }
        return 0;
    }

    int printPublic (const std::string& secretPath)
    {
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        if (! readBase64Key (secretPath, secretKey, sizeof (secretKey)))
        {
            std::cerr << "quorvelle-sign: unreadable secret key " << secretPath << "\n";
            return 1;
        }

        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_ed25519_sk_to_pk (publicKey, secretKey);
        sodium_memzero (secretKey, sizeof (secretKey));
        std::cout << toBase64 (publicKey, sizeof (publicKey)) << "\n";
        return 0;
    }

    int usage()
    {
        std::cerr << "usage: quorvelle-sign keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
                     "       quorvelle-sign sign SECRET_KEY_FILE FILE [SIGNATURE_FILE]\n"
                     "       quorvelle-sign public SECRET_KEY_FILE\n";
        return 2;
    }
}

int main (int argc, char** argv)
{
    if (sodium_init() < 0)
    {
        std::cerr << "quorvelle-sign: libsodium could not start\n";
        return 1;
    }

    std::vector<std::string> args (argv + 1, argv + argc);

    if (args.size() == 3 && args[0] == "keygen")
        return keygen (args[1], args[2]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "sign")
        return sign (args[1], args[2], args.size() == 4 ? args[3] : std::string());
    if (args.size() == 2 && args[0] == "public")
        return printPublic (args[1]);

    return usage();
}
