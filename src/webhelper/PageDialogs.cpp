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
            // No text set: dismissed, the page reads null.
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
/** In the page's own world, in every frame, before the page's scripts:
    past a few calls a second of each kind, the page's alert, confirm,
    prompt and print answer at once as a dismissed box would, without
    asking the helper. A page calling them on a timer (a thousand and more
    a second) then costs neither the helper nor the web process the round
    trip each call takes. */
constexpr const char* quotaScript = R"js((function(){
var w=window,perSecond=5;
var answers={alert:undefined,confirm:false,prompt:null,print:undefined};
Object.keys(answers).forEach(function(name){
  var own=w[name],second=0,count=0;
  if(typeof own!=='function')return;
  w[name]=function(){
    var now=Math.floor(Date.now()/1000);
    if(now!==second){second=now;count=0;}
    if(++count>perSecond)return answers[name];
    return own.apply(w,arguments);
  };
});
})();)js";
} // namespace

void addQuota (WebKitUserContentManager* manager)
{
    auto* script = webkit_user_script_new (quotaScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (manager, script);
    webkit_user_script_unref (script);
}

void attach (HelperView* view)
{
    g_signal_connect (view->web, "script-dialog", G_CALLBACK (onScriptDialog), view);
    g_signal_connect (view->web, "print", G_CALLBACK (onPrint), view);
}
} // namespace pagedialogs
