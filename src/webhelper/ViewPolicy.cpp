#include "ViewPolicy.h"

#include "HelperEvents.h"
#include "PageRequestDigest.h"
#include "ProcessWatch.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace viewpolicy
{
namespace
{
/** Takes the view's unused gesture for a request made while handling it. */
bool takeGesture (HelperView* view, WebKitNavigationAction* action)
{
    if (action != nullptr && ! webkit_navigation_action_is_user_gesture (action))
        return false;
    if (! view->gestureUnused)
        return false;
    view->gestureUnused = false;
    return true;
}

/** A refusal without a click is only logged by the Hub: those a page makes
    on every task go out counted. */
void report (const char* event, HelperView* view, const char* uri, bool gesture)
{
    if (! gesture)
    {
        pagerequestdigest::refused (view->id, event, uri);
        return;
    }
    auto* b = helperevents::begin (event, view->id);
    helperevents::addString (b, "url", uri);
    helperevents::addBool (b, "gesture", gesture);
    helperevents::send (b);
}

gboolean onButtonPress (GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->type == GDK_BUTTON_PRESS)
        static_cast<HelperView*> (data)->gestureUnused = true;
    return FALSE;
}

gboolean onKeyPress (GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (! event->is_modifier)
        static_cast<HelperView*> (data)->gestureUnused = true;
    return FALSE;
}

bool isSchemeShownInPlace (const char* scheme)
{
    for (const char* allowed : { "http", "https", "about", "data", "blob" })
        if (g_ascii_strcasecmp (scheme, allowed) == 0)
            return true;
    return false;
}

constexpr size_t framesRemembered = 64;

/** The address without its fragment. */
std::string documentOf (const char* uri)
{
    const char* fragment = std::strchr (uri, '#');
    return fragment != nullptr ? std::string (uri, (size_t) (fragment - uri)) : std::string (uri);
}

/** A move within a document shown, in the top frame or any other: the
    same address as that frame's document but for a fragment (a link to an
    anchor, location.hash), which the engine does without loading
    anything. A reload or a form sent to it makes a new document. The
    engine does not say which frame asks: the frame's document is one the
    page's frames were asked to load (or the top page's own). */
bool staysInDocument (HelperView* view, WebKitNavigationAction* action, const char* uri)
{
    const char* current = webkit_web_view_get_uri (view->web);
    if (uri == nullptr || std::strchr (uri, '#') == nullptr)
        return false;
    switch (webkit_navigation_action_get_navigation_type (action))
    {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_OTHER:
            break;
        default:
            return false;
    }
    const auto document = documentOf (uri);
    if (current != nullptr && documentOf (current) == document)
        return true;
    const auto& frames = view->frameDocuments;
    return std::find (frames.begin(), frames.end(), document) != frames.end();
}

/** A frame's document asked for: its fragments are moves within it. */
void rememberFrameDocument (HelperView* view, const char* uri)
{
    if (uri == nullptr)
        return;
    auto document = documentOf (uri);
    auto& frames = view->frameDocuments;
    if (const auto known = std::find (frames.begin(), frames.end(), document); known != frames.end())
        frames.erase (known);
    frames.push_back (std::move (document));
    while (frames.size() > framesRemembered)
        frames.pop_front();
}

gboolean decideNavigation (HelperView* view, WebKitNavigationPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action (decision);
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    if (! staysInDocument (view, action, uri))
    {
        processwatch::navigationAsked (view);
        rememberFrameDocument (view, uri);
    }
    gchar* scheme = g_uri_parse_scheme (uri != nullptr ? uri : "");
    const bool inPlace = scheme != nullptr && isSchemeShownInPlace (scheme);
    const bool mail = scheme != nullptr && g_ascii_strcasecmp (scheme, "mailto") == 0;
    g_free (scheme);

    if (inPlace)
    {
        // A redirect keeps what the navigation it continues was.
        if (! webkit_navigation_action_is_redirect (action))
        {
            if (takeGesture (view, action))
                view->clickedNavigation = uri;
            else if (! webkit_navigation_action_is_user_gesture (action))
                view->clickedNavigation.clear();
        }
        return FALSE;
    }

    // The page stays as it was; a clicked mail address may go to the Hub.
    webkit_policy_decision_ignore (WEBKIT_POLICY_DECISION (decision));
    report ("navigation", view, uri, mail && takeGesture (view, action));
    return TRUE;
}

bool isAttachment (WebKitURIResponse* response)
{
    auto* headers = webkit_uri_response_get_http_headers (response);
    const char* disposition = headers != nullptr ? soup_message_headers_get_one (headers, "Content-Disposition") : nullptr;
    if (disposition == nullptr)
        return false;
    while (*disposition == ' ' || *disposition == '\t')
        ++disposition;
    return g_ascii_strncasecmp (disposition, "attachment", std::strlen ("attachment")) == 0;
}

/** A reply the view cannot show, or one meant to be saved, is never a
    download here. */
gboolean decideResponse (HelperView* view, WebKitResponsePolicyDecision* decision)
{
    auto* response = webkit_response_policy_decision_get_response (decision);
    if (! isAttachment (response) && webkit_response_policy_decision_is_mime_type_supported (decision))
        return FALSE;

    webkit_policy_decision_ignore (WEBKIT_POLICY_DECISION (decision));
    const bool clicked = ! view->clickedNavigation.empty();
    view->clickedNavigation.clear();
    report ("download", view, webkit_uri_response_get_uri (response), clicked);
    return TRUE;
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decideNavigation (view, WEBKIT_NAVIGATION_POLICY_DECISION (decision));

        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        {
            // target=_blank and the like: reported, never opened here.
            processwatch::navigationAsked (view);
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            webkit_policy_decision_ignore (decision);
            report ("newWindow", view, webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)),
                    takeGesture (view, action));
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decideResponse (view, WEBKIT_RESPONSE_POLICY_DECISION (decision));

        default:
            return FALSE;
    }
}

