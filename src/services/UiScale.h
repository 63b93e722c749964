#pragma once

#include <juce_core/juce_core.h>

/** The window scale: the Hub draws its whole interface at one global scale on
    top of the system's own display scaling. Message thread. */

/** "ui_settings.json" in the Hub data folder. */
juce::File getUiSettingsFile();

/** The scales the settings offer run from 100% to 200%. */
constexpr double minUiScale = 1.0;
constexpr double maxUiScale = 2.0;

/** The saved scale, or 0 when none is saved (no file; a "uiScale" missing or
    outside minUiScale..maxUiScale). A file that cannot be read or is no JSON
    object is damaged: kept as "ui_settings.json.bad" and logged. */
double loadSavedUiScale();

/** The saved scale when above 0, else the automatic choice for the main
    display. */
double getEffectiveUiScale();

/** The automatic choice: 1.5 for a high-resolution display that the system
    does not scale (scale at most 1.01 and at least 120 dpi or at least 2560
    pixels wide), else 1.25 (also when there is no display). */
double chooseAutomaticUiScale (bool hasMainDisplay, double displayScale, double dpi, int totalWidth);

/** Makes the scale the desktop's global scale factor, unless already so. */
void applyUiScale (double scale);

/** Replaces "ui_settings.json" with {"uiScale": scale}. Failures are silent. */
void saveUiScale (double scale);
