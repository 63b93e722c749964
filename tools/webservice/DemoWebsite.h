#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace webservice
{

/** The maker's website of the demo: a product page per catalogue entry, the
    store page each one's Buy button leads to, and the store's front page,
    all made from the catalogue as it is at the request (name, description,
    current price, artwork), so an administrator's edit shows at once.
    Addresses in the entries must already carry the server's origin.
    Pure functions; any thread. */
class DemoWebsite
{
public:
    using Json = nlohmann::ordered_json;

    /** The product's page: the glow colours of its accent colour, its
        artwork, name and description, and a ".page-buy" row whose
        ".btn-primary" leads to its store page. */
    static std::string productPage (const Json& product);

    /** The store page of one product: price and what buying means here. */
    static std::string storePage (const Json& product);

    /** The store's front page: every product given, linked to its page. */
    static std::string storeFront (const Json& products);

    /** "$19.00"; "Free" for 0. */
    static std::string priceText (int64_t cents);

    /** The slug of an address ".../<prefix><slug>/" ("/products/",
        "/store/"); empty when the address is not of that form. */
    static std::string slugOf (const std::string& address, const std::string& prefix);
};

} // namespace webservice
