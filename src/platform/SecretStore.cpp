/*
 * Stores, looks up and clears secrets in the session's Secret Service through libsecret, keyed by
 * a single "key" attribute of one schema. Each public operation starts a GioWatchdog whose
 * cancellable bounds every bus call, then opens the session bus. It goes on only if the secrets
 * name already has an owner and that owner's default collection is unlocked. The libsecret call
 * then reuses the same cancellable, and the bus reference and any GError or GVariant are released
 * by small holder structs when the operation returns.
 */
#include "platform/SecretStore.h"

#include "platform/GioWatchdog.h"
#include "platform/Utf8Text.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform
{
namespace secretstore_detail
{
constexpr const char* serviceName = "org.freedesktop.secrets";
// Each bus call also carries its own 2000 ms timeout, besides the watchdog's overall cancel.
constexpr int busCallTimeoutMs = 2000;

const SecretSchema* schema()
{
    // The entry with a null name ends the attribute list, so "key" is the schema's only attribute.
    static const SecretSchema s = { "com.quorvelle.Hub.Secret",
                                    SECRET_SCHEMA_NONE,
                                    { { "key", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                      { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
                                    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    return &s;
}

using Watchdog = GioWatchdog;

struct ErrorHolder
{
    GError* error = nullptr;
    // Frees the error whether or not the caller looked at it.
    ~ErrorHolder() { if (error != nullptr) g_error_free (error); }
};

struct VariantHolder
{
    GVariant* value = nullptr;
    ~VariantHolder() { if (value != nullptr) g_variant_unref (value); }
};

/** The session bus connection, or nullptr. GLib shares one connection per
    process; it must not end the process when the bus goes away. */
struct Connection
{
    GDBusConnection* bus = nullptr;
    // Releases the reference g_bus_get_sync returned.
    ~Connection() { if (bus != nullptr) g_object_unref (bus); }
};

bool call (GDBusConnection* bus, const char* destination, const char* path, const char* interface,
           const char* method, GVariant* parameters, const GVariantType* replyType,
           GCancellable* cancellable, VariantHolder& reply)
{
    ErrorHolder error;
    // NO_AUTO_START means a service that is not already running is never started by the call;
    // error, timeout or cancel all give false, and the error text is discarded.
    reply.value = g_dbus_connection_call_sync (bus, destination, path, interface, method, parameters, replyType,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, busCallTimeoutMs, cancellable,
                                               &error.error);
    return reply.value != nullptr;
}

bool serviceOwned (GDBusConnection* bus, GCancellable* cancellable)
{
    VariantHolder reply;
    if (! call (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new ("(s)", serviceName), G_VARIANT_TYPE ("(b)"), cancellable, reply))
        return false;

    gboolean owned = FALSE;
    // The reply was already checked against the (b) type by the call.
    g_variant_get (reply.value, "(b)", &owned);
    return owned != FALSE;
}

bool defaultCollectionUnlocked (GDBusConnection* bus, GCancellable* cancellable)
{
    VariantHolder alias;
    if (! call (bus, serviceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                g_variant_new ("(s)", "default"), G_VARIANT_TYPE ("(o)"), cancellable, alias))
        return false;

    const gchar* path = nullptr;
    // "&o" borrows the string from the reply, so path stays valid only while alias lives.
    g_variant_get (alias.value, "(&o)", &path);
    if (path == nullptr || juce::String (path) == "/")
        return false;  // no default collection

    VariantHolder locked;
    if (! call (bus, serviceName, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new ("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                G_VARIANT_TYPE ("(v)"), cancellable, locked))
        return false;

    GVariant* inner = nullptr;
    g_variant_get (locked.value, "(v)", &inner);
    if (inner == nullptr)
        return false;

    // A Locked value that is not a boolean counts as locked, so only an explicit false passes.
    const bool isLocked = ! g_variant_is_of_type (inner, G_VARIANT_TYPE_BOOLEAN)
                          || g_variant_get_boolean (inner) != FALSE;
    // g_variant_get with "v" hands out its own reference, which is released here.
    g_variant_unref (inner);
    return ! isLocked;
}

/** Opens the bus and checks that a usable service answers. */
bool openService (Connection& connection, GCancellable* cancellable)
{
    // Checked first so that g_bus_get_sync never has to launch a bus.
    if (! SecretStore::sessionBusConfigured())
        return false;

    ErrorHolder error;
    connection.bus = g_bus_get_sync (G_BUS_TYPE_SESSION, cancellable, &error.error);
    if (connection.bus == nullptr)
        return false;

    g_dbus_connection_set_exit_on_close (connection.bus, FALSE);
    // The checks short-circuit: the collection is asked about only when the name has an owner.
    return serviceOwned (connection.bus, cancellable)
           && defaultCollectionUnlocked (connection.bus, cancellable);
}
} // namespace secretstore_detail

bool SecretStore::sessionBusConfigured()
{
    // A set, non-empty address counts as configured without any check that it works.
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return true;

    // GLib falls back to the per-user bus socket; anything else would make it
    // try to launch a bus of its own.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        if (auto folder = Utf8Text::decode (runtime, std::strlen (runtime)))
            return juce::File (*folder).getChildFile ("bus").exists();

    // Neither variable is usable, or the runtime folder's name is not UTF-8.
    return false;
}

bool SecretStore::isAvailable()
{
    using namespace secretstore_detail;
    Watchdog watchdog (callTimeoutMs);
    // Without a running watchdog there is no cancellable to bound the calls, so no call is made.
    if (! watchdog.isRunning())
        return false;

    Connection connection;
    return openService (connection, watchdog.get());
}

bool SecretStore::store (const juce::String& key, const juce::String& label, const juce::String& secret)
{
    using namespace secretstore_detail;
    Watchdog watchdog (callTimeoutMs);
    Connection connection;
    if (! watchdog.isRunning() || ! openService (connection, watchdog.get()))
        return false;

    ErrorHolder error;
    // The item goes to the default collection, the same one openService found unlocked.
    const auto stored = secret_password_store_sync (schema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(),
                                                    secret.toRawUTF8(), watchdog.get(), &error.error,
                                                    "key", key.toRawUTF8(), nullptr);
    // Success needs both a TRUE result and no error.
    return stored != FALSE && error.error == nullptr;
}

bool SecretStore::lookup (const juce::String& key, juce::String& result)
{
    using namespace secretstore_detail;
    result.clear();
    Watchdog watchdog (callTimeoutMs);
    Connection connection;
    if (! watchdog.isRunning() || ! openService (connection, watchdog.get()))
        return false;

    ErrorHolder error;
    gchar* found = secret_password_lookup_sync (schema(), watchdog.get(), &error.error,
                                                "key", key.toRawUTF8(), nullptr);
    // Null without an error means no item has that key; null with an error means the lookup
    // failed; both give false.
    if (found == nullptr)
        return false;

    // A stored value that is not UTF-8 is no token of ours.
    auto text = Utf8Text::decode (found, std::strlen (found));
    // The returned copy is freed with libsecret's own function as soon as it has been decoded.
    secret_password_free (found);
    if (! text)
        return false;
    result = *text;
    return error.error == nullptr;
}

bool SecretStore::clear (const juce::String& key)
{
    using namespace secretstore_detail;
    Watchdog watchdog (callTimeoutMs);
    Connection connection;
    if (! watchdog.isRunning() || ! openService (connection, watchdog.get()))
        return false;

    ErrorHolder error;
    // The returned flag, which says whether anything was removed, is ignored; only an error makes
    // clear return false.
    secret_password_clear_sync (schema(), watchdog.get(), &error.error, "key", key.toRawUTF8(), nullptr);
    return error.error == nullptr;
}

} // namespace platform
