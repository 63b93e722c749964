/*
 * Tests the HTML helpers: decoding entity references, reading numeric references, reading
 * attributes, collapsing white space and line breaks, nesting styles, collecting links, and
 * building styled text from markup. Most tests run a table of input and expected pairs through
 * decodeHtmlEntities, readHtmlAttribute, or parseHtml by way of the parse helper. That helper
 * fixes one base font and the text and link colours, so run colours can be compared against them.
 * attributeAt finds the run that covers a character, so fonts and colours can be checked one index
 * at a time. Two tests check against the framework's own behaviour: String::getIntValue for
 * numeric references and AttributedString::append for styled runs.
 */
#include "ui/kit/HtmlParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace
{
// Every parse gets these two colours, so a run's colour shows whether it is plain text or link
// text.
const juce::Colour textColour { 0xdbffffff };
const juce::Colour linkColour { 0xff9ecbff };

// Every parse uses this base font; the styled-text test builds its expected bold, italic and
// underlined fonts from this same font, so the two must match.
juce::Font baseFont()
{
    return juce::Font ("SF Pro Text", 13.5f, juce::Font::plain);
}

HtmlDocument parse (const juce::String& markup)
{
    return parseHtml (markup, baseFont(), textColour, linkColour);
}

// Builds strings from UTF-8 byte escapes, so the non-ASCII cases do not depend on how the source
// file is encoded.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The attribute covering the character at index. */
const juce::AttributedString::Attribute* attributeAt (const juce::AttributedString& s, int index)
{
    // Returns the first run whose range contains index, or nullptr. Callers dereference the result
    // directly, so they only ask about indices inside the text.
    for (int i = 0; i < s.getNumAttributes(); ++i)
        if (s.getAttribute (i).range.contains (index))
            return &s.getAttribute (i);
    return nullptr;
}
} // namespace

TEST (HtmlParser, DecodesEveryReferenceFormAndKeepsTheRestLiteral)
{
    struct Case { juce::String in, out; };
    // Named references match only the lowercase forms listed, so "&AMP;" stays literal. Decoding
    // is a single pass: "&amp;amp;" yields "&amp;". Distance is counted from the "&": in
    // "&#00000065;" the ";" sits at offset 10 and decodes, while in "&abcdefghij;" it sits at
    // offset 11 and the reference stays text. In "&a&amp;" the first "&" fails and scanning
    // restarts at the second.
    const Case cases[] = {
        { "Salt &amp; pepper", "Salt & pepper" },
        { "&lt;b&gt;", "<b>" },
        { "&quot;q&quot; &apos;a&#39;", "\"q\" 'a'" },
        { "a&nbsp;b", "a b" },
        { "&#65;", "A" },
        { "&#65x;", "A" },
        { "&#0065;", "A" },
        { "&#1114111;", juce::String::charToString ((juce::juce_wchar) 0x10ffff) },
        { "&#x41;", "&#x41;" },
        { "&#0;", "&#0;" },
        { "&#;", "&#;" },
        { "&#-65;", "&#-65;" },
        { "&#1114112;", "&#1114112;" },
        { "&AMP;", "&AMP;" },
        { "&;", "&;" },
        { "&abcdefghij;", "&abcdefghij;" },   // ";" too far from its "&"
        { "&#00000065;", "A" },               // ";" exactly 10 after the "&"
        { "&a&amp;", "&a&" },
        { "&", "&" },
        { "a & b", "a & b" },
        { "&amp;amp;", "&amp;" },              // decoded once, not again
        // Surrogate numbers are no characters: they stay literal.
        { "&#55296;", "&#55296;" },
        { "&#56320;x", "&#56320;x" },
        { "&#57343;", "&#57343;" },
        { "&#55295;", juce::String::charToString ((juce::juce_wchar) 55295) },
        { "&#57344;", juce::String::charToString ((juce::juce_wchar) 57344) },
        { utf8 ("caf\xc3\xa9 &amp; \xf0\x9f\x8e\xb9"), utf8 ("caf\xc3\xa9 & \xf0\x9f\x8e\xb9") },
    };
    for (const auto& c : cases)
    {
        // Each result must also convert to a non-null UTF-8 buffer, covering the surrogate and
        // highest-code-point cases.
        EXPECT_EQ (decodeHtmlEntities (c.in), c.out) << c.in;
        EXPECT_TRUE (decodeHtmlEntities (c.in).toUTF8().getAddress() != nullptr);
    }

    // Inside markup the same references decode, and a decoded "<" opens no tag.
    const auto doc = parse ("&lt;b&gt;x &#55296;");
    EXPECT_EQ (doc.plainText, "<b>x &#55296;");
    EXPECT_FALSE (attributeAt (doc.attributed, 3)->font.isBold());
}

