// klangor: the desktop converter. Paths on the command line are its inputs.
#include "binding/encoder_library.hpp"
#include "dialogs.hpp"
#include "driver/aac_encoders.hpp"
#include "intake/copy_data.hpp"
#include "intake_server.hpp"
#include "main_window.hpp"
#include "settings/converter_settings.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The engine is bound before the window exists; a conversion without
    // it says which library is missing.
    klangor::LoadEncoderLibrary();
    klangor::ProbeAacAddOn();

    klangor::app::QtDialogs dialogs;
    klangor::app::TFormMainKlangor window(
        dialogs, {klangor::SettingsFile(), klangor::HistoryFile()}, app.arguments().mid(1));
    // Paths from klangor-send join the list; a second window keeps its own.
    klangor::app::IntakeServer intake([&window](uint64_t identifier, const QString& text) {
        window.WMCopyData(identifier, text);
    });
    intake.Listen(QString::fromStdString(klangor::IntakeSocketPath()));
    window.show();
    const int result = app.exec();
    klangor::FreeEncoderLibrary();
    return result;
}
