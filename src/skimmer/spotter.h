#pragma once
// Decides, from the decoded text of every signal in the band, which stations to spot: a
// station is spotted when it calls CQ or TEST and its call has been copied the same way at
// least twice.
//
// The text of each signal is cut into words at white space. Per signal:
//   - CQ or TEST opens a calling context, which lasts the copy window from the latest CQ or
//     TEST; so does a CQ damaged by one letter right before DE ("Q DE", "TQ DE"); "<callsign> DE" (the signal calling
//     one particular station: a contact has begun) closes it;
//   - inside a calling context, a callsign (callsign.h) is a copy of the caller's call when it
//     follows DE, CQ or TEST, or repeats the word just before it (DE DL1ABC DL1ABC; both count
//     when the DE before them was lost: "CQ CQ E DL1ABC DL1ABC"), or follows a busted copy of
//     itself, one letter lost, added or changed (DE DL1ABE DL1ABC), or comes right before K
//     (the caller signing over) or before CQ or TEST (TU DL1ABC TEST). A call before DE is the
//     station being called, never a copy; so is any call of the contact that follows;
//   - the first call copied in a calling context is its caller's: another call in the same
//     context (a station answering "DE OK1XYZ OK1XYZ" on the caller's frequency) is no copy,
//     unless it is a busted form of the caller's (two letters at most, one where both have
//     four characters or less: G2HT for SP2HT, not K1X for W2XY), as a fade or static leaves it;
//   - once a call has two copies (copiesNeeded) within the copy window, the station is spotted
//     on the signal's latest tone, speed and SNR: "CQ CQ DE DL1ABC DL1ABC K" is enough, as are
//     "CQ DE DL1ABC K" twice in the window, or "TEST DL1ABC" twice. A busted copy on its own
//     is never enough: "CQ DE SP8HQW IP8HQW K" spots nothing until one of the two is copied
//     again; while a busted form has as many copies, the call is not spotted, nor while its
//     busted forms together have as many as its two (SP8HQW twice beside IP8HQW and SP8HQE once
//     each is not), unless a clean copy (a line that copies it twice and no busted form of it:
//     "DE LZ2PZS LZ2PZS K") or a third copy stands against them. On a signal weaker than
//     weakSnrDb (-8 dB), where a call is often busted the same way twice, a call beside a
//     busted form needs a clean copy or two copies more than its busted forms together:
//     "DE M4W M VWHA K", "DE M4W M4WHA K" spots nothing there;
//   - spots are decided once each text is read, so a busted form later in the same line counts
//     as much as one before it.
// A busted form of a call spotted lately on the same signal or frequency is not spotted.
// The same call is spotted again at most every respot interval (10 minutes of audio):
//   - not on the same signal, wherever that signal has drifted to;
//   - not on another signal whose tone lies within sameFrequencyHz (50 Hz) of the tone of the
//     earlier spot: the engine finds no new signal within 50 Hz of a live one, so a signal
//     within 50 Hz of an earlier spot of the same call is that station found again after a fade;
//   - a signal further away with the same call is a station heard twice (or a second station
//     with that call) and is spotted on its own frequency.
// The rules run on the audio clock (frames at kFrameRate) only, so the same text at the
// same frames always gives the same spots.
//
// Memory stays flat: a signal keeps its last word and the copies of its window (at most
// kMaxCopies); a signal silent for the copy window and spots older than the respot interval
// are forgotten in text() and advance().
// Thread: one (the skimmer's). Allocation: per word and per spot, none per frame.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/event.h"
#include "skimmer/spot_line.h"

