#pragma once
// Placement of the main window and of the controls that belong to it (client-area pixels), and
// of the audio input panel's controls inside that panel.
#include "ui/place.h"

namespace twincw::ui::main_layout {

// Position on the screen and outer size (frame and caption included).
inline constexpr Place kWindow{50, 50, 655, 405};

inline constexpr Place kInputPanel{0, 0, 128, 68};
inline constexpr Place kInputList{5, 5, 115, 21};
inline constexpr Place kInputCaption{10, 35, 105, 25};

// The line labels grow with their text from these corners.
inline constexpr Place kRedLineLabel{1, 190, 0, 0};
inline constexpr Place kBlueLineLabel{1, 215, 0, 0};
inline constexpr Place kJournalMemo{2, 240, 450, 130};
inline constexpr Place kExitButton{590, 5, 55, 20};
// The sound status (a lost input, a silent monitor) in the free room under the Exit button.
inline constexpr Place kStatusLabel{590, 30, 60, 76};
inline constexpr Place kJournalLabel{595, 110, 44, 17};
inline constexpr Place kClearButton{590, 130, 55, 20};
inline constexpr Place kSaveButton{590, 155, 55, 20};
// The band view's button, in the free room of the top row between the two frequency boxes.
inline constexpr Place kBandButton{166, 3, 60, 20};

}  // namespace twincw::ui::main_layout
