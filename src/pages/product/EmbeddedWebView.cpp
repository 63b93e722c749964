#include "pages/product/EmbeddedWebView.h"

#include "platform/JsonReader.h"
#include "platform/NativeWindow.h"
#include "ui/kit/FocusVisibility.h"

#include <limits>

/** The framework's embedding component, telling the page its window is
    active whenever the page takes the focus: without that, the engine keeps
    the page unfocused (no focus ring, document.hasFocus() false) while keys
    still reach it. */
class EmbeddedWebView::Host : public juce::XEmbedComponent
{
public:
    explicit Host (EmbeddedWebView& ownerToUse) : juce::XEmbedComponent (true, false), owner (ownerToUse) {}

    void focusGained (FocusChangeType cause) override
    {
        // The framework says "window active" only when the component comes
        // to the front; it says it to the embedded window, nothing else moves.
        broughtToFront();

        // Tabbed into: the page's first element takes the focus, not the
        // page as a whole (the helper does that: the framework would say
        // "first" to the page for Shift+Tab too).
        juce::XEmbedComponent::focusGained (cause == focusChangedByTabKey ? focusChangedDirectly : cause);
        if (cause == focusChangedByTabKey)
            owner.sendEnter (false);
    }

private:
    EmbeddedWebView& owner;
};

EmbeddedWebView::EmbeddedWebView (Setup setupToUse)
    : setup (std::move (setupToUse))
{
    setOpaque (false);
}

EmbeddedWebView::~EmbeddedWebView()
{
    dropView();
}

bool EmbeddedWebView::isOpen() const noexcept
{
    return connection != nullptr && connection->isAlive() && viewId != 0;
}

int EmbeddedWebView::getHelperProcessId() const noexcept
{
    return isOpen() ? connection->getProcessId() : -1;
}

bool EmbeddedWebView::open()
{
    if (isOpen())
        return true;

    dropView();
    connection = WebHelperConnection::obtain();
    if (connection == nullptr)
        return false;

    // A fresh host window for every helper view: the old one's plug is gone.
    host = std::make_unique<Host> (*this);
    addChildComponent (*host);
    host->setBounds (getLocalBounds());
    hostMapped = true;   // the framework maps it once it has a window
    refreshMapping();

    viewId = connection->addClient (*this);

    juce::Array<juce::var> scripts;
    for (const auto& s : setup.documentStartScripts)
    {
        auto script = std::make_unique<juce::DynamicObject>();
        script->setProperty ("source", s.source);
        script->setProperty ("world", s.world);
        scripts.add (juce::var (script.release()));
    }

    juce::DynamicObject::Ptr fields = new juce::DynamicObject();
    fields->setProperty ("socket", (juce::int64) host->getHostWindowID());
    sentZoom = currentZoom();
    fields->setProperty ("zoom", sentZoom);
    fields->setProperty ("scripts", scripts);
    fields->setProperty ("handler", setup.messageHandler);
    fields->setProperty ("handlerWorld", setup.messageHandlerWorld);

    if (! sendCommand ("create", fields))
    {
        dropView();
        return false;
    }

    sendCommand ("visible", [this]
    {
        juce::DynamicObject::Ptr f = new juce::DynamicObject();
        f->setProperty ("visible", isShowing());
        return f;
    }());
    return true;
}

void EmbeddedWebView::dropView()
{
    if (connection != nullptr)
    {
        if (viewId != 0)
        {
            sendCommand ("destroy");
            connection->removeClient (viewId);
        }
        connection.reset();
    }
    viewId = 0;
    embedded = false;
    failPendingResults();

    if (host != nullptr)
    {
        // Hand the helper's window back to the root first: destroying the
        // host window would destroy it under the helper's feet. Unmapped
        // first: the helper keeps its window mapped, and a mapped window on
        // the root would show as a window of its own.
        platform::unmapChildWindows (host->getHostWindowID());
        host->removeClient();
        // The framework's embedding component cannot lose the focus while it
        // is being destroyed (its focus handler uses what is already gone).
        if (host->hasKeyboardFocus (true))
            host->giveAwayKeyboardFocus();
        platform::setNativeWindowMapped (host->getHostWindowID(), false);

        // The framework's embedding component posts a call holding itself for
        // every ConfigureNotify of the embedded window; one may still be
        // queued now. It is taken off the page at once and deleted only once
        // such calls have run. (At quit the process ends first: nothing is
        // left to run them.)
        auto* retired = host.release();
        retired->setVisible (false);
        removeChildComponent (retired);
        juce::Timer::callAfterDelay (2000, [retired] { delete retired; });
    }
    hostMapped = false;
}

