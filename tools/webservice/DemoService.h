#pragma once

#include "WebServiceFixture.h"

#include <memory>
#include <string>

namespace webservice
{

/** The web API answered from the demo data set (tools/demo): accounts,
    catalogue, downloads, product images, the maker's website (product and
    store pages made from the catalogue), the test site's pages, messages
    and the version document. Changes live in memory, or also in a state
    file (keepStateIn). Dispatches to the route classes (AccountRoutes,
    CatalogueRoutes, WebsiteRoutes, MessageRoutes, AdminRoutes and the
    self-contained ones), which share one DemoState.
    Called from the server's threads at once; guards its own state. */
class DemoService
{
public:
    enum class VersionMode { current, newer, mandatory, newerUnsigned, newerBadSignature };

    static bool parseVersionMode (const std::string& text, VersionMode& mode);

    DemoService (const std::string& dataFolder, VersionMode mode);
    ~DemoService();

    /** Appends the generated catalogue of count products (ids "g0001" …,
        each with its own image and page) owned by the account ownerEmail.
        False for a count outside 1 … 9999, an unknown account, or when
        products were generated already. */
    bool addGeneratedProducts (int count, const std::string& ownerEmail);

    /** Keeps what requests change (sessions, new accounts, catalogue
        edits, messages and read marks) in the file at path: reads it now
        when it is there and saves it whole after every change. False when
        it could not be read (it is then set aside as "<path>.bad", and the
        service goes on from the data set); note says so. */
    bool keepStateIn (const std::string& path, std::string& note);

    /** False when a file of the data set is missing or is not valid JSON. */
    bool isUsable() const;

    /** The reply to one request; origin is the server's own address, put in
        front of the addresses that the data set names. */
    ScriptedReply answer (const RecordedRequest& request, const std::string& origin);

private:
    ScriptedReply route (const RecordedRequest& request, const std::string& origin);
    void saveState();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace webservice