// After the "#" a reference is read as the framework reads an integer:
// leading white space, one sign, then digits up to the first other
// character, no digits giving 0. Only a value naming a character decodes.
TEST (HtmlParser, ReadsNumericReferencesAsTheFrameworkReadsAnInteger)
{
    // Builds a string from exact code points, so expected values that hold control characters or
    // non-ASCII characters are written without escapes.
    const auto chars = [] (std::initializer_list<juce::juce_wchar> cs)
    {
        juce::String s;
        for (auto c : cs)
            s += juce::String::charToString (c);
        return s;
    };

    struct Case { juce::String in, out; };
    // Worked readings: in "&#6 5;" the digits stop at the space, giving code point 6. "&#0x41;"
    // stops at the "x" with value 0, which names no character, so it stays literal. In
    // "&#4294967361;" the ";" is 12 characters past the "&", so the value is never read.
    const Case cases[] = {
        { "&#65;", "A" },
        { "x&#9;y", "x\ty" },
        { "&#00000065;", "A" },
        { "&#1114111;", chars ({ 0x10ffff }) },
        { "x&#233;y", chars ({ 'x', 0xe9, 'y' }) },
        // White space, a sign, and whatever follows the digits.
        { "&# 65;", "A" },
        { "&#\t65;", "A" },
        { "&#  \n65;", "A" },
        { "&#+65;", "A" },
        { "&#65x;", "A" },
        { "&#65 ;", "A" },
        { "&#6 5;", chars ({ 6 }) },
        { "&#6.5;", chars ({ 6 }) },
        { "&#65e0;", "A" },
        { "&#0x41;", "&#0x41;" },             // reads 0
        { "&#-65;", "&#-65;" },
        { "&#-0;", "&#-0;" },
        { "&#--65;", "&#--65;" },
        { "&#+-65;", "&#+-65;" },
        { "&#+;", "&#+;" },
        { "&# ;", "&# ;" },
        { "&#x41;", "&#x41;" },
        { "&#X41;", "&#X41;" },
        { "&#;", "&#;" },
        { "&#", "&#" },
        { "&##65;", "&##65;" },
        // Values past the last code point, however many digits, stay literal.
        { "&#1114112;", "&#1114112;" },
        { "&#99999999;", "&#99999999;" },
        { "&#4294967361;", "&#4294967361;" },  // ";" too far: never read
        { "&#55296x;", "&#55296x;" },
        // Digits of other scripts are no decimal digits here.
        { "&#" + chars ({ 0x0666, 0x0665 }) + ";", "&#" + chars ({ 0x0666, 0x0665 }) + ";" },
        { "&#" + chars ({ 0xff16, 0xff15 }) + ";", "&#" + chars ({ 0xff16, 0xff15 }) + ";" },
        // A rejected reference is text: what follows it is scanned again.
        { "&#x41;&#66;", "&#x41;B" },
        { "&#-65;&amp;", "&#-65;&" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (decodeHtmlEntities (c.in), c.out) << c.in;
        EXPECT_TRUE (decodeHtmlEntities (c.in).toUTF8().getAddress() != nullptr);
    }

    // Beside the framework's own reading, over every short name of white
    // space, minus signs, digits and letters (its reading takes no "+").
    const juce::juce_wchar alphabet[] = { ' ', '\t', '-', '0', '1', '6', '5', '9', 'x', '.' };
    // The fixed seed makes the 20000 names repeatable. Each name has 0 to 8 characters, so its ";"
    // is at most 10 past the "&" and every case stays within the reference length limit.
    juce::Random random (25);
    for (int n = 0; n < 20000; ++n)
    {
        juce::String name;
        const int length = random.nextInt (9);
        for (int i = 0; i < length; ++i)
            name += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);

        // A value decodes only if it lies in 1..0x10ffff and outside the surrogate block
        // 0xd800..0xdfff. Any other value, including 0 from a name with no digits, leaves the
        // reference literal.
        const auto value = name.getIntValue();
        const bool character = value >= 1 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
        const auto reference = "&#" + name + ";";
        EXPECT_EQ (decodeHtmlEntities (reference),
                   character ? juce::String::charToString ((juce::juce_wchar) value) : reference)
            << "[" << reference << "]";
    }
}