namespace twincw::skimmer {

using SignalId = std::uint32_t;

// Decoded text of one signal, as its decoder finishes characters.
struct SignalText {
    SignalId id = 0;
    std::int64_t frame = 0;  // audio clock at the end of the text, never going back
    double toneHz = 0;  // the signal's tone now
    double wpm = 0;  // its speed now
    double snrDb = 0;  // its SNR now
    std::string_view text;  // any number of characters; white space separates words
    bool endOfLine = false;  // the text ends a line: the word in progress is complete
};

struct Spot {
    SignalId id = 0;
    std::string call;
    double toneHz = 0;
    double wpm = 0;
    double snrDb = 0;
    std::int64_t frame = 0;  // the frame of the text that completed the second copy
};

inline constexpr std::size_t kMaxCopies = 64;

struct SpotterRules {
    int copiesNeeded = 2;
    std::int64_t copyWindowFrames = 3 * 60 * kFrameRate;
    std::int64_t respotFrames = 10 * 60 * kFrameRate;
    double sameFrequencyHz = 50;
    double weakSnrDb = -8;  // below this SNR a call's busted forms each take a copy away
};

// Where the spot lines come from: the skimmer's call, the receiver's dial, and the UTC time of
// the first audio frame.
struct SpotFeedSettings {
    std::string spotter = "TWINCW";
    double dialKhz = 0;
    Sideband sideband = Sideband::Upper;
    int startSecondOfDay = 0;  // 0..86399
    std::int64_t startUtcDay = 0;  // its UTC date, in days from 1970-01-01
};

// The spot as a DX-cluster line (spot_line.h): frequency dial +/- tone, time start + frame.
std::string formatSpot(const Spot& spot, const SpotFeedSettings& feed);
// The spot as a line of a sh/dx list (spot_line.h), with its UTC date.
std::string formatSpotListLine(const Spot& spot, const SpotFeedSettings& feed);

// Edit distance (letters lost, added or changed) between two words; words of more than 24
// characters are taken as wholly different (the distance is the longer one's length).
std::size_t editDistance(std::string_view a, std::string_view b);

class Spotter {
public:
    explicit Spotter(const SpotterRules& rules = {});

    Event<const Spot&> onSpot;  // fired inside text(), once its words are read; at most once per call

    // Text of one signal; letters are taken in capitals.
    void text(const SignalText& text);

    // The engine has dropped the signal: a word in progress is lost, the signal's own copies
    // are forgotten. Its spots still hold back the same call on the same frequency.
    void signalEnded(SignalId id);

    // The receiver's dial moved: the spots remembered are moved to the tones their frequencies
    // have now (`toneNow` maps a tone under the old dial to the tone under the new one).
    void retone(const std::function<double(double)>& toneNow);

    // The audio clock has reached `frame`: forget what has grown too old (for a band that has
    // gone quiet, so memory does not wait for the next text).
    void advance(std::int64_t frame);

    std::size_t signalCount() const { return m_signals.size(); }
    std::size_t rememberedSpotCount() const { return m_spots.size(); }

private:
    struct Word {
        std::string text;
        bool copy = false;  // counted as a copy of the caller's call
    };
    struct Copy {
        std::string call;
        std::int64_t frame = 0;
        bool clean = false;  // its text copied the call twice and no busted form of it
    };
    struct Signal {
        std::string pending;  // the word in progress
        Word previous;  // the last complete word
        bool calling = false;  // inside a calling context
        std::string caller;  // the call copied first in it
        std::int64_t callingFrame = 0;
        std::vector<Copy> copies;
        std::int64_t lastFrame = 0;
        double toneHz = 0, wpm = 0, snrDb = 0;
    };
    struct SpotRecord {
        SignalId id = 0;
        bool signalLive = true;  // id still names the signal that was spotted
        std::string call;
        double toneHz = 0;
        std::int64_t frame = 0;
    };

    void word(Signal& signal, std::string word, std::int64_t frame);
    void addCopy(Signal& signal, const std::string& call, std::int64_t frame);
    void decide(SignalId id, Signal& signal, std::int64_t frame);
    bool spottedLately(SignalId id, const std::string& call, double toneHz, std::int64_t frame) const;
    void forgetOld(std::int64_t frame);

    SpotterRules m_rules;
    std::unordered_map<SignalId, Signal> m_signals;
    std::vector<SpotRecord> m_spots;  // the last respot interval's spots, oldest first
};

}  // namespace twincw::skimmer
