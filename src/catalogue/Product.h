#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

/** One entry of the store catalogue plus the local install state that the
    library page merges into it. A plain value: copied into every card, row,
    page and download task. Message thread (no shared state). */
struct Product
{
    juce::String id;
    juce::String name;
    juce::String description;
    juce::String version;
    juce::String category;
    juce::String imageUrl;
    juce::String downloadUrl;        // the product's own download address
    juce::String webUrl;             // the product web page
    juce::String storeUrl;
    juce::String manualUrl;
    juce::String releaseNotesUrl;
    juce::int64 downloadSize = 0;    // bytes of the archive, 0 when not given
    int priceCents = 0;
    juce::Colour accentColor { 0xffa77c20 };

    // Local state, never read from the catalogue.
    juce::String installedVersion;
    bool installed = false;
    bool updateAvailable = false;

    bool active = true;              // listed as visible in the catalogue
    juce::StringArray platforms { "mac" };  // lower-case platform codes ("win")
    bool isOwned = false;

    /** "Free", or "$" and the price with two decimals ("$19.99"). */
    juce::String getPriceText() const;

    /** True when platforms is empty or names "win" (any letter case). */
    bool hasWindowsBuild() const;

    /** releaseNotesUrl, else "release-notes.html" beside the manual, else
        empty. */
    juce::String getReleaseNotesUrl() const;
};

/** Reads one element of a catalogue reply's "products" array. Never fails:
    a missing key, a value of a type that cannot hold the field (an object or
    array where a text, number or flag belongs), or an element that is no
    object at all leaves the field's default. */
Product parseProduct (const juce::var& json);
