#pragma once
// twincw on a whole band segment: `twincw --iq FILE --center-khz F` (an I/Q recording, played
// at the pace of real time) or `twincw --input N --center-khz F` (an SDR, numbered after the
// sound inputs as twincw-decode --list-inputs numbers it) opens the wide band view alone: the
// waterfall of the span with the calls decoded at their frequencies; with --spots-port PORT the
// spots are also served to telnet clients, as twincw-decode --skim --spots-port serves them.
namespace twincw::app {

// Whether the command line asks for the wide band view (--iq, --input or --center-khz).
bool wantsWideBand(int argc, const char* const* argv);

// Runs it; the exit status (2 for a bad command line, 1 for an input that cannot be opened).
int runWideBand(int argc, char** argv);

}  // namespace twincw::app
