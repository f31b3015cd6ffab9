// twincw: receives Morse code on two channels from an audio input, in a window.
//
//   twincw        the window
//   twincw /ih    only a box that tells what the program does
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QMessageBox>
#include <filesystem>

#include "journal/journal_file.h"
#include "ui/main/demo_audio.h"
#include "ui/main/main_window.h"
#include "ui/main/program_entry.h"

int main(int argc, char** argv) {
    // Looked at before Qt takes its own options out of the arguments.
    const bool information = twincw::ui::wantsInformation(argc, argv);
    QApplication app(argc, argv);
    app.setWindowIcon(twincw::ui::programIcon());
    // Every text of the program is Russian; Qt's own buttons (Yes, No, OK) follow where Qt's
    // Russian translation is installed.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    if (information) {
        QMessageBox::information(nullptr, twincw::ui::informationTitle(), twincw::ui::informationText());
        return 0;
    }

    // The journal lives beside the program file.
    const std::filesystem::path directory = twincw::journal::programDirectory().value_or(
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()));
    const std::filesystem::path journalFile = twincw::journal::journalFilePath(directory);

    twincw::ui::DemoAudio audio;
    twincw::ui::MainWindow window(audio, journalFile);
    window.start();
    window.show();
    app.exec();
    return 0;
}
