/* Wavorin: the encoding engine's public interface.
 *
 * Encoder objects implement IWavorinFile; programs get them through the getter
 * functions or COM class factories (DllGetClassObject), or run one job through
 * the flat functions, which make an object, encode and release it. Strings are
 * zero-terminated UTF-16 (char16_t). Result codes of a job:
 *   0  success, or cancelled by the progress sink
 *   1  the source could not be read (or nothing left after silence trimming)
 *   2  the MP3 stream encoder library is not loaded
 *   3  libbass.so   4 libbassmix.so   5 libbassenc_opus.so   6 libbassenc_flac.so
 *   7  libbassenc_ogg.so (Ogg Vorbis) or libbassenc_aac.so (AAC)
 *   8  libbass_fx.so with a filter set, or libbassenc_mp3.so (MP3)   -- not bound
 *   9  the input file does not exist
 *   10 the encoder could not be started, or could not complete the output
 *   0x80070057 an argument was refused */
#ifndef WAVORIN_H
#define WAVORIN_H

#include "wavorin_com.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint64_t DataPointer; /* address of the encoded bytes */
    uint64_t Size;        /* their number */
} TEncodedChunkInfo;

typedef struct {
    int32_t BufferSize;
    int32_t ChunkSamples; /* bytes of 16-bit PCM per EncodeChunk call */
} TInitInfo;

/* Plain-function progress sink: percent, the caller's value; non-zero cancels. */
typedef HRESULT (*TEncodeFileProgressCallback)(float Progress, uintptr_t User);

#ifdef __cplusplus
}

/* {3f1c2a90-5b7e-4d18-9c2e-6a4b0d7e1f35} */
inline constexpr GUID LIBID_Wavorin = {
    0x3f1c2a90, 0x5b7e, 0x4d18, {0x9c, 0x2e, 0x6a, 0x4b, 0x0d, 0x7e, 0x1f, 0x35}};
inline constexpr GUID IID_IWavorinFile = {
    0x8e2d4c61, 0x0f3a, 0x4b9e, {0xa1, 0x57, 0x2c, 0x6d, 0x9e, 0x0b, 0x4a, 0x83}};
inline constexpr GUID IID_ILAMEEncodeStream = {
    0x1b6e9f04, 0x7c2d, 0x4e58, {0xb3, 0xa1, 0x5f, 0x0c, 0x8d, 0x2e, 0x6b, 0x97}};
inline constexpr GUID IID_IProgress = {
    0x6d0a3e7b, 0x94c1, 0x4f26, {0x8e, 0x5b, 0x0a, 0x7f, 0x1c, 0x3d, 0x9e, 0x42}};
inline constexpr GUID IID_IWavorinCallback = {
    0xc4f71b2e, 0x3a9d, 0x4c05, {0x96, 0xe8, 0xb2, 0xd0, 0xa5, 0xf7, 0xc3, 0x18}};
inline constexpr GUID IID_IWavorinFileCommandLineParams = {
    0x2a8c5d3f, 0x6e01, 0x4b7a, {0x8f, 0x94, 0xd3, 0xe6, 0xb1, 0xc0, 0xa7, 0x25}};
/* Ours, answered by every encoder class: how tags travel. */
inline constexpr GUID IID_IWavorinFileTagOptions = {
    0xbf00925f, 0xe3b6, 0x41ac, {0x84, 0x73, 0x7b, 0x88, 0xdf, 0x50, 0x9f, 0x8e}};
/* Ours, answered by every encoder class: fields the caller gives the output. */
inline constexpr GUID IID_IWavorinFileTagValues = {
    0xd19a66f8, 0x5714, 0x44f9, {0xbb, 0x6f, 0x73, 0x1d, 0x80, 0x57, 0x78, 0xe0}};
inline constexpr GUID GUID_TEncodedChunkInfo = {
    0x7f3b0e9a, 0x2d5c, 0x4a81, {0xb6, 0xf3, 0x9c, 0x1e, 0x4d, 0x8a, 0x0b, 0x56}};
inline constexpr GUID GUID_TInitInfo = {
    0xe5a2c8d1, 0x4b7f, 0x4e09, {0xa3, 0xd6, 0x1f, 0x8b, 0x5c, 0x2e, 0x7a, 0x04}};

