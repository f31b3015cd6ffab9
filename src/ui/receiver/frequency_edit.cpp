#include "ui/receiver/frequency_edit.h"

#include <algorithm>

#include "ui/widget_text.h"

namespace twincw::ui {

FrequencyEdit::FrequencyEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, &FrequencyEdit::edited);
    connect(this, &QLineEdit::returnPressed, this, &FrequencyEdit::enterPressed);
}

void FrequencyEdit::showFrequency(std::int32_t hz) {
    const int caret = cursorPosition();
    const QString text = QString::number(hz);
    setText(text);
    setCursorPosition(std::min(caret, static_cast<int>(text.size())));
    m_entry.shown(text.toStdString(), static_cast<std::size_t>(cursorPosition()));
}

void FrequencyEdit::edited(const QString& text) {
    const auto shown = m_entry.edited(toCp1251(text), static_cast<std::size_t>(cursorPosition()));
    if (!shown.undone) return;
    setText(fromCp1251(shown.text));
    setCursorPosition(static_cast<int>(shown.caret));
}

void FrequencyEdit::enterPressed() {
    if (const auto value = tuning::IntegerEntry::enter(toCp1251(text()))) onEnter(*value);
}

}  // namespace twincw::ui
