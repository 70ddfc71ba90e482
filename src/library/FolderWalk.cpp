/*
 * Collects matching files depth-first from a folder tree. Each folder is identified by its
 * canonical path, and the set of paths already walked is shared by every recursive call, so no
 * real folder is entered twice.
 */
#include "library/FolderWalk.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace
{
    /** A folder's path with every link resolved, or empty when it cannot be
        resolved: two paths that lead to one folder give the same text. */
    std::string realPathOf (const juce::File& folder)
    {
        std::error_code error;
        // canonical fails for a path that does not exist, and the error code keeps it from
        // throwing. The empty text that results makes collectFiles skip that folder.
        const auto path = std::filesystem::canonical (std::filesystem::u8path (folder.getFullPathName().toStdString()), error);
        return error ? std::string() : path.string();
    }

    void collectFiles (const juce::File& folder, const juce::String& extensions, std::set<std::string>& walkedFolders,
                       juce::Array<juce::File>& found)
    {
        const auto realPath = realPathOf (folder);
        // insert reports false for a path that was already walked, which stops loops through
        // links.
        if (realPath.empty() || ! walkedFolders.insert (realPath).second)
            return;

        auto entries = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
        std::sort (entries.begin(), entries.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getFileName() < b.getFileName();
        });

        for (const auto& entry : entries)
        {
            // A sub-folder is walked in full before its later siblings, so the result follows the
            // sorted order depth-first.
            if (entry.isDirectory())
                collectFiles (entry, extensions, walkedFolders, found);
            else if (entry.hasFileExtension (extensions))
                found.add (entry);
        }
    }
}

juce::Array<juce::File> findFilesInFolderTree (const juce::File& folder, const juce::String& extensions)
{
    std::set<std::string> walkedFolders;
    juce::Array<juce::File> found;
    collectFiles (folder, extensions, walkedFolders, found);
    return found;
}
