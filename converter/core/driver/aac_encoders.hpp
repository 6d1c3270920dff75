// The three ways to MP4/AAC: the programs faac and qaac in an Encoders
// folder (the user's own, then the one beside the converter), and the
// audio layer's AAC add-on.
#pragma once

#include <string>
#include <vector>

namespace klangor {

// The folder beside the running program that holds faac and qaac, with its
// trailing "/".
std::string EncodersFolder();
// The Encoders folder in the user's own data folder (see DataFolder), with
// its trailing "/"; empty when no home can be found. Nothing is created.
std::string UserEncodersFolder();
// The folders faac and qaac are looked for in, first to last: the user's
// (when there is a home), then the program's.
std::vector<std::string> EncoderFolders();

// Whether an outside encoder may be run: after following links it must be
// a regular executable file owned by this user or by root, and neither it
// nor its folder may be writable by group or others (anyone else could
// swap what runs). `reason` says why not.
struct EncoderProgram {
    bool usable = false;
    bool present = false; // something is there, usable or not
    std::string reason;
};
EncoderProgram CheckEncoderProgram(const std::string& path);

// One outside encoder looked for in several folders: the first that passes
// CheckEncoderProgram is the one to run. A refused one does not stop the
// search; the first refusal's reason is kept, whether or not a later
// folder had a usable program.
struct FoundEncoder {
    std::string path; // the program to run; empty when none is usable
    bool usable = false;
    std::string reason;
};
struct AacEncoders {
    FoundEncoder faac, qaac;
};
// faac and qaac, each on its own, in `folders` (each with its trailing
// "/"; empty ones are passed over).
AacEncoders FindAacEncoders(const std::vector<std::string>& folders);
// The same in EncoderFolders(): what the window, klangor-cli and every
// conversion go by.
AacEncoders FindAacEncoders();

// The folder to point a user to for putting faac or qaac: `programFolder`
// when this user may write to it, else `userFolder` (the program was
// installed for everybody). An empty `userFolder` leaves `programFolder`.
// Looks only; nothing is created.
std::string FolderForNewEncoders(const std::string& programFolder, const std::string& userFolder);
// Makes `folder` with the folders it lies in: missing ones around it only
// this user may enter (0700), the folder itself 0755. True when it is a
// folder afterwards.
bool MakeEncodersFolder(const std::string& folder);

// Whether libbassenc_aac.so loads and has BASS_Encode_AAC_StartFile; once
// it did, the library stays loaded and the answer is true.
bool ProbeAacAddOn();

} // namespace klangor
