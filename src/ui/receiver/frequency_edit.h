#pragma once
// A channel's frequency box: a one-line edit that takes only an integer entry (decimal with an
// optional sign, or hexadecimal after "$" or "0x"). A change that makes the text invalid is
// undone to the last valid text with its caret; Enter passes a valid integer on. GUI thread.
#include <QLineEdit>
#include <cstdint>

#include "core/event.h"
#include "tuning/integer_entry.h"

namespace twincw::ui {

class FrequencyEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit FrequencyEdit(QWidget* parent = nullptr);

    // Shows a frequency in decimal digits, keeping the caret where it stands.
    void showFrequency(std::int32_t hz);

    // Enter with a valid text: the integer it holds.
    Event<std::int32_t> onEnter;

private:
    void edited(const QString& text);
    void enterPressed();

    tuning::IntegerEntry m_entry;
};

}  // namespace twincw::ui
