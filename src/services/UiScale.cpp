#include "services/UiScale.h"

#include "platform/JsonReader.h"
#include "services/DamagedFile.h"
#include "services/DataFolders.h"
#include "services/JsonFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace uiscale_detail
{
constexpr juce::int64 maxUiSettingsFileBytes = 1 << 20;   // a few bytes are saved there

/** A JSON object (the framework counts arrays as objects too). */
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}
} // namespace uiscale_detail

juce::File getUiSettingsFile()
{
    return getHubDataFolder().getChildFile ("ui_settings.json");
}

double loadSavedUiScale()
{
    using namespace uiscale_detail;
    const auto file = getUiSettingsFile();
    const auto read = platform::JsonReader::readFile (file, maxUiSettingsFileBytes);
    if (read.status == platform::JsonReader::Status::missing)
        return 0.0;

    if (! read.ok() || ! isJsonObject (read.value))
    {
        DamagedFile::setAside (file, "settings", read.ok() ? juce::String ("not a JSON object") : DamagedFile::describe (read));
        return 0.0;
    }

    // The framework's conversion: numbers as they are, texts by their leading
    // number, true as 1, everything else 0. A scale outside what the settings
    // offer (a hand-edited 1e-300 would draw nothing) means none is saved.
    const auto scale = (double) read.value.getProperty ("uiScale", juce::var());
    if (! (scale >= minUiScale && scale <= maxUiScale))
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
