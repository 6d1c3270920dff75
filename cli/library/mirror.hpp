// Mirror runs over a library: which sources need converting again, which
// outputs lost their source, and how a run takes its share of the list.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace klangor::cli {

enum class MirrorAction {
    Convert, // no output yet
    Skip,    // the output is at least as new as its source
    Replace, // the source changed after its output was written
};

// By the files' modification times alone, so that an unchanged library is
// gone through without opening a single source. An output that keeps its
// source's time (--keep-times) counts as up to date.
MirrorAction DecideMirror(const std::string& source, const std::string& output);

// The files under `outputTree` ending in `extension` (".mp3") that are not
// in `keep`: the outputs a mirror run no longer has a source for. Links,
// hidden files being written and anything outside the tree are never
// among them, nor is "name (N).ext" while "name.ext" is kept (another share
// of the library may have numbered it). Paths in `keep` are compared as
// OrphanKey gives them.
std::vector<std::string> FindOrphans(const std::string& outputTree, const std::string& extension,
                                     const std::set<std::string>& keep);
// The form paths are compared in: absolute and lexically normal.
std::string OrphanKey(const std::string& path);

// Whether the file at `index` of the sorted list belongs to share `shard`
// of `shards` (1-based): every shards-th file, so that shares are even and
// the same on every machine that sees the same library.
inline bool InShard(size_t index, unsigned shard, unsigned shards) {
    return shards == 0 || index % shards == shard - 1;
}

} // namespace klangor::cli
