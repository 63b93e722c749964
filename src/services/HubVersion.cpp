#include "services/HubVersion.h"

// Compiled once per program with its own HUB_VERSION_TEXT (see CMakeLists.txt).
#ifndef HUB_VERSION_TEXT
 #error "HUB_VERSION_TEXT must name the program's version"
#endif

const char* const HubVersion::version = HUB_VERSION_TEXT;