void EmbeddedWebView::failPendingResults()
{
    for (auto& pending : pendingResults)
        if (pending.second)
            juce::MessageManager::callAsync ([callback = pending.second] { callback (false, {}); });
    pendingResults.clear();
}

bool EmbeddedWebView::sendCommand (const juce::String& command, juce::DynamicObject::Ptr fields)
{
    if (connection == nullptr || viewId == 0)
        return false;

    if (fields == nullptr)
        fields = new juce::DynamicObject();
    fields->setProperty ("cmd", command);
    fields->setProperty ("id", viewId);
    return connection->send (juce::var (fields.get()));
}

void EmbeddedWebView::load (const juce::String& url)
{
    juce::DynamicObject::Ptr f = new juce::DynamicObject();
    f->setProperty ("url", url);
    sendCommand ("load", f);
}

void EmbeddedWebView::evaluate (const juce::String& script, const juce::String& world,
                                std::function<void (bool, const juce::String&)> callback)
{
    juce::DynamicObject::Ptr f = new juce::DynamicObject();
    f->setProperty ("script", script);
    f->setProperty ("world", world);
    int sequence = 0;
    if (callback)
    {
        sequence = nextSequence++;
        pendingResults[sequence] = std::move (callback);
    }
    f->setProperty ("seq", sequence);

    if (! sendCommand ("eval", f) && sequence != 0)
    {
        auto failed = std::move (pendingResults[sequence]);
        pendingResults.erase (sequence);
        juce::MessageManager::callAsync ([failed] { failed (false, {}); });
    }
}

void EmbeddedWebView::goBack()
{
    sendCommand ("back");
}

void EmbeddedWebView::showErrorText (const juce::String& failedUrl, const juce::String& text)
{
    juce::DynamicObject::Ptr f = new juce::DynamicObject();
    f->setProperty ("url", failedUrl);
    f->setProperty ("text", text);
    sendCommand ("error", f);
}

double EmbeddedWebView::currentZoom() const
{
    // The page is drawn at the window's scale, like the Hub itself.
    double scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    if (auto* peer = getPeer())
        scale *= peer->getPlatformScaleFactor();
    return scale > 0.0 ? scale : 1.0;
}

void EmbeddedWebView::refreshMapping()
{
    if (host == nullptr)
        return;

    const bool shouldMap = embedded && isShowing() && getPeer() != nullptr;
    host->setVisible (shouldMap);
    if (shouldMap != hostMapped)
    {
        hostMapped = shouldMap;
        platform::setNativeWindowMapped (host->getHostWindowID(), shouldMap);
        if (shouldMap)
            host->updateEmbeddedBounds();
    }

    if (viewId != 0)
    {
        juce::DynamicObject::Ptr f = new juce::DynamicObject();
        f->setProperty ("visible", isShowing());
        sendCommand ("visible", f);
    }
}

void EmbeddedWebView::resized()
{
    if (host != nullptr)
    {
        host->setBounds (getLocalBounds());
        host->updateEmbeddedBounds();
    }

    if (viewId != 0)
    {
        const auto zoom = currentZoom();
        if (! juce::approximatelyEqual (zoom, sentZoom))
        {
            sentZoom = zoom;
            juce::DynamicObject::Ptr f = new juce::DynamicObject();
            f->setProperty ("zoom", zoom);
            sendCommand ("zoom", f);
        }
    }
}

void EmbeddedWebView::visibilityChanged()
{
    refreshMapping();
}

void EmbeddedWebView::parentHierarchyChanged()
{
    // The framework maps the host window after this call when the component
    // reaches a window; unmap it again afterwards when it must stay hidden.
    hostMapped = true;
    juce::Component::SafePointer<EmbeddedWebView> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr)
        {
            safe->hostMapped = true;
            safe->refreshMapping();
        }
    });
}

