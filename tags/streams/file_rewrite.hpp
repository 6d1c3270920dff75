// Replacing a file by a rewritten copy without ever losing it: the copy is
// written completely beside the real file (symbolic links resolved) under a
// unique name, flushed to the disk, given the original's permission bits and
// then renamed over it. On any failure the original stays and the copy goes.
// A path pinned by a ScopedFilePin (file_pin.hpp) is rewritten, tested and
// re-timed as the pinned file only, links not followed.
#pragma once

#include "stream.hpp"

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace tags {

enum class RewriteResult {
    Ok,
    CannotCreate, // no temporary file could be made beside the real one
    FillFailed,   // writing the new content failed
    ReplaceFailed // the new file could not take the old one's place
};

// `fill` writes the whole new content into the empty temporary stream. A
// path that names something other than a regular file is never replaced.
RewriteResult RewriteFile(const std::string& path, const std::function<bool(TStream&)>& fill);

// The same for a stream: `fill` writes the new content into memory, and the
// stream takes it only when that succeeded. False when either step failed.
bool RefillStream(TStream& stream, const std::function<bool(TStream&)>& fill);

// The name of a temporary file beside the file `name` (a name within its
// folder, or a path): the name with `suffix` added, shortened where that
// would pass the file system's longest name.
std::string TemporaryName(const std::string& name, const std::string& suffix);

bool FileExists(const std::string& path);

// Modification time of a file (links followed), and setting it back; the
// access time is left alone.
std::optional<timespec> ModificationTime(const std::string& path);
void RestoreModificationTime(const std::string& path, const timespec& time);

} // namespace tags
