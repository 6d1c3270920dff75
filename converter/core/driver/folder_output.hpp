// Where the files found under a folder input go, and the file times an
// output takes over from its source.
#pragma once

#include "settings/converter_settings.hpp"

#include <string>

namespace klangor {

// The folder above a folder input, with its trailing "/": "/music/Album"
// and "/music/Album/" both give "/music/".
std::string RootFolderOf(const std::string& inputFolder);

// The output of `fileName`, found under the folder input whose parent is
// `rootFolder`: the path below the root, with the output extension, placed
// in the output folder. When the output folder is the root itself (or
// empty, which stands for the root), the top folder gets the output
// extension appended, so Album's files go into Album.mp3 beside Album.
std::string FolderOutputPath(const ConverterSettings& settings, const std::string& fileName,
                             const std::string& rootFolder);

// Gives the output the source's modification time when the settings ask
// for it; the access time is left alone. A creation time can't be set on
// Linux, so that option changes nothing. Nothing happens when the output
// doesn't exist.
void CopyFileTimes(const ConverterSettings& settings, const std::string& source,
                   const std::string& output);

} // namespace klangor