TEST (HtmlParser, ReadsAttributeValues)
{
    struct Case { juce::String attributes, name, value; };
    // Attribute names match regardless of case. An unquoted value ends at white space, and an
    // unclosed quote runs to the end. "href" is also found inside "data-href". A missing attribute
    // and an empty value both give "".
    const Case cases[] = {
        { "href=\"https://a.example/x y\"", "href", "https://a.example/x y" },
        { "HREF='page.html' class=x", "href", "page.html" },
        { "href=  plain rest", "href", "plain" },
        { "data-href=first href=second", "href", "first" },   // the first occurrence counts
        { "href=\"unclosed", "href", "unclosed" },
        { "title=x", "href", "" },
        { "href=", "href", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readHtmlAttribute (c.attributes, c.name), c.value) << c.attributes;
}

TEST (HtmlParser, CollapsesSpaceAndBreaksLines)
{
    struct Case { juce::String in, out; };
    // White space collapses only within text between tags: "a <b> b</b>" keeps a space on each
    // side of the tag. Leading breaks are dropped and trailing breaks are trimmed. A run of breaks
    // gives at most one blank line. An ordered list keeps counting past a nested unordered list
    // ("2.  c"). A "<" that starts no complete tag stays text. Unknown tags, comments and div are
    // dropped without a break, and only a space ends a tag name, so "br\tclass" is not a br.
    const Case cases[] = {
        { "", "" },
        { "&nbsp;&nbsp;x", "x" },
        { "a&nbsp;&nbsp;b", "a b" },
        { "  Hello \n  world  ", "Hello world " },
        { "a <b> b</b>", "a  b" },
        { "<p>One</p><p>Two</p>", "One\n\nTwo" },
        { "a<br>b", "a\nb" },
        { "a<br><br><br>b", "a\n\nb" },
        { "a<br/>b", "a\nb" },
        { "a<BR />b", "a\nb" },
        { "<br><p>x", "x" },
        { "x<p><p>", "x" },
        { "<ul><li>x</li><li>y</li></ul>", utf8 ("\xe2\x80\xa2  x\n\xe2\x80\xa2  y") },
        { "<ol><li>x<li>y</ol>", "1.  x\n2.  y" },
        { "x<ul><li>y", utf8 ("x\n\n\xe2\x80\xa2  y") },
        { "<li>loose", utf8 ("\xe2\x80\xa2  loose") },
        { "<ol><li>a<ul><li>b</ul><li>c</ol>", utf8 ("1.  a\n\n\xe2\x80\xa2  b\n\n2.  c") },
        { "a < b", "a < b" },
        { "text <b", "text <b" },
        { "<", "<" },
        { "x<unknown attr=1>y<!-- note -->z<div>w</div>", "xyzw" },
        { "a<br\tclass=x>b", "ab" },   // only a space ends the tag name
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.in).plainText, c.out) << c.in;
}

TEST (HtmlParser, CountsStyleDepthsAndStylesRuns)
{
    // Bold is a depth counter, so the inner "</b>" leaves "c" bold and only the outer close ends
    // it.
    auto doc = parse ("<b>a<b>b</b>c</b>d");
    EXPECT_EQ (doc.plainText, "abcd");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (attributeAt (doc.attributed, i)->font.isBold()) << i;
    EXPECT_FALSE (attributeAt (doc.attributed, 3)->font.isBold());

    // The stray closing tags do not push depths below zero: "plain" is unstyled, and the single
    // "<b/>" is enough to make the "x" at index 5 bold.
    doc = parse ("</b></i></u>plain<b/>x");
    EXPECT_FALSE (attributeAt (doc.attributed, 0)->font.isBold());
    EXPECT_FALSE (attributeAt (doc.attributed, 0)->font.isItalic());
    EXPECT_FALSE (attributeAt (doc.attributed, 0)->font.isUnderlined());
    EXPECT_TRUE (attributeAt (doc.attributed, 5)->font.isBold());

    // STRONG and em act as bold and italic, tag names ignore case, and an unclosed "<i>" styles to
    // the end.
    doc = parse ("<STRONG><em>x</em></STRONG><u>y</u><i>z");
    const auto* x = attributeAt (doc.attributed, 0);
    EXPECT_TRUE (x->font.isBold() && x->font.isItalic() && ! x->font.isUnderlined());
    EXPECT_TRUE (attributeAt (doc.attributed, 1)->font.isUnderlined());
    EXPECT_TRUE (attributeAt (doc.attributed, 2)->font.isItalic());
    EXPECT_EQ (x->colour, textColour);
    // The parser sets these layout values itself, and the styled text holds exactly the plain
    // text.
    EXPECT_EQ (doc.attributed.getLineSpacing(), 2.0f);
    EXPECT_EQ (doc.attributed.getWordWrap(), juce::AttributedString::byWord);
    EXPECT_EQ (doc.attributed.getText(), doc.plainText);

    // 10 000 nested tags: counters, no recursion.
    juce::String deep;
    for (int i = 0; i < 10000; ++i)
        deep << "<b>";
    deep << "deep";
    for (int i = 0; i < 10000; ++i)
        deep << "</b>";
    deep << "flat";
    doc = parse (deep);
    EXPECT_EQ (doc.plainText, "deepflat");
    EXPECT_TRUE (attributeAt (doc.attributed, 0)->font.isBold());
    EXPECT_FALSE (attributeAt (doc.attributed, 4)->font.isBold());
}

