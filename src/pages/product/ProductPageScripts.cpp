/*
 * Builds the script texts injected into product pages by filling placeholders in fixed templates.
 * Origins and texts are escaped into double-quoted script strings first. Each generated script
 * returns at once unless location.origin is in the trusted list.
 */
#include "pages/product/ProductPageScripts.h"

namespace ProductPageScripts
{

namespace
{
// Repeat runs do nothing: a window flag and a style element found by id prevent duplicates.
// Content stays hidden until show() sets the ready attribute. That happens 150 ms after the last
// DOM mutation or font load, or after 2500 ms at most. A second 2500 ms timer runs even if arm()
// never does.
const juce::String userScriptTemplate = juce::String::fromUTF8 (R"JS((function(){
if([%TRUSTED%].indexOf(location.origin)<0)return;
var d=document;
if(window.__quorvelleUserScript)return;
window.__quorvelleUserScript=true;
if(!d.getElementById('quorvelle-hub-style')){
var css='header.nav{display:none!important}'
+'a[href*="#hub"],a[href*="QuorvelleHub"]{display:none!important}'
+'html,body{background:#0b0b10!important}'
+'html:not([data-quorvelle-ready]) body>*{visibility:hidden!important}'
+'html:not([data-quorvelle-ready]) .hero-bg{visibility:visible!important}'
+'html:not([data-quorvelle-ready])::after{content:"Loading\\2026 ";position:fixed;inset:0;display:flex;'
+'align-items:center;justify-content:center;color:#8b8b9d;font:100 15px -apple-system,system-ui,sans-serif;'
+'pointer-events:none}';
var s=d.createElement('style');s.id='quorvelle-hub-style';s.textContent=css;
(d.head||d.documentElement).appendChild(s);}
var shown=false,timer=0;
function show(){if(shown)return;shown=true;d.documentElement.setAttribute('data-quorvelle-ready','');}
function quiet(){clearTimeout(timer);timer=setTimeout(show,150);}
function arm(){
try{new MutationObserver(quiet).observe(d.documentElement,{childList:true,subtree:true,attributes:true,characterData:true});}catch(e){}
if(d.fonts&&d.fonts.ready)d.fonts.ready.then(quiet);
quiet();setTimeout(show,2500);}
setTimeout(show,2500);
if(d.readyState==='loading')d.addEventListener('DOMContentLoaded',arm);else arm();
})();)JS");
} // namespace

// Each pause sits in its own try, so one failing element does not stop the rest.
const juce::String pauseMediaScript =
    "(function(){var m=document.querySelectorAll('audio,video');for(var i=0;i<m.length;i++){try{m[i].pause();}catch(e){}}})();";

namespace
{
// The purchase row is .page-buy, else .hero-actions. The note is removed without a note or row,
// and the link without a label or row. The click listener is added only once. It reads data-action
// at click time, so later runs can change the action. It ignores synthetic clicks that are not
// trusted and posts only when the handler exists.
const juce::String actionLinkTemplate = juce::String::fromUTF8 (R"JS((function(){
if([%TRUSTED%].indexOf(location.origin)<0)return;
var label="%LABEL%",action="%ACTION%",note="%NOTE%";
var d=document;
var row=d.querySelector('.page-buy')||d.querySelector('.hero-actions');
var link=d.getElementById('quorvelle-hub-action');
var n=d.getElementById('quorvelle-hub-note');
if(!note||!row){if(n&&n.parentNode)n.parentNode.removeChild(n);}
else{if(!n){n=d.createElement('p');n.id='quorvelle-hub-note';n.className='hero-note';row.insertAdjacentElement('afterend',n);}
n.textContent=note;}
if(!row||!label){if(link&&link.parentNode)link.parentNode.removeChild(link);return;}
if(!link){link=d.createElement('a');link.id='quorvelle-hub-action';link.className='btn btn-ghost';link.href='#';
var owned=link;
owned.addEventListener('click',function(e){e.preventDefault();
if(!e.isTrusted)return;
var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.quorvelleAction;
if(h)h.postMessage(owned.getAttribute('data-action')||'');});
var p=row.querySelector('.btn-primary');if(p)p.insertAdjacentElement('afterend',link);else row.appendChild(link);}
link.textContent=label;link.setAttribute('data-action',action);
})();)JS");

/** Safe inside a double-quoted script string whatever the text holds. */
juce::String escapeForScriptString (const juce::String& text)
{
    juce::String out;
    for (auto c : text)
    {
        if (c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>' || c < 0x20 || c == 0x2028 || c == 0x2029)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out;
}

// Empty origins are dropped. No origins yields an empty array, so indexOf returns -1 and the
// script always returns early.
juce::String originList (const juce::StringArray& origins)
{
    juce::StringArray quoted;
    for (const auto& o : origins)
        if (o.isNotEmpty())
            quoted.add ("\"" + escapeForScriptString (o) + "\"");
    return quoted.joinIntoString (",");
}
} // namespace

juce::String buildUserScript (const juce::StringArray& trustedOrigins)
{
    // Origins become a comma-separated list of quoted strings placed inside the template's array
    // brackets.
    return userScriptTemplate.replace ("%TRUSTED%", originList (trustedOrigins));
}

juce::String buildActionLinkScript (const juce::String& label, const juce::String& action, const juce::String& note,
                                    const juce::StringArray& trustedOrigins)
{
    // Each text is escaped before substitution so it lands verbatim inside its double-quoted
    // variable.
    return actionLinkTemplate.replace ("%TRUSTED%", originList (trustedOrigins))
                             .replace ("%LABEL%", escapeForScriptString (label))
                             .replace ("%ACTION%", escapeForScriptString (action))
                             .replace ("%NOTE%", escapeForScriptString (note));
}

} // namespace ProductPageScripts
