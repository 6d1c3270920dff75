// The encoder's output as the job holds it from creation to the tag step.
//
// Output folders may be shared: between the moment a name is created and the
// moment its tags are written, another user could replace the file by a link
// to any file the converting user can write. So the job creates (or opens) the
// output itself, never through a link, keeps it open, and hands the encoder
// that very file. At the end it checks that the name still is that file, and
// the tag step is pinned to it (tags/streams/file_pin.hpp).
#pragma once

#include "streams/file_pin.hpp"

#include <memory>
#include <string>

namespace wavorin {

class OutputFile {
public:
    // Opens `name` for writing, creating it when it doesn't exist; nullptr
    // when it can't (a missing folder, a link, no permission).
    static std::unique_ptr<OutputFile> create(const std::u16string& name);
    // An output some other program wrote under `name` (an encoder run from a
    // command line): nullptr when the name isn't a regular file, links not
    // followed.
    static std::unique_ptr<OutputFile> adopt(const std::u16string& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name an encoder opens to write into exactly this file, whatever
    // happens to the output's own name meanwhile.
    std::u16string encoderName() const;
    // True while the output's name still names the file written (not deleted,
    // not replaced).
    bool stillInPlace() const;
    // Whether tags can be written into it: a regular file with something in it.
    bool holdsAudio() const;
    // Removes the output when this job created it and the name still is it.
    void removeIfCreated();
    // The pin the tag step saves through.
    tags::FilePin pin() const;

private:
    OutputFile() = default;
    bool open(const std::u16string& name, int flags);

    std::string path_; // UTF-8, as the tag library is given it
    std::string name_; // within the folder
    int folder_ = -1;
    int fd_ = -1;
    tags::FileIdentity identity_;
    bool created_ = false;
};

} // namespace wavorin
