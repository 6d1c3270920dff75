// "--copy-art": the cover pictures kept beside a folder's audio files go
// beside the outputs too, where players on phones and in cars look for them.
#pragma once

#include <string>
#include <vector>

namespace klangor::cli {

// Whether a file name is one players and taggers use for a cover picture:
// cover, folder, front, album or albumart (also "albumartsmall",
// "AlbumArt_{...}_Large"), in any case, as JPEG, PNG, GIF, BMP or WebP.
bool IsCoverFile(const std::string& fileName);

struct CoverCopies {
    std::vector<std::string> copied;   // the new files
    std::vector<std::string> problems; // "path: reason" for each that failed
};

// Copies the cover files of `sourceFolder` (not its sub-folders) into
// `outputFolder`. A cover already there and at least as new is left as it
// is; an older one is replaced (through a temporary name, so a reader never
// sees half a picture). Links are not followed.
CoverCopies CopyCoverFiles(const std::string& sourceFolder, const std::string& outputFolder);

} // namespace klangor::cli