inline constexpr GUID CLSID_TLAMEEncodeStream = {
    0x0c9d6a3e, 0x8f21, 0x4d7b, {0x95, 0xc4, 0x7e, 0x3a, 0x0b, 0x6f, 0x2d, 0x81}};
inline constexpr GUID CLSID_TWavorinFileMP3 = {
    0x5a1e7d4b, 0xc390, 0x4f62, {0x8b, 0x0d, 0xe6, 0xf2, 0xa9, 0xc4, 0xb1, 0x53}};
inline constexpr GUID CLSID_TWavorinFileOpus = {
    0x9b4f2c7e, 0x1a6d, 0x4083, {0xa5, 0xe9, 0x3d, 0x8c, 0x0f, 0x1b, 0x6e, 0x27}};
inline constexpr GUID CLSID_TWavorinFileFlac = {
    0xd6c3a0f8, 0x5e2b, 0x4a17, {0x9f, 0x48, 0xb1, 0xe7, 0xd3, 0xa5, 0xc9, 0x60}};
inline constexpr GUID CLSID_TWavorinFileVorbis = {
    0x4e8a1d6c, 0xb7f3, 0x4c29, {0x8d, 0x05, 0xa2, 0xc9, 0xe6, 0xf0, 0xb3, 0x14}};
inline constexpr GUID CLSID_TWavorinFileWAV = {
    0xa3d9f0b2, 0x6c48, 0x4e71, {0xb2, 0xa5, 0x8f, 0x1d, 0x7c, 0x3e, 0x9b, 0x06}};
inline constexpr GUID CLSID_TWavorinFileCommandLine = {
    0x2f7c5b9d, 0xe013, 0x4a86, {0x9c, 0x6f, 0x4b, 0x0e, 0x8d, 0x2a, 0x7c, 0x51}};
inline constexpr GUID CLSID_TWavorinFileAAC = {
    0x8c0b3e5f, 0x9d27, 0x4f14, {0xa6, 0xb8, 0xc5, 0xe1, 0xf7, 0xa3, 0xd0, 0x92}};

/* Implemented by the caller: receives the whole percentage whenever it
 * changes; a non-zero result asks the job to stop. */
struct IProgress : IDispatch {
    virtual HRESULT ProgressCallback(double Progress, uint64_t User) = 0;

protected:
    ~IProgress() = default;
};

struct IWavorinFile : IDispatch {
    virtual HRESULT EncodeFile(BSTR FileName, BSTR OutputFileName, BSTR Parameters,
                               uint32_t ResampleSampleRate, uint32_t Channels, double StartPosition,
                               double Length, double Normalize, IProgress* ProgressCallback,
                               uint64_t User) = 0;
    virtual HRESULT LoadBASSFormatPlugin(BSTR FileName) = 0;
    virtual HRESULT EnableTagTransfer() = 0;
    virtual HRESULT DisableTagTransfer() = 0;
    virtual HRESULT EncodeFileSilenceDetected(BSTR FileName, BSTR OutputFileName, BSTR Parameters,
                                              uint32_t ResampleSampleRate, uint32_t Channels,
                                              double MaxSilenceVolume, double PrependLength,
                                              double AppendLength, double Normalize,
                                              IProgress* ProgressCallback, uint64_t User) = 0;
    virtual HRESULT SetBASSFXLowPassFilter(float Center, float Bandwidth) = 0;
    virtual HRESULT SetBASSFXHighPassFilter(float Center, float Bandwidth) = 0;
    virtual HRESULT FreeBASS(int32_t Value) = 0;

protected:
    ~IWavorinFile() = default;
};

struct IWavorinFileCommandLineParams : IDispatch {
    virtual HRESULT UseRF64(int32_t Value) = 0;
    virtual HRESULT UseWFEXT(int32_t Value) = 0;
    virtual HRESULT UseWAVHeader(int32_t Value) = 0;
    virtual HRESULT UseDither(int32_t Value) = 0;

protected:
    ~IWavorinFileCommandLineParams() = default;
};

