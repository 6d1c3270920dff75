// TFilesProcess: walks a folder tree and reports every file whose name
// matches a pattern, sub-folders before the files beside them, names
// sorted within a folder. Hidden folders (names beginning with a dot) are
// not entered; hidden files are reported. Symbolic links to folders are
// followed, each folder at most once, so a link cycle ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace klangor {

class TFilesProcess {
public:
    // Root of the walk; an empty path walks nothing.
    std::string Path;
    // A shell pattern; "*.*" matches every file name.
    std::string Criteria = "*.*";
    bool Recurse = true;

    // Every accepted file with the number accepted so far in its folder's
    // walk; setting `Abort` ends the walk after it.
    std::function<void(const std::string& FileName, int64_t Progress, bool& Abort)>
        FileProcessCallback;
    // After every file `Count` sees, with the files counted so far.
    std::function<void(int64_t Progress, bool& Abort)> FileCountProgressCallback;
    // A filter; `Accept` starts true.
    std::function<void(const std::string& FileName, bool& Abort, bool& Accept)>
        OnFileAcceptCallback;
    std::function<void()> OnProcessingFinished;
    // A folder of the walk that can't be listed; the walk goes on without it.
    std::function<void(const std::string& Folder)> OnFolderUnreadable;

    // Reports the files; true when the walk ended or was aborted, false when
    // it failed.
    bool Execute();
    // Counts the accepted files without reporting them.
    int64_t Count();

private:
    int64_t Walk(const std::string& folder, bool counting);

    bool fCancel = false;
    int64_t fProgress = 0;
    int64_t fFileCount = 0;
    std::vector<std::pair<uint64_t, uint64_t>> fVisited; // device and inode of entered folders
};

} // namespace klangor
