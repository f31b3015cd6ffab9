#include "ui/main/journal_texts.h"

#include <array>
#include <string_view>

namespace twincw::ui {

namespace {

struct Phrase {
    std::string_view english;  // part of the journal's or the system's sentence
    const char16_t* russian;
};

// The journal's own reasons, most telling first.
constexpr std::array kJournalPhrases{
    Phrase{"it is the input itself", u"это сам принимаемый файл, писать в него нельзя"},
    Phrase{"it is a directory", u"это папка"},
    Phrase{"not a regular file", u"это не обычный файл"},
    Phrase{"open in another program", u"он открыт в другой программе (второй писатель потерял бы записи)"},
    Phrase{"keeps changing", u"его всё время меняет другая программа"},
    Phrase{"replaced or removed by another program", u"другая программа заменила или удалила его"},
    Phrase{"no room", u"на диске не хватает места"},
    Phrase{"byte-order mark", u"он начинается с метки порядка байтов, а журнал пишется в кодировке Windows-1251"},
    Phrase{"binary data", u"в нём двоичные данные"},
    Phrase{"CR without LF", u"строки в нём кончаются не парой CR LF"},
    Phrase{"LF only", u"строки в нём кончаются не парой CR LF"},
    Phrase{"none of its lines is a journal entry", u"ни одна его строка не запись журнала"},
    Phrase{"recording", u"это звукозапись"},
    Phrase{"RIFF file", u"это звукозапись"},
    Phrase{"IFF file", u"это звукозапись"},
    Phrase{"Ogg file", u"это звукозапись"},
    Phrase{"MPEG audio", u"это звукозапись"},
    Phrase{"MP4 file", u"это видео- или звукозапись"},
    Phrase{"Matroska", u"это видео- или звукозапись"},
    Phrase{"ZIP archive", u"это архив"},
    Phrase{"a program", u"это программа"},
    Phrase{"PDF document", u"это документ PDF"},
    Phrase{"closed", u"файл журнала уже закрыт"},
};

// The system's error texts (std::generic_category) the journal hands on.
constexpr std::array kSystemPhrases{
    Phrase{"No such file or directory", u"нет такого файла или папки"},
    Phrase{"Permission denied", u"нет прав на доступ к нему"},
    Phrase{"Operation not permitted", u"нет прав на доступ к нему"},
    Phrase{"Read-only file system", u"файловая система только для чтения"},
    Phrase{"No space left on device", u"на диске не хватает места"},
    Phrase{"Disk quota exceeded", u"превышена дисковая квота"},
    Phrase{"Is a directory", u"это папка"},
    Phrase{"Not a directory", u"на его пути не папка"},
    Phrase{"File name too long", u"слишком длинное имя"},
    Phrase{"Too many open files", u"открыто слишком много файлов"},
    Phrase{"Cannot allocate memory", u"не хватает памяти"},
    Phrase{"Input/output error", u"ошибка чтения или записи на диске"},
};

QString fromTable(const std::string& english) {
    for (const Phrase& p : kJournalPhrases)
        if (english.find(p.english) != std::string::npos) return QString::fromUtf16(p.russian);
    for (const Phrase& p : kSystemPhrases)
        if (english.find(p.english) != std::string::npos) return QString::fromUtf16(p.russian);
    return {};
}

QString fileName(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

QString journalReason(const std::string& english) {
    QString reason = fromTable(english);
    if (reason.isEmpty()) {
        if (english.find("cannot read") != std::string::npos)
            reason = QStringLiteral("его не удалось прочитать");
        else if (english.find("cannot") != std::string::npos || english.find("not saved") != std::string::npos)
            reason = QStringLiteral("его не удалось записать");
        else
            reason = QStringLiteral("сбой при работе с файлом");
    }
    // What became of the old content after a save that failed half-way.
    if (english.find("the old content is whole") != std::string::npos)
        reason += QStringLiteral("; прежнее содержимое цело");
    else if (english.find("put back at the next start") != std::string::npos)
        reason += QStringLiteral("; прежнее содержимое сохранено в копии и вернётся при следующем запуске");
    return reason;
}

QString journalRefusedMessage(const std::filesystem::path& file, const std::string& english) {
    return QStringLiteral("Журнал не будет ни прочитан, ни сохранён; файл остаётся как был.\nФайл «%1»: %2.")
        .arg(fileName(file), journalReason(english));
}

QString journalNotReadMessage(const std::filesystem::path& file, const std::string& english) {
    return QStringLiteral("Журнал не прочитан.\nФайл «%1»: %2.").arg(fileName(file), journalReason(english));
}

QString journalNotSavedMessage(const std::filesystem::path& file, const std::string& english) {
    return QStringLiteral("Журнал не сохранён.\nФайл «%1»: %2.").arg(fileName(file), journalReason(english));
}

QString journalPutBackMessage(const std::filesystem::path& file) {
    return QStringLiteral("Прошлое сохранение журнала было прервано; прежнее содержимое файла «%1» восстановлено.")
        .arg(fileName(file));
}

}  // namespace twincw::ui