struct IWavorinFileTagOptions : IDispatch {
    /* Non-zero (the default): each transferred field is written under the
     * name the output's tag format conventionally uses for it (a Vorbis
     * comment's DATE becomes ID3v2's TDRC). Zero: fields keep the names they
     * were loaded with. */
    virtual HRESULT MapTagFields(int32_t Value) = 0;

protected:
    ~IWavorinFileTagOptions() = default;
};

struct IWavorinFileTagValues : IDispatch {
    /* Gives the outputs of the jobs that follow a value of the field Field,
     * named as in the engine's table of fields ("title", "artist",
     * "tracknumber", "totaltracks", "isrc", ...): it takes the place of what
     * the source holds of that field, and is written under the name the
     * output's format uses for it. A field set several times gets several
     * values. An empty Value drops the source's field without giving one;
     * so named, a field outside the table ("CUESHEET") is dropped by its
     * name. E_INVALIDARG for a name the table doesn't have with a value. */
    virtual HRESULT SetTagValue(BSTR Field, BSTR Value) = 0;
    /* Forgets every value set. */
    virtual HRESULT ClearTagValues() = 0;

protected:
    ~IWavorinFileTagValues() = default;
};

struct ILAMEEncodeStream : IDispatch {
    virtual HRESULT InitializeStream(int32_t SampleRate, int32_t Channels, int32_t BitRate,
                                     int32_t VBR, TInitInfo* Info) = 0;
    virtual HRESULT EncodeChunk(uint64_t Data, int32_t DataSize,
                                TEncodedChunkInfo* EncodedChunk) = 0;
    virtual HRESULT FinalizeStream(TEncodedChunkInfo* EncodedChunk) = 0;

protected:
    ~ILAMEEncodeStream() = default;
};

/* Declared for completeness; nothing implements or calls it. */
struct IWavorinCallback : IDispatch {
    virtual HRESULT EncodeCallback(uint32_t Handle, uint32_t Channel,
                                   TEncodedChunkInfo EncodedChunk, uint64_t User) = 0;

protected:
    ~IWavorinCallback() = default;
};
#else
typedef struct IProgress IProgress;
typedef struct IWavorinFile IWavorinFile;
typedef struct ILAMEEncodeStream ILAMEEncodeStream;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Encode family: one job on a new object. */
#define WAVORIN_ENCODE_ARGS                                                                        \
    const OLECHAR *FileName, const OLECHAR *OutputFileName, const OLECHAR *Parameters,             \
        uint32_t ResampleSampleRate, uint32_t Channels, int32_t TransferTags,                      \
        double StartPosition, double Length, double Normalize
#define WAVORIN_COMMAND_LINE_ARGS                                                                  \
    int32_t UseRF64, int32_t UseWFEXT, int32_t UseWAVHeader, int32_t UseDither

WAVORIN_API HRESULT WavorinFileMP3(WAVORIN_ENCODE_ARGS, IProgress* ProgressCallback,
                                   uintptr_t User);
WAVORIN_API HRESULT WavorinFileOpus(WAVORIN_ENCODE_ARGS, IProgress* ProgressCallback,
                                    uintptr_t User);
WAVORIN_API HRESULT WavorinFileFLAC(WAVORIN_ENCODE_ARGS, IProgress* ProgressCallback,
                                    uintptr_t User);
WAVORIN_API HRESULT WavorinFileOggVorbis(WAVORIN_ENCODE_ARGS, IProgress* ProgressCallback,
                                         uintptr_t User);
WAVORIN_API HRESULT WavorinFileWAV(WAVORIN_ENCODE_ARGS, IProgress* ProgressCallback,
                                   uintptr_t User);
