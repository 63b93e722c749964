#pragma once

#include "DemoState.h"
#include "WebServiceFixture.h"

namespace webservice
{

/** Signing in, registering, the forgotten-password request and the
    administrator check of the demo service. Any server thread; takes the
    state's lock itself. */
class AccountRoutes
{
public:
    explicit AccountRoutes (DemoState& sharedState);

    /** POST "/api/auth/login.php": a new token and the user, or 400, 401,
        403 (disabled account). */
    ScriptedReply login (const RecordedRequest& request);

    /** POST "/api/auth/register.php": a new account owning the free
        products, signed in at once. */
    ScriptedReply registerAccount (const RecordedRequest& request);

    /** POST "/api/auth/forgot-password.php". */
    ScriptedReply forgotPassword (const RecordedRequest& request);

    /** GET "/api/admin/whoami.php": 401 or 403 unless an administrator. */
    ScriptedReply whoami (const RecordedRequest& request);

private:
    DemoState& state;
};

} // namespace webservice
