// A file's tag fields by their neutral keys ("title", "artist",
// "albumartist", "album", "tracknumber", "totaltracks", "discnumber",
// "date", "genre", ... as the cross-format field table names them), read
// with the engine's tag library, whatever format the tags are in.
#pragma once

#include <map>
#include <string>

namespace klangor::cli {

// Key to value, UTF-8; several values of one field joined with ", ". Empty
// when the file has no tags or can't be read.
using TagFields = std::map<std::string, std::string>;

TagFields ReadTagFields(const std::string& path);

} // namespace klangor::cli
