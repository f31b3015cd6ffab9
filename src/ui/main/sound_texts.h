#pragma once
// What the window says about the sound, in Russian: the sound layers report a code
// (audio::Error) with an English sentence for the command line; the window words the code
// itself and names the input, so that no English reaches the operator.
#include <QString>
#include <cstdint>

#include "audio/sound_format.h"

namespace twincw::ui {

// Why, as a clause without a capital or a full stop ("" for Error::None).
QString soundReason(audio::Error code);

// The input `input` stopped on its own; reception stopped, the list is offered again.
QString inputLostMessage(const QString& input, audio::Error code);
// The audio file `input` played to its end.
QString fileEndedMessage(const QString& input);
// The input `input` could not be opened.
QString inputFailedMessage(const QString& input, audio::Error code);
// A source that offers no inputs.
QString sourceProblemMessage(audio::Error code);
// The monitor has no sound output, or lost it.
QString monitorSilentMessage(audio::Error code);
QString outputLostMessage();
// How many messages the sound libraries gave while running ("" for none).
QString libraryMessagesNote(std::uint64_t count);

}  // namespace twincw::ui
