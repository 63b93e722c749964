#pragma once

#include <juce_core/juce_core.h>

/** The scripts the Hub adds to product pages. They run in a script world of
    the Hub's own: they share the page's document but none of its script
    objects, so page scripts (and frames) can neither see nor call what they
    define, the bridge's message handler included. Each may run more than
    once on one document (after every finished load, since a page restored
    from the back/forward cache skips document-start scripts) and changes
    nothing the second time. */
namespace ProductPageScripts
{
/** The Hub's script world. */
inline const juce::String world { "quorvelle" };

/** The name of the bridge's message handler (in the Hub's world only). */
inline const juce::String bridgeHandler { "quorvelleAction" };

/** Hides the site's own header and Hub links, paints the Hub's background
    and keeps the content hidden behind "Loading…" until the document has
    settled. Runs at the start of every top-level document, but changes only
    documents of the trusted origins ("scheme://host[:port]", as the page's
    location.origin gives them): a page reached by a link or a redirect to
    another origin stays as that origin made it. */
juce::String buildUserScript (const juce::StringArray& trustedOrigins);

/** Adds, updates or removes the action link and the platform note in the
    page's purchase row, on a document of a trusted origin only. The texts
    are the Hub's own (no quotes or backslashes); they are escaped anyway. */
juce::String buildActionLinkScript (const juce::String& label, const juce::String& action, const juce::String& note,
                                    const juce::StringArray& trustedOrigins);

/** Pauses every audio and video element of the page. */
extern const juce::String pauseMediaScript;
} // namespace ProductPageScripts