WAVORIN_API HRESULT WavorinFileCommandLine(WAVORIN_ENCODE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                           IProgress* ProgressCallback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileAAC(WAVORIN_ENCODE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                   IProgress* ProgressCallback, uintptr_t User);

/* Silence family: the part between the first and last sample at least as loud
 * as MaxSilenceVolume, widened by PrependLength and AppendLength seconds. */
#define WAVORIN_SILENCE_ARGS                                                                       \
    const OLECHAR *FileName, const OLECHAR *OutputFileName, const OLECHAR *Parameters,             \
        uint32_t ResampleSampleRate, uint32_t Channels, int32_t TransferTags,                      \
        double MaxSilenceVolume, double PrependLength, double AppendLength, double Normalize

WAVORIN_API HRESULT WavorinFileMP3SilenceDetected(WAVORIN_SILENCE_ARGS, IProgress* ProgressCallback,
                                                  uintptr_t User);
WAVORIN_API HRESULT WavorinFileOpusSilenceDetected(WAVORIN_SILENCE_ARGS,
                                                   IProgress* ProgressCallback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileFLACSilenceDetected(WAVORIN_SILENCE_ARGS,
                                                   IProgress* ProgressCallback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileOggVorbisSilenceDetected(WAVORIN_SILENCE_ARGS,
                                                        IProgress* ProgressCallback,
                                                        uintptr_t User);
WAVORIN_API HRESULT WavorinFileWAVSilenceDetected(WAVORIN_SILENCE_ARGS, IProgress* ProgressCallback,
                                                  uintptr_t User);
WAVORIN_API HRESULT WavorinFileCommandLineSilenceDetected(WAVORIN_SILENCE_ARGS,
                                                          WAVORIN_COMMAND_LINE_ARGS,
                                                          IProgress* ProgressCallback,
                                                          uintptr_t User);
WAVORIN_API HRESULT WavorinFileAACSilenceDetected(WAVORIN_SILENCE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                                  IProgress* ProgressCallback, uintptr_t User);

/* Progress family: progress through a plain function. */
WAVORIN_API HRESULT WavorinFileMP3Progress(WAVORIN_ENCODE_ARGS,
                                           TEncodeFileProgressCallback Callback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileOpusProgress(WAVORIN_ENCODE_ARGS,
                                            TEncodeFileProgressCallback Callback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileFLACProgress(WAVORIN_ENCODE_ARGS,
                                            TEncodeFileProgressCallback Callback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileOggVorbisProgress(WAVORIN_ENCODE_ARGS,
                                                 TEncodeFileProgressCallback Callback,
                                                 uintptr_t User);
WAVORIN_API HRESULT WavorinFileWAVProgress(WAVORIN_ENCODE_ARGS,
                                           TEncodeFileProgressCallback Callback, uintptr_t User);
WAVORIN_API HRESULT WavorinFileCommandLineProgress(WAVORIN_ENCODE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                                   TEncodeFileProgressCallback Callback,
                                                   uintptr_t User);
WAVORIN_API HRESULT WavorinFileAACProgress(WAVORIN_ENCODE_ARGS,
                                           TEncodeFileProgressCallback Callback, uintptr_t User);

/* Getters: a new object's interface into *Object (a reference held there is
 * released first); returns Object. The caller releases the reference. */
WAVORIN_API IWavorinFile** WavorinGetFileMP3(IWavorinFile** Object);
WAVORIN_API IWavorinFile** WavorinGetFileOpus(IWavorinFile** Object);
WAVORIN_API IWavorinFile** WavorinGetFileFLAC(IWavorinFile** Object);
WAVORIN_API IWavorinFile** WavorinGetFileVorbis(IWavorinFile** Object);
WAVORIN_API IWavorinFile** WavorinGetFileWAV(IWavorinFile** Object);
WAVORIN_API IWavorinFile** WavorinGetFileCommandLine(IWavorinFile** Object);
WAVORIN_API IWavorinFile** WavorinGetFileAAC(IWavorinFile** Object);
WAVORIN_API ILAMEEncodeStream** WavorinGetStreamMP3(ILAMEEncodeStream** Object);

/* Our extension beside the 29 functions above: why the calling thread's last
 * encode job failed, in words, as UTF-8 ("No space left on device",
 * "Permission denied", the sample rates an encoder takes), or "" when there
 * is no more to say than the result code. Each job clears it when it starts;
 * the text stays valid until the thread's next job. */
WAVORIN_API const char* WavorinFailureReason(void);

/* In-process server entry points. */
WAVORIN_API HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object);
WAVORIN_API HRESULT DllCanUnloadNow(void);
WAVORIN_API HRESULT DllRegisterServer(void);
WAVORIN_API HRESULT DllUnregisterServer(void);
WAVORIN_API HRESULT DllInstall(BOOL32 install, const OLECHAR* commandLine);

#ifdef __cplusplus
}
#endif

#endif
