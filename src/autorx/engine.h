#pragma once
// Automatic receiver: finds keyed tones anywhere in 300..2850 Hz, measures each one's speed and
// decodes it to text, with no settings.
//
// Input: interleaved 16-bit frames at the configured rate (by default stereo at 20480 frames/s);
// only the first channel is used. process() takes blocks of any length; the results do not
// depend on how the input is split.
//
// Structure: a band front end (band_front_end.h: filter bank, averaged spectrum, noise floor,
// the finder's candidates), owned by the engine or shared with other receivers of the same
// stream; the engine decides which candidates become signals and when a signal is let go; one
// track per signal (track.h) turns the front end's rows into key decisions and text.
//
// How it works:
// - A shared filter bank: every hop (3.125 ms, 64 frames at 20480/s) a 12.5 ms Hann window,
//   FFT'd to 40 Hz bins, gives each bin's complex baseband; every 50 ms a 100 ms FFT (10 Hz bins)
//   feeds a spectrum averaged over about 2 s and a local noise floor (median over +-250 Hz).
// - Signals are peaks of the averaged spectrum 6 dB over the floor that show keying (frame power
//   varying); 50 Hz or more from each other, as many as the band holds. A new signal is decoded from 4 s before it was
//   found. Its frequency follows the peak (drift); a steady carrier is let go; a signal with no
//   clear mark for `dropSeconds` is dropped, so pauses between overs keep it.
// - Per signal, the bin's baseband is turned back by the signal's own frequency and summed
//   coherently over one dot (a filter matched to the dot, about 1/dot wide). The noise in that
//   sum follows from the floor at all times; the signal level from the 85th percentile of the
//   last second and from each mark's peak less its noise bias (fast enough for fading).
// - A noise blanker in the front end weights down the hops static lifts and scales back up the
//   hops whose gain the radio's AGC lowered (band_front_end.h).
// - Key decisions sit half way between noise and signal amplitude (lower on a signal far over
//   the noise, so flutter does not break its marks), each mark's edges timed on its own
//   amplitude. Marks and gaps shorter than a third of a dot are noise, and so is a mark that
//   stays near the threshold.
//   The dot length is fitted to the last marks (1:3) and gaps (1:3:7); a second integrator a
//   third as long notices a sender who speeds up, a run of dashes one who slows down, and after
//   such a change the line since the last word gap before it is decoded again from the stored
//   baseband (lines already finished stay as they are).
// - A character counts when its marks reach half the signal level on average; unknown codes are
//   left out, and so are the Cyrillic-only codes while a signal is Latin. Gaps of 4.6 dots and
//   more give a space, or more when the sender's own gaps between characters are longer than 3
//   dots (Farnsworth spacing, slow hand sending); the line's end moves out with them.
// - Each signal has its own alphabet, decided at every word's end from all its text so far
//   (alphabet_evidence.h: Cyrillic-only codes, letter and pair frequencies of English and
//   Russian); when it goes over, the line in progress is read again, so no word mixes them.
//
// Threads: one thread per object; every event fires in the thread that calls process().
// Allocation: only in the constructor; process() and reset() allocate nothing (a signal slot for
// every kSignalSpacingHz of the band, line buffers and the FFT buffers are preallocated). FFT plans use FFTW_ESTIMATE,
// so the results are bit-reproducible. Units: ticks are input frames counted from the first frame after construction or
// reset(). Text: Windows-1251.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/event.h"

