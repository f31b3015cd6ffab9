#pragma once
// The journal memo: the journal's text on screen, newest entry on top, editable by the operator.
// What it holds is what Save writes. Its text is Windows-1251 with CR LF line ends outside the
// widget. GUI thread only.
#include <QPlainTextEdit>
#include <string>
#include <string_view>

namespace twincw::ui {

class JournalMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit JournalMemo(QWidget* parent = nullptr);

    // Puts one entry (a line, Windows-1251) and a line end in front of the text, in one edit;
    // the operator's caret and selection move along with the text they are in.
    void putOnTop(std::string_view entry);
    // The whole text, Windows-1251, every line end as CR LF.
    std::string journalText() const;
    // Replaces the whole text (Windows-1251, lines ended by CR LF, CR or LF).
    void setJournalText(std::string_view text);
};

}  // namespace twincw::ui
