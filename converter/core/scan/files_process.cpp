/*
 * Walks a folder tree depth first and hands each matching file to the callbacks, or only counts
 * it. Execute and Count share Walk, the cancel flag, the counters and the list of entered folders,
 * so each resets them before it starts, and a callback must not start either one on the same
 * object. Setting the abort flag in a callback stops the loops at every level of the recursion.
 * The public fields are read during the walk and should be set before it.
 */
#include "scan/files_process.hpp"

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace klangor {

namespace {

struct Entry {
    std::string name;
    bool folder = false;
};

// The entries of a folder, sorted by name; links are followed to tell
// folders from files. False when the folder can't be listed.
bool listFolder(const std::string& folder, std::vector<Entry>& entries) {
    // The folder must end in "/" or be usable as a prefix as it stands, because entry names are
    // appended to it directly below.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::stat((folder + name).c_str(), &st) != 0) continue; // a dangling link
        entries.push_back({name, S_ISDIR(st.st_mode)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

} // namespace

int64_t TFilesProcess::Walk(const std::string& path, bool counting) {
    // An empty path stays empty instead of becoming "/", so the stat below fails and nothing is
    // walked.
    const std::string folder = path.empty() || path.back() == '/' ? path : path + '/';
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
    // Compared by device and inode, since one folder can be reached under many paths through
    // links. It is noted before its sub-folders are entered, so a link back to a parent ends here.
    if (std::find(fVisited.begin(), fVisited.end(), id) != fVisited.end()) return 0;
    fVisited.push_back(id);

    std::vector<Entry> entries;
    if (!listFolder(folder, entries)) {
        if (OnFolderUnreadable)
            OnFolderUnreadable(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
        return 0;
    }
    int64_t count = 0;
    if (Recurse) {
        for (const Entry& e : entries) {
            if (fCancel) return count;
            // The sub-folder's files join this folder's count: after a sub-folder with 3 accepted
            // files, the first file beside it is reported as number 4, while inside the sub-folder
            // numbering began at 1.
            if (e.folder && e.name[0] != '.') count += Walk(folder + e.name + '/', counting);
        }
    }
    // fnmatch would demand a dot for "*.*" and miss a name such as README.
    const std::string pattern = Criteria == "*.*" || Criteria.empty() ? "*" : Criteria;
    for (const Entry& e : entries) {
        if (fCancel) break;
        if (e.folder || ::fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
        const std::string file = folder + e.name;
        try {
            bool accept = true;
            if (OnFileAcceptCallback) OnFileAcceptCallback(file, fCancel, accept);
            if (accept) {
                // Counted before the callback runs, so a file whose processing throws still
                // counts.
                ++count;
                if (counting) {
                    ++fFileCount;
                } else {
                    ++fProgress;
                    if (FileProcessCallback) FileProcessCallback(file, count, fCancel);
                }
            }
            if (counting && FileCountProgressCallback)
                FileCountProgressCallback(fFileCount, fCancel);
        } catch (...) {
            // A callback's failure costs that file only.
        }
    }
    return count;
}

bool TFilesProcess::Execute() {
    fProgress = fFileCount = 0;
    fCancel = false;
    fVisited.clear();
    bool ok = true;
    try {
        if (!Path.empty()) Walk(Path, false);
    } catch (...) {
        // Reached by failures outside the per-file guard, such as a throwing OnFolderUnreadable.
        // OnProcessingFinished is called all the same.
        ok = false;
    }
    if (OnProcessingFinished) OnProcessingFinished();
    return ok;
}

// Doesn't call OnProcessingFinished; after an abort or a failure it returns the number counted so
// far.
int64_t TFilesProcess::Count() {
    fProgress = fFileCount = 0;
    fCancel = false;
    fVisited.clear();
    try {
        if (!Path.empty()) Walk(Path, true);
    } catch (...) {
    }
    return fFileCount;
}

} // namespace klangor
