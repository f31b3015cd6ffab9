#pragma once
// What the window says about the journal file, in Russian. The journal reports its failures as
// English one-liners (for the command line); the window names the file itself and words the
// reason from the journal's known phrases and the system's error texts. A reason it does not
// know is told in general terms, never in English.
#include <QString>
#include <filesystem>
#include <string>

namespace twincw::ui {

// Why, as a clause without a capital or a full stop.
QString journalReason(const std::string& english);

// The file is neither read nor written this run.
QString journalRefusedMessage(const std::filesystem::path& file, const std::string& english);
QString journalNotReadMessage(const std::filesystem::path& file, const std::string& english);
QString journalNotSavedMessage(const std::filesystem::path& file, const std::string& english);
// An earlier save had been cut off and the old content was put back.
QString journalPutBackMessage(const std::filesystem::path& file);

}  // namespace twincw::ui