TEST (HtmlParser, CollectsLinksWithDecodedTrimmedAddresses)
{
    // The plain text is "go site now", so (3, 7) covers "site". Parsing leaves hitRects empty.
    auto doc = parse ("go <A HREF='page.html'>site</A> now");
    ASSERT_EQ (doc.links.size(), 1u);
    EXPECT_EQ (doc.links[0].url, "page.html");
    EXPECT_EQ (doc.links[0].range, juce::Range<int> (3, 7));
    EXPECT_TRUE (doc.links[0].hitRects.empty());
    const auto* site = attributeAt (doc.attributed, 3);
    EXPECT_TRUE (site->font.isUnderlined());
    EXPECT_EQ (site->colour, linkColour);
    EXPECT_EQ (attributeAt (doc.attributed, 8)->colour, textColour);

    // A missing href, an empty one, or one that is only white space after decoding "&nbsp;" gives
    // no link.
    EXPECT_TRUE (parse ("<a>text</a>").links.empty());
    EXPECT_TRUE (parse ("<a href=''>text</a>").links.empty());
    EXPECT_TRUE (parse ("<a href=' &nbsp; '>text</a>").links.empty());

    // An "<a>" without href inside an open link does not end it, so (0, 6) spans "onetwo".
    doc = parse ("<a href=x>one<a>two</a>");
    ASSERT_EQ (doc.links.size(), 1u);
    EXPECT_EQ (doc.links[0].range, juce::Range<int> (0, 6));

    // The tag ends at the first ">" even inside quotes, so the value is read from an unclosed
    // quote as "x". With no "</a>", the link runs to the end of the text, (0, 3).
    doc = parse ("<a href='x>y'>");
    ASSERT_EQ (doc.links.size(), 1u);
    EXPECT_EQ (doc.links[0].url, "x");
    EXPECT_EQ (doc.plainText, "y'>");
    EXPECT_EQ (doc.links[0].range, juce::Range<int> (0, 3));

    // The address is decoded and trimmed, and its scheme is not filtered. The plain text is "a b",
    // so the second link covers index 2.
    doc = parse ("<a href=\" https://a.example/?q=1&amp;r=$(id) \">a</a> <a href=\"javascript:alert(1)\">b</a>");
    ASSERT_EQ (doc.links.size(), 2u);
    EXPECT_EQ (doc.links[0].url, "https://a.example/?q=1&r=$(id)");
    EXPECT_EQ (doc.links[1].url, "javascript:alert(1)");
    EXPECT_EQ (doc.links[1].range, juce::Range<int> (2, 3));

    // A link over list items covers the markers and breaks between its parts.
    doc = parse ("<ul><li><a href=u>x<li>y</a></ul>");
    ASSERT_EQ (doc.links.size(), 1u);
    EXPECT_EQ (doc.links[0].range, juce::Range<int> (3, doc.plainText.length()));
}

TEST (HtmlParser, LongBodiesKeepEveryCharacter)
{
    // A large body with many runs and links: its text and link ranges must
    // come out whole (the pieces are joined halves to halves).
    juce::String markup;
    juce::String expected;
    // 3000 repetitions produce thousands of bold runs and 3000 links, enough to exercise the
    // joining of large pieces.
    for (int i = 0; i < 3000; ++i)
    {
        markup << "w" << i << " <b>bold</b> <a href='https://a.example/" << i << "'>l" << i << "</a> ";
        expected << "w" << i << " bold l" << i << " ";
    }
    const auto doc = parse (markup);
    EXPECT_EQ (doc.plainText, expected);
    ASSERT_EQ (doc.links.size(), 3000u);
    EXPECT_EQ (doc.plainText.substring (doc.links[2999].range.getStart(), doc.links[2999].range.getEnd()), "l2999");
    EXPECT_EQ (doc.links[2999].url, "https://a.example/2999");
    // Run lengths must add up to the text length, so no character goes missing from the styled
    // text.
    int covered = 0;
    for (int i = 0; i < doc.attributed.getNumAttributes(); ++i)
        covered += doc.attributed.getAttribute (i).range.getLength();
    EXPECT_EQ (covered, doc.plainText.length());
}

