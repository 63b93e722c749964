/*
 * Starts the JUCE application, with QuorvelleHubApplication as its application class.
 */
#include "app/QuorvelleHubApplication.h"

START_JUCE_APPLICATION (QuorvelleHubApplication)
