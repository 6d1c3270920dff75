// The converter's binding of libWavorin.so: loaded by name at start-up (the
// copy beside the program first), its 29 flat functions looked up by name,
// all or nothing. Only the object factories are called; the rest are bound
// so that a library lacking any of them counts as not there.
#pragma once

#include "Wavorin.h"

#include <array>
#include <string>

namespace klangor {

// The exports, in the order they are looked up.
enum class WavorinExport {
    FileMP3,
    FileOpus,
    FileFLAC,
    FileOggVorbis,
    FileWAV,
    FileCommandLine,
    FileAAC,
    GetFileMP3,
    GetStreamMP3,
    GetFileOpus,
    GetFileFLAC,
    GetFileVorbis,
    GetFileWAV,
    GetFileCommandLine,
    GetFileAAC,
    FileMP3SilenceDetected,
    FileOpusSilenceDetected,
    FileFLACSilenceDetected,
    FileOggVorbisSilenceDetected,
    FileWAVSilenceDetected,
    FileCommandLineSilenceDetected,
    FileAACSilenceDetected,
    FileMP3Progress,
    FileOpusProgress,
    FileFLACProgress,
    FileOggVorbisProgress,
    FileWAVProgress,
    FileCommandLineProgress,
    FileAACProgress,
};
inline constexpr size_t kWavorinExportCount = 29;
const char* WavorinExportName(WavorinExport e);

// The name the library is loaded by.
inline constexpr const char* kWavorinLibrary = "libWavorin.so";

using WavorinFactory = IWavorinFile** (*)(IWavorinFile**);

// The process-wide binding record.
struct EncoderLibrary {
    void* handle = nullptr;
    bool bound = false;
    std::array<void*, kWavorinExportCount> functions{};
    // The engine's own extension, bound when there (an engine without it is
    // still complete): why the calling thread's last job failed.
    const char* (*failureReason)() = nullptr;

    // The factory for an object export (GetFileMP3 ... GetFileAAC); nothing
    // while the library is not bound.
    WavorinFactory Factory(WavorinExport e) const;
    // The calling thread's last job's failure reason; empty when the engine
    // has none or doesn't offer it.
    std::string FailureReason() const;
};
EncoderLibrary& Encoders();

// Binds libWavorin.so: from the program's own folder, else wherever the
// loader finds it. False (and nothing bound) when the library or any
// export is missing. `path` names another file to load instead (tests).
bool LoadEncoderLibrary(const std::string& path = {});
// Unloads; false when nothing was loaded or the unload failed.
bool FreeEncoderLibrary();

} // namespace klangor
