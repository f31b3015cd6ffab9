#include "audio/file_error_text.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace twincw::audio {

std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string systemReason(int error) { return lowerFirst(std::strerror(error)); }

std::string sndfileReason(SNDFILE* file) {
    std::string text = sf_strerror(file);
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    constexpr std::string_view kSystem = "System error : ";
    if (text.starts_with(kSystem)) text.erase(0, kSystem.size());
    return text;
}

}  // namespace twincw::audio
