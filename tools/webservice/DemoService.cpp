/*
 * Answers each request of the demo web API in a fixed order: the self-contained handlers first
 * (updates, support, product pages, the generated catalogue), then an exact table of method and
 * path pairs, then GET-only prefixes for downloads, files, images and website pages, and a 404 for
 * anything else. The route classes in Impl all work on the one DemoState that Impl holds. Once
 * keepStateIn has set a path, each successful request other than GET or HEAD is followed by a save
 * of the whole snapshot. An exception thrown while routing becomes a 500 reply.
 */
#include "DemoService.h"
#include "SupportRoutes.h"
#include "UpdateRoutes.h"
#include "GeneratedCatalogue.h"
#include "ProductPageRoutes.h"

#include "AccountRoutes.h"
#include "AdminRoutes.h"
#include "CatalogueRoutes.h"
#include "DemoHelpers.h"
#include "DemoState.h"
#include "DemoStateFile.h"
#include "MessageRoutes.h"
#include "WebsiteRoutes.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <mutex>

namespace webservice
{

using Json = nlohmann::ordered_json;

//==============================================================================
struct DemoService::Impl
{
    DemoState state;
    VersionMode versionMode = VersionMode::current;
    SupportRoutes support;
    bool usable = false;

    // Members are built in declaration order, so these are made after state, which each of them is
    // given; they must stay below it.
    AccountRoutes accounts { state };
    CatalogueRoutes catalogue { state };
    WebsiteRoutes website { state };
    MessageRoutes messages { state };
    AdminRoutes admin { state };

    // Where changes are kept across restarts; empty: in memory only.
    std::string statePath;
    // Guards statePath and keeps saves in sequence; saveState holds it while snapshot takes
    // state.lock, so the order is always saveLock first, then state.lock.
    std::mutex saveLock;

