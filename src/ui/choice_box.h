#pragma once
// Editable drop-down lists whose field may be typed into without that counting as a choice:
// only picking an entry (with the mouse or the arrow keys) emits QComboBox::activated.
#include <QComboBox>
#include <QLineEdit>

namespace twincw::ui {

// Call after setEditable(true). Enter and leaving the field neither add an entry nor pick the
// entry that matches the typed text, and the field does not complete the text.
inline void makeTypingNoChoice(QComboBox& box) {
    box.setInsertPolicy(QComboBox::NoInsert);
    box.setCompleter(nullptr);
    if (QLineEdit* field = box.lineEdit()) QObject::disconnect(field, &QLineEdit::editingFinished, &box, nullptr);
}

// Puts `text` in the field of an editable list with no entry chosen, showing its start.
inline void showFieldText(QComboBox& box, const QString& text) {
    box.setCurrentIndex(-1);
    box.setEditText(text);
    if (QLineEdit* field = box.lineEdit()) field->setCursorPosition(0);
}

}  // namespace twincw::ui
