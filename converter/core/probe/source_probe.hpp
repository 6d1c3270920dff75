// What the audio layer says about a source before it is converted: whether
// it opens at all, how long it plays, and the one-line summary the window
// shows. The audio layer must be initialised (device 0 will do).
#pragma once

#include <string>

namespace klangor {

// True when the layer opens the file as a stream or as a music module;
// `playTime` (seconds) is set then.
bool ValidAudioFile(const std::string& fileName, double& playTime);

// The summary of a source, and whether it is valid:
//   a folder: "Convert all audio files in folder and sub-folders mode."
//   a cue sheet: "Cue sheet of 12 tracks: Performer - Album" (or its problem)
//   a file the layer can't open: "Unknown file format."
//   else e.g. "44100 Hz, 2 channels, 16 bits, MP3, 00:03:25.12"
std::string SourceAttributesText(const std::string& fileName, bool& valid);

// The format name of an audio-layer channel type.
std::string ChannelTypeName(unsigned long type);
// "HH:MM:SS.hh" of a play time in seconds (hours at least two digits).
std::string PlayTimeText(double seconds);

} // namespace klangor