    //==========================================================================
    ScriptedReply version (const std::string& origin) const
    {
        // Indexed by the VersionMode value, so this list must follow the enum's order: for
        // example, newerBadSignature is 4 and picks "newer-badsig".
        static const char* keys[] = { "current", "newer", "mandatory", "newer-unsigned", "newer-badsig" };
        // A key that version.json lacks yields null, which the check below turns into a 500 reply.
        auto document = state.versionDocument.value (keys[(int) versionMode], Json());

        if (! document.is_object())
            return demo_detail::error (500, "Version document missing");

        return demo_detail::jsonReply (200, demo_detail::withOrigin (document, origin));
    }
};

//==============================================================================
bool DemoService::keepStateIn (const std::string& path, std::string& note)
{
    Json state;
    // A missing file leaves the data set as loaded, but the path is still kept, so the first
    // change creates the file.
    const auto outcome = DemoStateFile::read (path, state, note);
    if (outcome == DemoStateFile::Outcome::read)
        impl->state.restore (state);

    // Set under saveLock because saveState reads statePath from the server's threads; it is also
    // set when the file was unreadable, so later saves write a fresh file at path.
    std::lock_guard<std::mutex> guard (impl->saveLock);
    impl->statePath = path;
    // Only an unreadable file gives false; a missing file counts as success.
    return outcome != DemoStateFile::Outcome::unreadable;
}

void DemoService::saveState()
{
    std::lock_guard<std::mutex> guard (impl->saveLock);
    if (impl->statePath.empty())
        return;

    // Taken and written under one lock, so saves land in the order of the changes.
    if (! DemoStateFile::save (impl->statePath, impl->state.snapshot()))
        std::cerr << "quorvelle-webservice: could not save " << impl->statePath << "\n";
}

//==============================================================================
bool DemoService::parseVersionMode (const std::string& text, VersionMode& mode)
{
    // Leaves mode untouched when the text matches no mode.
    if (text == "current")   { mode = VersionMode::current;   return true; }
    if (text == "newer")     { mode = VersionMode::newer;     return true; }
    if (text == "mandatory") { mode = VersionMode::mandatory; return true; }
    if (text == "newer-unsigned") { mode = VersionMode::newerUnsigned; return true; }
    if (text == "newer-badsig")   { mode = VersionMode::newerBadSignature; return true; }
    return false;
}

DemoService::DemoService (const std::string& dataFolder, VersionMode mode)
    : impl (std::make_unique<Impl>())
{
    impl->state.folder = dataFolder;
    impl->versionMode = mode;

    try
    {
        // The object is still made when loading fails; callers find out through isUsable.
        impl->usable = impl->state.load();
    }
    catch (const std::exception&)
    {
        impl->usable = false;     // a file of the wrong shape
    }
}

DemoService::~DemoService() = default;

bool DemoService::addGeneratedProducts (int count, const std::string& ownerEmail)
{
    if (count < 1 || count > GeneratedCatalogue::maxProducts)
        return false;

    // With exceptions off, text that is not JSON parses to a discarded value, which fails the
    // array check below.
    auto list = Json::parse (GeneratedCatalogue::catalogueJson (count), nullptr, false);
    if (! list.is_array())
        return false;

    // Taken before reading accounts and generatedCount, so that of two concurrent calls only one
    // can pass the generatedCount check and append.
    std::lock_guard<std::mutex> guard (impl->state.lock);
    // Account keys are lower-case, so the e-mail is lowered to match them.
    auto owner = impl->state.accounts.find (demo_detail::toLower (ownerEmail));
    if (owner == impl->state.accounts.end() || impl->state.generatedCount > 0)
        return false;

    // These ids are not added to dataSetIds, so snapshot leaves them out; they are made afresh at
    // each start.
    for (auto& product : list)
    {
        owner->second.owns.insert (product.value ("id", ""));
        impl->state.catalogue.push_back (product);
    }

    impl->state.generatedCount = count;
    return true;
}

bool DemoService::isUsable() const
{
    return impl->usable;
}

ScriptedReply DemoService::answer (const RecordedRequest& request, const std::string& origin)
{
    try
    {
        auto reply = route (request, origin);
        // Every change comes by POST, PUT or DELETE; what it changed is kept.
        if (reply.status == 200 && request.method != "GET" && request.method != "HEAD")
            saveState();
        return reply;
    }
    catch (const std::exception&)
    {
        return demo_detail::error (500, "Internal error");
    }
}

ScriptedReply DemoService::route (const RecordedRequest& request, const std::string& origin)
{
    using namespace demo_detail;

    const auto& path = request.path;
    // HEAD is matched as GET, so every GET route also answers HEAD.
    const auto method = request.method == "HEAD" ? std::string ("GET") : request.method;

    auto suffixAfter = [&path] (const std::string& prefix) -> std::string
    {
        // Gives the rest of the path only when something follows the prefix: with "/files/",
        // "/files/a.zip" gives "a.zip", while "/files/" itself or "/other" gives "".
        return path.size() > prefix.size() && path.compare (0, prefix.size(), prefix) == 0
                 ? path.substr (prefix.size()) : std::string();
    };

    struct Route
    {
        const char* method;
        const char* path;
        std::function<ScriptedReply()> answer;
    };

    // Built on every call; the lambdas capture request, origin and this by reference, so they are
    // only valid during this call.
    const Route routes[] = {
        { "GET",    "/api/version.php",               [&] { return impl->version (origin); } },
        { "POST",   "/api/auth/login.php",            [&] { return impl->accounts.login (request); } },
        { "POST",   "/api/auth/register.php",         [&] { return impl->accounts.registerAccount (request); } },
        { "POST",   "/api/auth/forgot-password.php",  [&] { return impl->accounts.forgotPassword (request); } },
        { "GET",    "/api/admin/whoami.php",          [&] { return impl->accounts.whoami (request); } },
        { "GET",    "/api/products/",                 [&] { return impl->catalogue.products (request, origin); } },
        { "GET",    "/api/products",                  [&] { return impl->catalogue.products (request, origin); } },
        { "GET",    "/api/messages/",                 [&] { return impl->messages.messageList (request, origin); } },
        { "GET",    "/api/messages",                  [&] { return impl->messages.messageList (request, origin); } },
        { "POST",   "/api/messages/read.php",         [&] { return impl->messages.markRead (request); } },
        { "GET",    "/api/admin/products.php",        [&] { return impl->admin.adminProducts (request, origin); } },
        { "PUT",    "/api/admin/products.php",        [&] { return impl->admin.saveProduct (request, origin); } },
        { "GET",    "/api/admin/users.php",           [&] { return impl->admin.users (request); } },
        { "GET",    "/api/admin/messages.php",        [&] { return impl->messages.sentMessages (request); } },
        { "POST",   "/api/admin/messages.php",        [&] { return impl->messages.sendMessage (request); } },
        { "DELETE", "/api/admin/messages.php",        [&] { return impl->messages.withdrawMessage (request); } },
    };

    // These handlers are tried before the table and regardless of method, so a path they take
    // cannot reach a table route.
    if (auto update = UpdateRoutes::answer (request))
        return *update;
    if (auto support = impl->support.answer (request))
        return *support;
    if (auto website = ProductPageRoutes::answer (request))
        return *website;

    if (auto generated = GeneratedCatalogue::answer (request, impl->state.generatedCount))
        return *generated;

    // A route is its method and path together: anything else is not found.
    for (auto& r : routes)
        if (path == r.path && method == r.method)
            return r.answer();

    // The prefix routes answer GET (and HEAD) only; other methods on these paths get 404.
    if (method == "GET")
    {
        auto id = suffixAfter ("/api/downloads/");
        if (! id.empty() && isSafeName (id))
            return impl->catalogue.download (request, id);

        auto file = suffixAfter ("/files/");
        if (! file.empty() && isSafeName (file))
            return impl->catalogue.file (file);

        auto image = suffixAfter ("/images/");
        if (! image.empty())
            return impl->catalogue.image (image);

        auto trailing = [] (std::string slug)
        {
            // Drops a single trailing slash, so "/products/abc/" and "/products/abc" both give
            // "abc"; a name that isSafeName rejects becomes "" and falls through.
            if (! slug.empty() && slug.back() == '/')
                slug.pop_back();
            return isSafeName (slug) ? slug : std::string();
        };

        if (auto slug = trailing (suffixAfter ("/test-site/products/")); ! slug.empty())
            return impl->website.page (slug);
        if (auto slug = trailing (suffixAfter ("/products/")); ! slug.empty())
            return impl->website.productPage (slug, origin);
        // "/store/" alone has no suffix, so it skips this branch and reaches the store front
        // below.
        if (auto slug = trailing (suffixAfter ("/store/")); ! slug.empty())
            return impl->website.storePage (slug, origin);
        if (path == "/" || path == "/store/" || path == "/store")
            return impl->website.storeFront (origin);
    }

    return error (404, "Not found");
}

} // namespace webservice
