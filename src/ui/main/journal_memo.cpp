#include "ui/main/journal_memo.h"

#include <QTextDocument>
#include <QTextCursor>

#include "ui/widget_text.h"

namespace twincw::ui {

JournalMemo::JournalMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Entries arrive while the operator may be editing: an undo must never take one back.
    setUndoRedoEnabled(false);
}

void JournalMemo::putOnTop(std::string_view entry) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(fromCp1251(entry) + QLatin1Char('\n'));
}

std::string JournalMemo::journalText() const {
    // Raw text keeps what the operator typed (no-break spaces included); only the document's
    // own paragraph and line separators become line ends.
    QString text = document()->toRawText();
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return toCp1251(text);
}

void JournalMemo::setJournalText(std::string_view text) {
    QString shown = fromCp1251(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(shown);
}

}  // namespace twincw::ui
