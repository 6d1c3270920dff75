/*
 * Decides from modification times what a mirror run converts, and walks an output tree for files
 * whose source is gone. FindOrphans turns each path into its OrphanKey before looking it up in the
 * set to keep, so that set has to hold keys of the same form.
 */
#include "library/mirror.hpp"

#include "driver/convert_file.hpp"

#include <filesystem>
#include <sys/stat.h>

namespace klangor::cli {

namespace fs = std::filesystem;

namespace {

// Modification time in nanoseconds; false when the file can't be looked at.
bool modified(const std::string& path, int64_t& nanoseconds) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// "name (3).mp3" without its number: "name.mp3". Another share of the
// library may have numbered an output that way.
std::string withoutNumber(const fs::path& path) {
    const std::string stem = path.stem().string();
    const size_t open = stem.rfind(" (");
    // For "name (3)" the bracket text starts at 4 and one digit is left, "3". "name ()" has none
    // and is turned down, as is "name (live)" below.
    if (open == std::string::npos || stem.back() != ')' || open + 3 >= stem.size()) return {};
    const std::string digits = stem.substr(open + 2, stem.size() - open - 3);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return {};
    return (path.parent_path() / (stem.substr(0, open) + path.extension().string())).string();
}

} // namespace

MirrorAction DecideMirror(const std::string& source, const std::string& output) {
    int64_t sourceTime = 0, outputTime = 0;
    if (!modified(output, outputTime)) return MirrorAction::Convert;
    // A source that can't be looked at is converted, and fails with its reason.
    if (!modified(source, sourceTime)) return MirrorAction::Replace;
    // Equal times count as up to date.
    return outputTime >= sourceTime ? MirrorAction::Skip : MirrorAction::Replace;
}

std::string OrphanKey(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // Works on the text alone, so the path need not exist and links are not resolved:
    // "/m/a/../b.mp3" becomes "/m/b.mp3".
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

std::vector<std::string> FindOrphans(const std::string& outputTree, const std::string& extension,
                                     const std::set<std::string>& keep) {
    std::vector<std::string> orphans;
    std::error_code ec;
    // symlink_status doesn't follow links, so a tree that is itself a link yields no orphans.
    if (!fs::is_directory(fs::symlink_status(outputTree, ec))) return orphans;
    const std::string prefix = kTemporaryPrefix;
    for (fs::recursive_directory_iterator it(outputTree, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        // The extension must match in case too: ".MP3" is not ".mp3".
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || name.starts_with(prefix) ||
            path.extension().string() != extension)
            continue;
        if (keep.contains(OrphanKey(path.string()))) continue;
        const std::string unnumbered = withoutNumber(path);
        if (!unnumbered.empty() && keep.contains(OrphanKey(unnumbered))) continue;
        orphans.push_back(path.string());
    }
    return orphans;
}

} // namespace klangor::cli
