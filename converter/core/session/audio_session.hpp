// What a converting program holds while it runs: libWavorin.so bound, the
// AAC add-on looked for once (the window's hint and the AAC route go by it)
// and, when asked, the audio layer initialised on its no-sound device for
// probing sources. Everything is given back in reverse order at the end.
#pragma once

namespace klangor {

class AudioSession {
public:
    // `initialiseLayer` off: the caller initialises and frees the audio layer
    // itself (the window does so as its form is made and destroyed).
    explicit AudioSession(bool initialiseLayer);
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // libWavorin.so and all of its exports are there.
    bool engineBound() const { return engineBound_; }
    // The AAC add-on of the audio layer is there.
    bool aacAddOn() const { return aacAddOn_; }

private:
    bool layerInitialised_ = false;
    bool engineBound_ = false;
    bool aacAddOn_ = false;
};

} // namespace klangor
