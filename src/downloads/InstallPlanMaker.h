#pragma once

#include "downloads/ArchiveExtractor.h"
#include "downloads/InstallPlan.h"

/** One top-level item an install places: a file or folder of the extraction
    folder that becomes the child "name" of an install folder. */
struct InstallItem
{
    InstallFolders::Kind kind = InstallFolders::Kind::plugins;
    juce::File root;        // the install folder
    juce::String name;      // the child of root it becomes
    juce::String source;    // relative to the extraction folder
    bool isFolder = false;
    bool merge = false;     // a patch: what the old version placed stays
};

/** Works out an install's plan (InstallPlan) before anything is touched:
    reads what stands at every path the new version needs (through opened
    folders: a link or a mount on the way refuses the plan), what the old
    version placed (its manifest, or its record when it was installed before
    manifests existed), and what the new version no longer carries. The
    plan's product, version, time, tag and folders are the caller's.
    Any thread; reads the disk, changes nothing. */
class InstallPlanMaker
{
public:
    /** Where each planned file and whole item comes from, and whether it may
        be renamed out of the extraction folder (used by no other item).
        Kept in memory only: a recovery needs none of it. */
    struct Sources
    {
        struct Of
        {
            juce::String path;   // relative to the extraction folder
            bool mayMove = false;
        };
        std::vector<std::vector<Of>> files;    // per root, per file n
        std::vector<std::vector<Of>> wholes;   // per root, per whole k
    };

    static bool make (InstallPlan& plan, Sources& sources, const std::vector<InstallItem>& items,
                      const ArchiveExtractor::Listing& listing, juce::String& whyNot);
};
