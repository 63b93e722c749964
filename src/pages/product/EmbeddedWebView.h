#pragma once

#include "pages/product/WebHelperConnection.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>

/** A web view shown inside the Hub's window: a view of the web-view helper
    process, embedded through XEmbed into a host window that this component
    owns. The host window stays unmapped until the helper's view has joined
    it and while this component is not showing (the framework's embedding
    component maps it regardless of visibility).

    It forwards loads, script evaluations, Back, visibility and zoom (the
    window's scale) to the helper, and reports the helper's events through
    its callbacks. When the helper is missing or dies, onHelperLost runs and
    the view shows nothing until open() succeeds again. Message thread. */
class EmbeddedWebView : public juce::Component,
                        private WebHelperConnection::Client
{
public:
    struct Script
    {
        juce::String source;
        juce::String world;   // empty: the page's own world
    };

    /** Scripts run at the start of every top-level document, and the name and
        world of the one message handler that page scripts can post to. */
    struct Setup
    {
        juce::Array<Script> documentStartScripts;
        juce::String messageHandler;
        juce::String messageHandlerWorld;
    };

    explicit EmbeddedWebView (Setup setup);
    ~EmbeddedWebView() override;

    /** Makes sure a helper view exists (starting the helper when needed);
        false when the helper cannot be started. */
    bool open();
    bool isOpen() const noexcept;

    void load (const juce::String& url);
    /** Runs the script in the top frame in the world (empty: the page's own);
        the callback, when given, gets (ok, the result as JSON text). */
    void evaluate (const juce::String& script, const juce::String& world,
                   std::function<void (bool ok, const juce::String& resultJson)> callback = {});
    /** Goes one step back in the view's history, when it has one. */
    void goBack();
    /** Shows a page of plain text in place of the address that failed. */
    void showErrorText (const juce::String& failedUrl, const juce::String& text);

    /** Maps or unmaps the embedded window as this component shows or hides
        (also when an ancestor does). */
    void refreshMapping();

    std::function<void (const juce::String& url)> onLoadStarted;
    std::function<void (const juce::String& url, bool canGoBack)> onLoadFinished;
    std::function<void (const juce::String& url, const juce::String& error)> onLoadFailed;
    std::function<void (const juce::String& body, const juce::String& pageUrl)> onScriptMessage;
    /** What the page asked for instead of showing it in place (the helper
        never does these itself): gesture is true for at most one request per
        click or key press of the person on the page. A request without one
        may stand for several like it (count: how many; the helper counts
        those a page makes on every task). */
    enum class PageRequest
    {
        newWindow,    // window.open, target=_blank
        download,     // a reply meant to be saved, or not showable
        otherScheme   // a navigation to mailto:, file: or another scheme
    };
    std::function<void (PageRequest, const juce::String& url, bool gesture, int count)> onPageRequest;

    /** A page's dialog or print request, which the helper answered without
        showing anything (alert dismissed, confirm false, prompt empty,
        leaving allowed, printing refused): told once per kind and page
        address. */
    enum class PageDialog
    {
        alert,
        confirm,
        prompt,
        leavePage,
        print
    };
    std::function<void (PageDialog, const juce::String& url)> onPageDialog;

    /** The helper, or the web process behind this view, is gone: the view
        shows nothing until open() succeeds again. */
    std::function<void()> onHelperLost;
    /** Before onHelperLost, when the web process behind the view ended: why
        ("memory", "unanswered", "CPU" or "navigations" when the helper ended
        it, "engine" when a load failed because a process of the engine went
        away, else "crashed") and the address the view showed. */
    std::function<void (const juce::String& why, const juce::String& url)> onProcessEnded;

    /** Keys the page left alone while it had the keyboard: Escape, and
        Alt+Left or Backspace (back). Tab past the page's last element and
        Shift+Tab before its first move the focus on to the Hub's next or
        previous control by themselves. */
    std::function<void()> onEscapeKey;
    std::function<void()> onBackKey;

    /** True while the page holds the keyboard focus. */
    bool hasPageFocus() const noexcept;
    /** Gives the page the keyboard focus at its first element (last: its
        last), as Tab (Shift+Tab) from outside does. */
    void focusPage (bool last);

    /** For tests and benchmarks: the helper's process id, -1 when none. */
    int getHelperProcessId() const noexcept;
    bool isEmbeddedForTesting() const noexcept { return embedded; }
    bool isHostMappedForTesting() const noexcept { return hostMapped; }

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    class Host;

    void helperEvent (const juce::var& event) override;
    void pageFocusEvent (const juce::var& event);
    void sendEnter (bool last);
    void helperLost() override;
    void dropView();
    void failPendingResults();
    bool sendCommand (const juce::String& command, juce::DynamicObject::Ptr fields = {});
    double currentZoom() const;

    Setup setup;
    std::shared_ptr<WebHelperConnection> connection;
    std::unique_ptr<Host> host;
    int viewId = 0;
    bool embedded = false;
    bool hostMapped = false;
    double sentZoom = 0.0;
    int nextSequence = 1;
    std::map<int, std::function<void (bool, const juce::String&)>> pendingResults;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EmbeddedWebView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmbeddedWebView)
};