void EmbeddedWebView::helperEvent (const juce::var& event)
{
    const auto type = event.getProperty ("ev", {}).toString();
    const auto url = event.getProperty ("url", {}).toString();

    if (type == "embedded")
    {
        embedded = true;
        refreshMapping();
    }
    else if (type == "started")
    {
        if (onLoadStarted)
            onLoadStarted (url);
    }
    else if (type == "finished")
    {
        if (onLoadFinished)
            onLoadFinished (url, (bool) event.getProperty ("canGoBack", false));
    }
    else if (type == "failed")
    {
        if (! (bool) event.getProperty ("cancelled", false) && onLoadFailed)
            onLoadFailed (url, event.getProperty ("error", {}).toString());
    }
    else if (type == "result")
    {
        const int sequence = platform::JsonReader::intIn (event.getProperty ("seq", {})).value_or (0);
        if (auto found = pendingResults.find (sequence); found != pendingResults.end())
        {
            auto callback = std::move (found->second);
            pendingResults.erase (found);
            if (callback)
                callback ((bool) event.getProperty ("ok", false), event.getProperty ("value", {}).toString());
        }
    }
    else if (type == "message")
    {
        if (onScriptMessage)
            onScriptMessage (event.getProperty ("body", {}).toString(), url);
    }
    else if (type == "newWindow" || type == "download" || type == "navigation")
    {
        const auto request = type == "newWindow" ? PageRequest::newWindow
                           : type == "download"  ? PageRequest::download
                                                 : PageRequest::otherScheme;
        if (onPageRequest)
            onPageRequest (request, url, (bool) event.getProperty ("gesture", false),
                           (int) juce::jlimit ((juce::int64) 1, (juce::int64) 1 << 30,
                                               platform::JsonReader::integerIn (event.getProperty ("count", 1),
                                                                                std::numeric_limits<juce::int64>::min(),
                                                                                std::numeric_limits<juce::int64>::max())
                                                   .value_or (1)));
    }
    else if (type == "dialog")
    {
        const auto kind = event.getProperty ("kind", {}).toString();
        const std::pair<const char*, PageDialog> kinds[] = { { "alert", PageDialog::alert }, { "confirm", PageDialog::confirm },
                                                             { "prompt", PageDialog::prompt }, { "leave", PageDialog::leavePage },
                                                             { "print", PageDialog::print } };
        for (const auto& [name, dialog] : kinds)
            if (kind == name && onPageDialog)
                onPageDialog (dialog, url);
    }
    else if (type == "focus")
    {
        pageFocusEvent (event);
    }
    else if (type == "processGone")
    {
        if (onProcessEnded)
            onProcessEnded (event.getProperty ("reason", {}).toString(), url);
        // The helper's view is dead weight now: it goes, and open() makes a
        // new one that shares the web process running by then.
        sendCommand ("destroy");
        helperLost();
    }
    else if (type == "gone")
    {
        helperLost();
    }
}

bool EmbeddedWebView::hasPageFocus() const noexcept
{
    return host != nullptr && host->hasKeyboardFocus (true);
}

void EmbeddedWebView::focusPage (bool last)
{
    if (host == nullptr || ! embedded)
        return;
    host->grabKeyboardFocus();
    sendEnter (last);
}

void EmbeddedWebView::sendEnter (bool last)
{
    juce::DynamicObject::Ptr f = new juce::DynamicObject();
    f->setProperty ("last", last);
    sendCommand ("enter", f);
}

void EmbeddedWebView::pageFocusEvent (const juce::var& event)
{
    const auto to = event.getProperty ("to", {}).toString();

    // A modifier key let go in the page never reached the framework, which
    // may have seen it pressed: it takes what the page saw as still held,
    // or a Shift released there would turn the next Tab into Shift+Tab.
    if (to == "modifiers")
    {
        using Keys = juce::ModifierKeys;
        int held = 0;
        held |= (bool) event.getProperty ("shift", false) ? Keys::shiftModifier : 0;
        held |= (bool) event.getProperty ("ctrl", false) ? Keys::ctrlModifier : 0;
        held |= (bool) event.getProperty ("alt", false) ? Keys::altModifier : 0;
        Keys::currentModifiers = Keys::currentModifiers.withoutFlags (Keys::shiftModifier | Keys::ctrlModifier | Keys::altModifier)
                                                       .withFlags (held);
        return;
    }

    // Only while the page still has the keyboard: a click elsewhere may
    // have taken it meanwhile.
    if (! hasPageFocus())
        return;

    if (to == "next" || to == "previous")
        host->moveKeyboardFocusToSibling (to == "next");
    else if (to == "escape" && onEscapeKey)
        onEscapeKey();
    else if (to == "back" && onBackKey)
        onBackKey();

    // Keys moved the focus: wherever it is now, its mark shows.
    if (auto* visibility = FocusVisibility::of (*this))
        visibility->noteKeyboardUse();
}

void EmbeddedWebView::helperLost()
{
    // The connection is let go later (open() or the destructor), never from
    // inside the connection's own notification.
    if (connection != nullptr)
        connection->removeClient (viewId);
    viewId = 0;
    embedded = false;
    // Their answers went with the helper's view.
    failPendingResults();
    refreshMapping();

    if (onHelperLost)
        onHelperLost();
}
