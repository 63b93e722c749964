#pragma once

#include <cstddef>

/** The sign-in page's logo as PNG bytes (made by tools/assets/make_hub_logo.sh). */
namespace HubLogoData
{
extern const unsigned char png[];
extern const size_t pngSize;
} // namespace HubLogoData