/** window.open: reported, and no second view is ever made. */
GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    processwatch::navigationAsked (view);
    report ("newWindow", view, webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)),
            takeGesture (view, action));
    return nullptr;
}

gboolean onDecideDestination (WebKitDownload* download, gchar*, gpointer)
{
    // Cancelled already; no destination is ever given.
    webkit_download_cancel (download);
    return TRUE;
}

void onDownloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_set_allow_overwrite (download, FALSE);
    g_signal_connect (download, "decide-destination", G_CALLBACK (onDecideDestination), nullptr);
    webkit_download_cancel (download);

    const char* uri = webkit_uri_request_get_uri (webkit_download_get_request (download));
    auto* view = helperViewOf (webkit_download_get_web_view (download));
    if (view == nullptr)
    {
        helperevents::log ("a download without a view was cancelled");
        return;
    }
    const bool clicked = ! view->clickedNavigation.empty();
    view->clickedNavigation.clear();
    report ("download", view, uri, clicked);
}
} // namespace

void attach (HelperView* view)
{
    g_signal_connect (view->web, "button-press-event", G_CALLBACK (onButtonPress), view);
    g_signal_connect (view->web, "key-press-event", G_CALLBACK (onKeyPress), view);
    g_signal_connect (view->web, "decide-policy", G_CALLBACK (onDecidePolicy), view);
    g_signal_connect (view->web, "create", G_CALLBACK (onCreate), view);
}

void refuseDownloads (WebKitWebContext* context)
{
    g_signal_connect (context, "download-started", G_CALLBACK (onDownloadStarted), nullptr);
}

void documentCommitted (HelperView* view)
{
    // The frames of the document before went with it.
    view->frameDocuments.clear();
}

void navigationSettled (HelperView* view, const char* uri)
{
    // Only the clicked one: the end of an earlier navigation, told late on
    // a busy machine, must not take a later click's download with it.
    if (uri == nullptr || view->clickedNavigation == uri)
        view->clickedNavigation.clear();
}
} // namespace viewpolicy
