#pragma once

#include "WebServiceFixture.h"

#include <optional>
#include <string>

namespace webservice
{

/** A catalogue of many made-up products, for trying and measuring pages with
    long lists: product ids "g0001" … "gNNNN", each with an image of its own
    ("/images/g0001.png", a small PNG in the product's colour) and a web page
    of its own ("/products/g0001/"). Categories cycle through a few names.
    Pure functions of their arguments; any thread. */
class GeneratedCatalogue
{
public:
    static constexpr int maxProducts = 9999;

    /** The id of generated product number index (1-based). */
    static std::string idOf (int index);

    /** The catalogue entries of products 1 … count as a JSON array text, in
        the demo catalogue's shape; addresses start with "${ORIGIN}". */
    static std::string catalogueJson (int count);

    /** The reply for a generated product's image or page; nothing when the
        request is for neither (or for a product beyond count). */
    static std::optional<ScriptedReply> answer (const RecordedRequest& request, int count);

    /** The PNG bytes of product index's image (exposed for tests). */
    static std::string imageOf (int index);
};

} // namespace webservice
