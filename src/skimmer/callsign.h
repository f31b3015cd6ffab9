#pragma once
// The shape of an amateur callsign, as the skimmer accepts it from decoded text and from the
// spot feed's login.
//
// A base call is  prefix, area digit, suffix:
//   - prefix: 1 to 3 letters or digits with at least one letter (K, DL, 9A, 3D, E7, OEM, 3DA);
//   - area: one digit;
//   - suffix: 1 to 4 letters, ending the base call.
// The digit is the last digit before the final run of letters, so K1ABC, DL1ABC, 9A1A, 3D2AB,
// VP2EAB, UA9ABC, E73A, 2E0ABC, 4U1ITU and 3DA0RU are all base calls (3 to 8 characters).
// Around it, at most one of each, separated by "/":
//   - a country prefix in front: 1 to 4 letters or digits with at least one letter
//     (DL/ON4ABC, F/G3XYZ, VP2E/K1ABC);
//   - a portable mark behind: P, M, MM, AM, QRP, or one digit (K1ABC/P, G3XYZ/MM, W1AW/4).
// Only capital letters A-Z and digits; anything else (spaces, lower case, "?", empty parts)
// fails.
//
// The guard against words that merely look like calls:
//   - a base call starting with Q fails: the Q series belongs to no country, and Q-codes
//     glued to a number (QRP5W) would otherwise pass;
//   - a base call ending in "5NN" fails: that is the report 599 with cut numbers glued to a
//     word before it (TU5NN, R5NN, EE5NN); the rare real call of that form is given up;
//   - a base call whose prefix is three letters starting with DE, CQ or TU fails: that is a
//     word run into a call for want of a gap (DEK1ABC, CQW1AW, TUG3XYZ); a country prefix in
//     front of the slash is not affected;
//   - by the shape itself: words without a digit (TU, QRZ, CQ), digits only (73, 599), a digit
//     with nothing or only digits before it (5NN, 2NN, 599K), no letter after the digit (R5),
//     too short (under 3 characters) or too long (over 8 for the base, over 16 in all).
// Thread: any. Allocation: none.
#include <string_view>

namespace twincw::skimmer {

// True when `word` has the shape above.
bool isCallsign(std::string_view word);

// A call as typed at the spot feed's login, already in capitals: a callsign, optionally with a
// "-" and a station number of 1 or 2 digits (DL1ABC-2), as cluster users often log in.
bool isLoginCall(std::string_view word);

}  // namespace twincw::skimmer
