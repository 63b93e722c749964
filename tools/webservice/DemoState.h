#pragma once

#include "DemoMessageBoard.h"
#include "WebServiceFixture.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace webservice
{

/** What the demo service answers from: the data set as loaded (fixed) and
    what requests change (accounts, sessions, the catalogue, messages),
    with the lookups the routes share and the snapshot of the changes kept
    across restarts. The changing part is guarded by lock; the lookups
    expect it held. The route classes work on one shared instance. */
class DemoState
{
public:
    using Json = nlohmann::ordered_json;

    struct Account
    {
        std::string email;          // lower-case
        std::string name;
        bool isAdmin = false;
        bool isActive = true;
        std::string salt;
        std::string passwordHash;   // SHA-256 of salt followed by the password, hex
        std::set<std::string> owns;
    };

    /** Reads the data set in folder; false when a file is missing or not
        valid JSON (throws for a file of the wrong shape). */
    bool load();

    //==========================================================================
    // Called with the lock held.

    /** The active account signed in with the request's bearer token. */
    Account* accountOf (const RecordedRequest& request);

    /** True for a product the account owns, or the companion of one. */
    bool owns (const Account& account, const std::string& id) const;

    Json* productOf (const std::string& id);

    /** A new token for the account (empty when no random bytes came). */
    std::string startSession (const Account& account);

    /** The administrator behind the request, or the refusal to send. */
    const Account* administrator (const RecordedRequest& request, ScriptedReply& refusal);

    //==========================================================================
    // Take the lock themselves.

    /** What requests changed, in the shape of the state file: sessions,
        registered accounts, the editable catalogue fields of the data set's
        products and the messages. */
    Json snapshot();

    /** Applies a snapshot read back from the state file on top of the data set. */
    void restore (const Json& state);

    //==========================================================================
    std::string folder;

    // Fixed after loading.
    Json versionDocument;
    std::map<std::string, std::string> archiveOfProduct;
    std::map<std::string, std::string> archiveOfFile;
    std::map<std::string, std::string> companionOf;     // "006" -> "001"
    std::map<std::string, std::string> pageOfSlug;      // the test site's pages
    std::set<std::string> dataSetIds;
    std::atomic<int> generatedCount { 0 };              // products "g0001" … of the generated catalogue

    // Changed by requests; addresses keep the origin placeholder.
    std::mutex lock;
    Json catalogue = Json::array();
    std::map<std::string, Account> accounts;            // by lower-case e-mail
    std::map<std::string, std::string> sessions;        // SHA-256 of a token -> e-mail
    std::set<std::string> registered;                   // accounts made by registration
    DemoMessageBoard board;
};

} // namespace webservice
