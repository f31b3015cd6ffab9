#pragma once
// One-line reasons for audio-file errors, shared by the file reader and the WAV writer.
// Thread: any. Allocation: the returned strings.
#include <string>

typedef struct sf_private_tag SNDFILE;

namespace twincw::audio {

// `text` with its first letter in lower case, to follow "path: ".
std::string lowerFirst(std::string text);
// The system's text for an errno value, first letter in lower case.
std::string systemReason(int error);
// libsndfile's text for the last error of `file` (or of the last open when null), made one
// line and without its trailing full stop or "System error : " prefix.
std::string sndfileReason(SNDFILE* file);

}  // namespace twincw::audio
