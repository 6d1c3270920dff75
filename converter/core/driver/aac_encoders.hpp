// The three ways to MP4/AAC: the programs faac and qaac in the Encoders
// folder beside the converter, and the audio layer's AAC add-on.
#pragma once

#include <string>

namespace klangor {

// The folder beside the running program that holds faac and qaac, with its
// trailing "/".
std::string EncodersFolder();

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

// Whether libbassenc_aac.so loads and has BASS_Encode_AAC_StartFile; once
// it did, the library stays loaded and the answer is true.
bool ProbeAacAddOn();

} // namespace klangor
