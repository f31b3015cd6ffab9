#include "ui/main/sound_texts.h"

namespace twincw::ui {

QString soundReason(audio::Error code) {
    using audio::Error;
    switch (code) {
        case Error::None:
            return {};
        case Error::Init:
            return QStringLiteral("звуковая система не запускается");
        case Error::NoDevice:
            return QStringLiteral("его нет или он недоступен");
        case Error::Busy:
            return QStringLiteral("он занят другой программой");
        case Error::Format:
            return QStringLiteral("он не работает с нужной частотой или форматом звука");
        case Error::Start:
            return QStringLiteral("звуковая система не смогла его запустить");
        case Error::BadHandle:
            return QStringLiteral("звуковая система не знает такого потока");
        case Error::NotAvailable:
            return QStringLiteral("звуковая система этого не умеет");
        case Error::Lost:
            return QStringLiteral(
                "звуковая система его остановила: устройство отключено или звуковой сервер "
                "перезапущен");
        case Error::Silent:
            return QStringLiteral("от него перестал приходить звук");
        case Error::Failed:
            return QStringLiteral("приёмник не смог обработать звук");
        case Error::NoServer:
            return QStringLiteral("звуковой сервер не отвечает");
    }
    return QStringLiteral("ошибка звуковой системы %1").arg(static_cast<int>(code));
}

QString inputLostMessage(const QString& input, audio::Error code) {
    return QStringLiteral(
               "Источник сигнала «%1» пропал, приём остановлен: %2.\n"
               "Выберите источник сигнала снова; настройки приёма сохранены.")
        .arg(input, soundReason(code == audio::Error::None ? audio::Error::Lost : code));
}

QString fileEndedMessage(const QString& input) {
    return QStringLiteral("Файл «%1» проигран до конца. Источник сигнала можно выбрать снова.").arg(input);
}

QString inputFailedMessage(const QString& input, audio::Error code) {
    const QString reason = soundReason(code);
    if (reason.isEmpty()) return QStringLiteral("Не удалось открыть источник сигнала «%1».").arg(input);
    return QStringLiteral("Не удалось открыть источник сигнала «%1»: %2.").arg(input, reason);
}

QString sourceProblemMessage(audio::Error code) {
    if (code == audio::Error::NoServer)
        return QStringLiteral("Звуковой сервер не отвечает: его источники не показаны.");
    return QStringLiteral("Один из источников сигнала недоступен: %1.")
        .arg(soundReason(code == audio::Error::None ? audio::Error::NotAvailable : code));
}

QString monitorSilentMessage(audio::Error code) {
    if (code == audio::Error::None || code == audio::Error::NoDevice || code == audio::Error::Init)
        return QStringLiteral("Монитор молчит: звуковой выход не найден.");
    return QStringLiteral("Монитор молчит: звуковой выход недоступен, %1.").arg(soundReason(code));
}

QString outputLostMessage() { return QStringLiteral("Звуковой выход пропал, монитор молчит; приём продолжается."); }

QString libraryMessagesNote(std::uint64_t count) {
    if (count == 0) return {};
    return QStringLiteral("Звуковые библиотеки сообщили о сбоях: %1.").arg(count);
}

}  // namespace twincw::ui
