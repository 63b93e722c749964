#pragma once

#include "catalogue/Product.h"
#include "downloads/InstalledRecord.h"

#include <vector>

class DownloadManager;

/** The id of a product's companion ("006" for "001"), empty when it has none. */
juce::String companionIdOf (const juce::String& productId);

/** Fills installed, installedVersion and updateAvailable of every owned
    product from one read of the installed-products record: "001" also shows
    an update while its sound library "006" is unrecorded, has no sample
    containers or is older than the catalogue's. Companions get no state.
    Message thread. */
void updateInstallStates (std::vector<Product>& owned, const std::vector<Product>& companions,
                          DownloadManager& downloadManager);

/** The same from a record already read (and the library's containers'
    presence), for callers that read both once for many products. */
void updateInstallStates (std::vector<Product>& owned, const std::vector<Product>& companions,
                          const InstalledRecord::VersionMap& installed, bool libraryHasContainers);
