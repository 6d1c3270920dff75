// The tag library reads and writes bytes through the tree's one byte reader
// and writer; the names are taken into the library's namespace here, once.
#pragma once

#include "bytes/byte_reader.hpp"

namespace tags {

using bytes::BytePatch;
using bytes::ByteReader;
using bytes::ByteWriter;

} // namespace tags
