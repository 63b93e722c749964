/*
 * Named, immutable ARGB colours that the look-and-feel, drawing and page code read directly; as
 * inline constants in a header, each has one definition across every translation unit that
 * includes it.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The Hub's palette. Some entries share a value on purpose: each names one
    role, and pages pick the role they mean. */
namespace HubColours
{
inline const juce::Colour background       { 0xff0b0b10 };
inline const juce::Colour surface          { 0xff1a1a24 };
inline const juce::Colour control          { 0xff262633 };
inline const juce::Colour controlHighlight { 0xff262633 };
inline const juce::Colour text             { 0xfff2f2f7 };
inline const juce::Colour textSecondary    { 0xff9a9aad };
inline const juce::Colour textMuted        { 0xff8b8b9d };
inline const juce::Colour highlight        { 0xff8b5cf6 };
// Colours compare by value, so a test against highlight also matches violet:
// HubLookAndFeel::drawButtonBackground gives its gradient fill to a button coloured with either.
inline const juce::Colour violet           { 0xff8b5cf6 };
inline const juce::Colour highlightLight   { 0xffa78bfa };
inline const juce::Colour violetLight      { 0xffa78bfa };
inline const juce::Colour pink             { 0xffe93d9b };
inline const juce::Colour blue             { 0xff2f8dff };
inline const juce::Colour success          { 0xff4caf50 };
inline const juce::Colour badge            { 0xffff4d4f };
inline const juce::Colour unread           { 0xffff4d4f };
inline const juce::Colour danger           { 0xffe53935 };
inline const juce::Colour warning          { 0xffff9800 };
inline const juce::Colour textOnLight      { 0xff14141c };
inline const juce::Colour productDefault   { 0xffa77c20 };
} // namespace HubColours
