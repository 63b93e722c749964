#include "services/UiScale.h"

#include "services/DataFolders.h"
#include "services/JsonFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

juce::File getUiSettingsFile()
{
    return getHubDataFolder().getChildFile ("ui_settings.json");
}

double loadSavedUiScale()
{
    const auto file = getUiSettingsFile();
    juce::var parsed;
    if (! juce::JSON::parse (file.loadFileAsString(), parsed).wasOk() || ! parsed.isObject())
        return 0.0;

    // The framework's conversion: numbers as they are, texts by their leading
    // number, true as 1, everything else 0. A scale at or below 0, or one too
    // large for the desktop's float scale factor, means none is saved.
    const auto scale = (double) parsed.getProperty ("uiScale", juce::var());
    if (! (scale > 0.0) || ! std::isfinite ((float) scale))
        return 0.0;
    return scale;
}

double chooseAutomaticUiScale (bool hasMainDisplay, double displayScale, double dpi, int totalWidth)
{
    if (hasMainDisplay && displayScale <= 1.01 && (dpi >= 120.0 || totalWidth >= 2560))
        return 1.5;
    return 1.25;
}

double getEffectiveUiScale()
{
    const auto saved = loadSavedUiScale();
    if (saved > 0.0)
        return saved;

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        return chooseAutomaticUiScale (true, display->scale, display->dpi, display->totalArea.getWidth());
    }
    return chooseAutomaticUiScale (false, 1.0, 0.0, 0);
}

void applyUiScale (double scale)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto newScale = (float) scale;
    if (juce::approximatelyEqual (newScale, desktop.getGlobalScaleFactor()))
        return;
    desktop.setGlobalScaleFactor (newScale);
}

void saveUiScale (double scale)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("uiScale", scale);

    const auto file = getUiSettingsFile();
    file.getParentDirectory().createDirectory();
    writeJsonFileAtomically (file, juce::var (object), true);
}
