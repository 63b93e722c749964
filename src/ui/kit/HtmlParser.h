#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** One link of a message body: its address and where its text lies. */
struct HtmlLink
{
    /** The href, entity-decoded and trimmed; never empty. */
    juce::String url;

    /** Characters [start, end) of the plain text that belong to the link. */
    juce::Range<int> range;

    /** Where the link is drawn; empty until a label has laid it out. */
    std::vector<juce::Rectangle<float>> hitRects;
};

/** A message body turned into styled text plus its links. */
struct HtmlDocument
{
    juce::String plainText;
    juce::AttributedString attributed;
    std::vector<HtmlLink> links;
};

/** Replaces the character references "&amp;", "&lt;", "&gt;", "&quot;",
    "&apos;", "&#39;", "&nbsp;" (as a plain space) and "&#N;", where N is read
    as the framework reads an integer (white space, a sign, digits up to the
    first non-digit: "&# 65;", "&#+65;" and "&#65x;" are all "A") and must
    name a character from 1 to 0x10FFFF other than a surrogate; anything else
    ("&#x41;", "&#0;", "&AMP;") keeps its "&". Linear in the text's length.
    Any thread. */
juce::String decodeHtmlEntities (const juce::String& text);

/** The raw value of one attribute out of a tag's attribute text: the first
    "name=" found ignoring case, then a quoted value or one up to the next
    space. Empty when absent. */
juce::String readHtmlAttribute (const juce::String& attributes, const juce::String& name);

/** Turns the small markup subset of the maker's messages (b/strong, i/em, u,
    a href, br, p, ul/ol/li, character references) into styled text. Never
    fails: unknown tags vanish, an unclosed tag stays literal text. Linear in
    the markup's length. Any thread. */
HtmlDocument parseHtml (const juce::String& markup, const juce::Font& baseFont,
                        juce::Colour textColour, juce::Colour linkColour);
