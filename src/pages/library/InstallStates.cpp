/*
 * Works out the installed and update flags that the library rows show. companionIdOf holds the one
 * companion pairing. The first overload reads the record and, only when needed, checks for the
 * library's containers; the second does the work and can be given values that were read once for
 * many products.
 */
#include "pages/library/InstallStates.h"

#include "catalogue/VersionCompare.h"
#include "downloads/DownloadManager.h"

juce::String companionIdOf (const juce::String& productId)
{
    return productId == "001" ? juce::String ("006") : juce::String();
}

void updateInstallStates (std::vector<Product>& owned, const std::vector<Product>& companions,
                          DownloadManager& downloadManager)
{
    const auto installed = InstalledRecord::getInstalledProducts();
    // Asked only when some owned product has a companion: it lists a folder.
    bool needsLibrary = false;
    // Example: a list without "001" passes false as the containers flag, which the second overload
    // reads only for products with a companion, so the result is unchanged.
    for (const auto& p : owned)
        needsLibrary = needsLibrary || companionIdOf (p.id).isNotEmpty();

    updateInstallStates (owned, companions, installed, needsLibrary && downloadManager.isLibraryInstalled());
}

void updateInstallStates (std::vector<Product>& owned, const std::vector<Product>& companions,
                          const InstalledRecord::VersionMap& installed, bool libraryHasContainers)
{
    for (auto& p : owned)
    {
        const auto found = installed.find (p.id);
        p.installed = found != installed.end();
        p.installedVersion = p.installed ? found->second : juce::String();
        // Both versions must be non-empty, so a record entry without a version never shows an
        // update of its own.
        p.updateAvailable = p.installed && p.installedVersion.isNotEmpty() && p.version.isNotEmpty()
                            && isNewerVersion (p.version, p.installedVersion);

        const auto companionId = companionIdOf (p.id);
        if (! p.installed || companionId.isEmpty())
            continue;

        // If the companion is missing from the catalogue list, the flag keeps the value from the
        // product's own version.
        for (const auto& companion : companions)
        {
            if (companion.id != companionId)
                continue;

            const auto recorded = installed.find (companionId);
            // Any one of the three conditions marks "001" for update, even when its own version is
            // current.
            if (recorded == installed.end() || ! libraryHasContainers
                || isNewerVersion (companion.version, recorded->second))
                p.updateAvailable = true;
            break;
        }
    }
}