// The styled text is the one the framework's own appends build: the same
// text, ranges, fonts and colours, for the first 256 stretches that look
// different from the base style. A body with more keeps the rest in the base
// style, its text and links whole.
TEST (HtmlParser, StyledTextIsTheFrameworksOwnForItsFirstStyledStretches)
{
    // Link runs are expected in the base font with underline and the link colour.
    const auto base = baseFont();
    auto underlined = base;
    underlined.setUnderline (true);

    // 60 repeats make 180 styled stretches, under the cap of 256; 1500 repeats make 4500, well
    // past it.
    for (const int repeats : { 60, 1500 })
    {
        juce::String markup;
        for (int i = 0; i < repeats; ++i)
            markup << "w<b>b</b><i>i</i><a href='https://x.example/" << i << "'>l</a>";
        const auto doc = parse (markup);

        juce::AttributedString expected;
        int styled = 0;
        // Mirrors the parser's cap. Every stretch that differs from the base look is counted, and
        // from the 257th on (styled++ reaches 256) the stretch is appended in the base font and
        // text colour instead.
        const auto add = [&] (const char* text, const juce::Font& font, juce::Colour colour)
        {
            const bool plain = font == base && colour == textColour;
            if (! plain && styled++ >= 256)
                expected.append (text, base, textColour);
            else
                expected.append (text, font, colour);
        };
        for (int i = 0; i < repeats; ++i)
        {
            add ("w", base, textColour);
            add ("b", base.boldened(), textColour);
            add ("i", base.italicised(), textColour);
            add ("l", underlined, linkColour);
        }

        EXPECT_EQ (doc.attributed.getText(), expected.getText());
        EXPECT_EQ (doc.plainText, expected.getText());
        ASSERT_EQ (doc.attributed.getNumAttributes(), expected.getNumAttributes()) << repeats;
        int styledAttributes = 0;
        for (int i = 0; i < doc.attributed.getNumAttributes(); ++i)
            if (! (doc.attributed.getAttribute (i).font == base && doc.attributed.getAttribute (i).colour == textColour))
                ++styledAttributes;
        // Each repeat styles "b", "i" and "l", so the count is min(180, 256) = 180 or min(4500,
        // 256) = 256.
        EXPECT_EQ (styledAttributes, std::min (3 * repeats, 256)) << repeats;
        for (int i = 0; i < expected.getNumAttributes(); ++i)
        {
            const auto& got = doc.attributed.getAttribute (i);
            const auto& want = expected.getAttribute (i);
            ASSERT_EQ (got.range, want.range) << i;
            ASSERT_TRUE (got.font == want.font) << i;
            ASSERT_EQ (got.colour, want.colour) << i;
        }

        // Every link keeps its address and its text, styled or not.
        ASSERT_EQ (doc.links.size(), (size_t) repeats);
        const auto last = (int) doc.links.size() - 1;
        // Each repeat adds "wbil", four characters with the link at offset 3. For 60 repeats, last
        // is 59 and the range is (239, 240).
        EXPECT_EQ (doc.links[(size_t) last].range, juce::Range<int> (4 * last + 3, 4 * last + 4));
        EXPECT_EQ (doc.links[(size_t) last].url, "https://x.example/" + juce::String (last));
    }

    // Neighbours that look alike are one attribute, as the framework keeps them.
    const auto merged = parse ("<b>a</b><b>b</b>c<i></i>d<a href=u>e</a><a href=v>f</a>");
    ASSERT_EQ (merged.attributed.getNumAttributes(), 3);
    EXPECT_EQ (merged.attributed.getAttribute (0).range, juce::Range<int> (0, 2));
    EXPECT_EQ (merged.attributed.getAttribute (1).range, juce::Range<int> (2, 4));
    EXPECT_EQ (merged.attributed.getAttribute (2).range, juce::Range<int> (4, 6));

    // An empty body gives an empty styled text.
    EXPECT_EQ (parse ("").attributed.getNumAttributes(), 0);
    EXPECT_EQ (parse ("<b></b>").attributed.getText(), "");
}
