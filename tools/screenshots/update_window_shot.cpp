// Pictures of the update checker's windows for review: the update window with a card and without
// one, and the wait dialog during a download.
#include "tool_usage.h"
#include "updater/ombrel_dlg.h"
#include "updater/wait_dialog.h"
#include "viewer/dialog_style.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <fstream>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "Usage: trevik_update_window_shot [OUTPUT_FOLDER]\n"
    "Writes pictures of the update checker's windows into OUTPUT_FOLDER (default: screenshots):\n"
    "the update window with a card and without one, and the wait dialog during a download. The\n"
    "language file must lie beside the tool, as the viewer leaves it beside the update checker;\n"
    "tools/screenshots/update_window.sh sees to that.\n"
    "  -h, --help  this text\n";

} // namespace

int main(int argc, char* argv[]) {
    const tool_cli::ToolUsage usage("trevik_update_window_shot", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 0, 1))
        return *stop;
    if (const auto stop = usage.check_output_folder(argc, argv, 1))
        return *stop;
    // The platform is left to the caller's environment; no offscreen default is set here.
    QApplication app(argc, argv);
    // The look the update checker itself runs with (group titles in their frame lines).
    use_dialog_style();
    QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    // The result is unchecked. An unwritable folder shows up only as failed saves and exit code 1.
    QDir().mkpath(out);
    // Deleted when main returns, after every dialog has been destroyed.
    QTemporaryDir card;
    QDir(card.path()).mkpath("setup");
    // Gives the card a setup/setup.ini with a [SYSTEM] VERSION entry.
    std::ofstream((card.path() + "/setup/setup.ini").toStdString()) << "[SYSTEM]\nVERSION = 1020304\n";

    UpdateSettings settings = UpdateSettings::from_build();
    settings.download_folder = (card.path() + "/download").toStdString();
    // Only letter E resolves to the temporary card; every other letter has none.
    settings.card_root = [&](char letter) -> std::optional<std::filesystem::path> {
        if (letter == 'E')
            return card.path().toStdString();
        return std::nullopt;
    };
    bool ok = true;
    // Shows the widget, handles pending events once and grabs it. The path is printed even when
    // saving fails, while ok records the failure.
    auto save = [&](QWidget& w, const QString& name) {
        w.show();
        QApplication::processEvents();
        ok = w.grab().save(out + "/" + name) && ok;
        std::cout << (out + "/" + name).toStdString() << "\n";
    };
    {
        // The command line names E and F, but card_root answers only for E. Each dialog is
        // destroyed at its closing brace, before the next is built.
        COmbrelDlg dlg(settings, parse_ombrel_command_line("v=1000\ndr=EF\n"));
        save(dlg, "update_window.png");
    }
    {
        // An empty command line gives the window without a card.
        COmbrelDlg dlg(settings, parse_ombrel_command_line(""));
        save(dlg, "update_window_no_card.png");
    }
    {
        CWaitDialog wait;
        wait.SetText(QString::fromStdString("Downloading"));
        wait.SetPercent(40);
        save(wait, "update_wait.png");
    }
    return ok ? 0 : 1;
}
