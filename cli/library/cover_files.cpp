/*
 * Picks out cover pictures by name and copies the new or changed ones into the output folder.
 * CopyCoverFiles asks IsCoverFile about the regular files of the source folder, passes over copies
 * that are already current, and sends the rest through a temporary file that is renamed into
 * place. A file that fails to copy is noted in the result and the loop goes on.
 */
#include "library/cover_files.hpp"

#include "driver/convert_file.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace klangor::cli {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool IsCoverFile(const std::string& fileName) {
    const fs::path path(lower(fileName));
    static const char* const kPictures[] = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"};
    const std::string extension = path.extension().string();
    if (std::none_of(std::begin(kPictures), std::end(kPictures),
                     [&](const char* e) { return extension == e; }))
        return false;
    // "Folder.JPG" gives ".jpg" and "folder" and passes; "cover.front.jpg" leaves the stem
    // "cover.front" and fails.
    const std::string stem = path.stem().string();
    static const char* const kNames[] = {"cover", "folder", "front", "album"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return stem == n; }) ||
           stem.starts_with("albumart");
}

CoverCopies CopyCoverFiles(const std::string& sourceFolder, const std::string& outputFolder) {
    CoverCopies result;
    std::error_code ec;
    for (fs::directory_iterator it(sourceFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // is_regular_file follows links, so a link has to be ruled out first.
        if (it->is_symlink(e) || !it->is_regular_file(e) ||
            !IsCoverFile(it->path().filename().string()))
            continue;
        const fs::path target = fs::path(outputFolder) / it->path().filename();
        if (fs::exists(fs::symlink_status(target, e)) &&
            fs::last_write_time(target, e) >= fs::last_write_time(it->path(), e) && !e)
            continue;
        // Copied under a hidden name first (one a later run cleans up after a
        // killed one), then moved over the old one.
        const fs::path partial = TemporaryOutputName(target.string());
        // Done only when there is a cover to copy, so a source folder without one creates no
        // output folder.
        fs::create_directories(outputFolder, e);
        if (!e) fs::copy_file(it->path(), partial, fs::copy_options::overwrite_existing, e);
        // The copy takes its source's time, so the next run finds the two equal and skips it.
        if (!e) fs::last_write_time(partial, fs::last_write_time(it->path(), e), e);
        if (!e) fs::rename(partial, target, e);
        if (e) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            result.problems.push_back(target.string() + ": " + e.message());
            continue;
        }
        result.copied.push_back(target.string());
    }
    return result;
}

} // namespace klangor::cli
