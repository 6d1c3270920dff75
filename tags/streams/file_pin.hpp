// Saving tags into one particular file, not into whatever its name points at.
//
// The tag modules open, rewrite and re-time files by name. When the file is
// an encoder's output in a folder other users may write to, the name can be
// swapped for a link to someone else's file between the encode and the save.
// A pin names the file by its folder (held open), its name in that folder and
// its identity (device and inode). While a ScopedFilePin lives, every file
// operation of the tag library on the pin's path, on this thread, opens that
// name without following links and goes on only when it finds that identity;
// a rewrite is put in place only while the name still is that file. When the
// name has become something else, nothing is written and the pin remembers it.
#pragma once

#include "file_rewrite.hpp"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tags {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
    static FileIdentity of(const struct ::stat& st) { return {st.st_dev, st.st_ino}; }
};

class FilePin {
public:
    // `folder` is a descriptor of the file's folder that stays open while the
    // pin is used; `name` the file's name in it; `path` the path the tag
    // library is given for it.
    FilePin(std::string path, int folder, std::string name, FileIdentity identity)
        : path_(std::move(path)), folder_(folder), name_(std::move(name)), identity_(identity) {}

    const std::string& path() const { return path_; }
    // True once an operation found the name naming something else.
    bool replaced() const { return replaced_; }

    // The pinned file opened with `flags` (O_RDONLY or O_RDWR, maybe O_TRUNC);
    // -1 with errno set when it can't be opened or is no longer at its name.
    int open(int flags);
    bool exists();
    // Writes the new content into a fresh file beside the pinned one and puts
    // it in the pinned one's place, which it then becomes.
    RewriteResult rewrite(const std::function<bool(TStream&)>& fill);

private:
    bool isPinned(const struct ::stat& st);
    int createTemporary(std::string& name);
    bool swapIn(const std::string& temporary);

    std::string path_;
    int folder_;
    std::string name_;
    FileIdentity identity_;
    bool replaced_ = false;
};

// The calling thread's pin for `path`, or nullptr when the path isn't pinned.
FilePin* PinFor(const std::string& path);

class ScopedFilePin {
public:
    explicit ScopedFilePin(FilePin& pin);
    ~ScopedFilePin();
    ScopedFilePin(const ScopedFilePin&) = delete;
    ScopedFilePin& operator=(const ScopedFilePin&) = delete;

private:
    FilePin* previous_;
};

} // namespace tags