namespace twincw::autorx {

inline constexpr int kSampleRate = 20480;  // frames per second of the receiver's usual input
inline constexpr double kSignalSpacingHz = 50.0;  // no new signal this near a live one

class BandFrontEnd;

// What a bench may tell every track in place of its own estimates, to find out what each
// estimate costs; 0 leaves that estimate to the track. Amplitudes are in full scale (1 = 32768).
struct Told {
    double frequencyHz = 0.0;  // the tone
    double dotSeconds = 0.0;  // the dot length
    double amplitude = 0.0;  // the tone's peak amplitude while keyed
    double noiseSigma = 0.0;  // the standard deviation of the white noise, per input sample
};

struct Config {
    int sampleRate = kSampleRate;  // frames per second, a multiple of 320 (own front end only)
    int channels = 2;  // interleaved values per frame; the first is received (own front end only)
    bool latin = false;  // start alphabet: true Latin, false Cyrillic
    double dropSeconds = 45.0;  // a signal silent this long is let go (skimming: 60)
    double lineEndDots = 10.0;  // a silence longer than this many dots finishes a line
    std::size_t lineCap = 100;  // a line this long (bytes) is finished at once
    // Signals decoded at once; 0: as many as the band holds at kSignalSpacingHz (its width over
    // the spacing, plus one), which is also the most.
    std::size_t maxSignals = 0;
    bool softDecoder = true;  // text from the sequence decoder over soft slot decisions (false: key decisions)
    bool wordPrior = false;  // near-ties within a word broken by calls, codes and words (word_prior.h)
    bool followNoise = true;  // the front end's noise blanker and gain follower (own front end only)
    Told told;  // for benches only: estimates replaced by the truth
};

struct SignalInfo {
    int id = 0;  // unique per engine (counting from 1), never reused
    double frequencyHz = 0.0;
    double dotTicks = 0.0;  // dot length in input frames
    double wpm = 0.0;  // PARIS words per minute, 1.2 s / dot
    double snrDb = 0.0;  // tone power while keyed over the noise in 2500 Hz
    double strength = 0.0;  // average spectral power over the noise floor (ratio, >= 1)
    std::int64_t lastKeyTick = 0;  // the last mark's end
    bool alphabetLatin = false;
};

class Engine {
public:
    // With a front end of its own, fed by process().
    explicit Engine(Config config = {});
    // Listening to a front end shared with other receivers of the same stream (it must outlive
    // the engine): its owner feeds it with BandFrontEnd::process() and process() does nothing.
    // Such an engine's clock starts at its reset() and goes on across the front end's; it hears
    // nothing from before its reset (no replay, its own 2 s before the first search), and a
    // reset of the front end stops its signals without a word.
    Engine(BandFrontEnd& shared, Config config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Feeds interleaved frames (by default stereo: left, right, ...); a partial last frame is
    // ignored.
    void process(std::span<const std::int16_t> interleaved);
    // Finishes every line in progress (fires onFinishedLine) without dropping the signals; for
    // the end of a recording.
    void flush();
    // Before a handover of signal `id` to another channel, so that its line ends where it was
    // shown: with the sequence decoder, the line in progress is finished where it stands (its
    // text still pending decided now) and the signal goes on being decoded; the key decisions'
    // line has no lag and goes on with the signal.
    void finishLine(int id);
    // Back to the state after construction (a shared front end runs on); fires nothing.
    void reset();
    // A receiver that is off ignores its shared front end's hops and spectra (nothing moves in
    // it); turn it on again with a reset(). On to start with.
    void setListening(bool on);
    bool listening() const;

    // Live signals, loudest (by keyed SNR) first; valid until the next process() or reset().
    std::span<const SignalInfo> signals() const;
    // The most signals decoded at once (the config's, or what the band holds).
    std::size_t capacity() const;
    // Frames since construction or reset() (the ticks of the events).
    std::int64_t tick() const;
    int sampleRate() const;
    BandFrontEnd& frontEnd();
    const Config& config() const;
    // The alphabet signals found from now on start in (those found before keep theirs).
    void setStartLatin(bool latin);
    // Whether signals found from now on take their text from the sequence decoder
    // (Config::softDecoder); switching it on allocates the decoders once.
    void setSoftDecoder(bool on);
    // Whether signals found from now on break near-ties within a word by the word prior
    // (Config::wordPrior).
    void setWordPrior(bool on);
    // Puts signal `id` on an alphabet, its line in progress read again in it; its text from
    // then on decides again (fires onAlphabet and onCurrentLine when the alphabet changes).
    void setAlphabet(int id, bool latin);

    Event<const SignalInfo&> onSignalFound;
    Event<const SignalInfo&> onSignalLost;  // after its last line was finished
    Event<int, std::string_view> onCurrentLine;  // id, the line in progress
    Event<int, std::string_view> onFinishedLine;  // id, a finished line (never empty)
    Event<int, bool, std::int64_t> onKey;  // id, key down?, tick of the change
    // id, the signal's alphabet now (Latin?); fires before the line event that shows the line
    // read again in it.
    Event<int, bool> onAlphabet;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace twincw::autorx
