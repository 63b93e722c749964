#include "PageDialogs.h"

#include "HelperEvents.h"

namespace pagedialogs
{
namespace
{
/** Enough for any real page; a page that keeps changing its address cannot
    make the helper keep an endless list. */
constexpr size_t maxReportedPerView = 64;

/** The address without query and fragment: one report per page, not per
    state of it. */
std::string pageKey (const char* uri)
{
    std::string address (uri != nullptr ? uri : "");
    const auto end = address.find_first_of ("?#");
    return end != std::string::npos ? address.substr (0, end) : address;
}

void reportOnce (HelperView* view, const char* kind)
{
    const char* uri = webkit_web_view_get_uri (view->web);
    const auto key = std::string (kind) + " " + pageKey (uri);
    if (view->reportedRefusals.count (key) != 0 || view->reportedRefusals.size() >= maxReportedPerView)
        return;
    view->reportedRefusals.insert (key);

    auto* b = helperevents::begin ("dialog", view->id);
    helperevents::addString (b, "kind", kind);
    helperevents::addString (b, "url", uri);
    helperevents::send (b);
}

gboolean onScriptDialog (WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    switch (webkit_script_dialog_get_dialog_type (dialog))
    {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            reportOnce (view, "alert");
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed (dialog, FALSE);
            reportOnce (view, "confirm");
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            webkit_script_dialog_prompt_set_text (dialog, "");
            reportOnce (view, "prompt");
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed (dialog, TRUE);
            reportOnce (view, "leave");
            break;
        default:
            break;
    }
    // Handled: WebKit closes the dialog with these answers when this returns.
    return TRUE;
}

gboolean onPrint (WebKitWebView*, WebKitPrintOperation*, gpointer data)
{
    reportOnce (static_cast<HelperView*> (data), "print");
    return TRUE;   // no print window
}
} // namespace

void attach (HelperView* view)
{
    g_signal_connect (view->web, "script-dialog", G_CALLBACK (onScriptDialog), view);
    g_signal_connect (view->web, "print", G_CALLBACK (onPrint), view);
}
} // namespace pagedialogs
