// Pictures of the driving-record dialog replaying a day of a card: the card is chosen through the
// card manager with every recording ticked, then the main window's driving-record command opens
// the dialog, which replays the first day at "X 4" with the time labels on. The screen is taken
// with ImageMagick's `import` while the replay runs (the maps are web pages, drawn by the browser),
// and the dialog's own picture beside it.
#include "card_shot_support.h"
#include "map_shot_support.h"
#include "tool_usage.h"
#include "viewer/main_dlg_layout.h"

#include "bit_slider.h"
#include "colored_list_ctrl.h"
#include "viewer/review/dlg_drive.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "Usage: trevik_drive_record_shot NIVORA_SO OUTPUT_FOLDER\n"
    "Opens the driving record over the card of drive E (TREVIK_DRIVES), replays its first day at\n"
    "\"X 4\" and writes the screen (ImageMagick's import) and the dialog's picture into\n"
    "OUTPUT_FOLDER, then prints the dialog's figures. NIVORA_SO is the player control to register\n"
    "(build/bin/nivora.so). Needs an X display; tools/screenshots/drive_record.sh runs it under Xvfb.\n"
    "Writes no picture and ends with 1, the reason on stderr, when a map page could not be shown\n"
    "(no Leaflet; the error stream says why).\n"
    "  -h, --help  this text\n";

void print_figures(trevik::CDlgDrive& drive) {
    using trevik::CDlgDrive;
    const std::pair<const char*, int> figures[] = {
        {"distance km", CDlgDrive::IDC_DISTANCE},     {"driving time", CDlgDrive::IDC_MOVING},
        {"stop time", CDlgDrive::IDC_STOPPED},        {"average km/h", CDlgDrive::IDC_AVERAGE},
        {"highest km/h", CDlgDrive::IDC_MAXIMUM},     {"replay date", CDlgDrive::IDC_PLAY_DATE},
        {"replay time", CDlgDrive::IDC_PLAY_TIME},    {"latitude", CDlgDrive::IDC_PLAY_LATITUDE},
        {"longitude", CDlgDrive::IDC_PLAY_LONGITUDE},
    };
    for (const auto& [name, id] : figures) {
        std::printf("%s: %s\n", name, qPrintable(drive.Text(id)->text()));
    }
    std::printf("day row: %s | %s | %s\n", qPrintable(drive.DayList()->GetItemText(0, 0)),
                qPrintable(drive.DayList()->GetItemText(0, 1)),
                qPrintable(drive.DayList()->GetItemText(0, 2)));
}

} // namespace

int main(int argc, char* argv[]) {
    const tool_cli::ToolUsage usage("trevik_drive_record_shot", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 2, 2))
        return *stop;
    if (const auto stop = usage.check_output_folder(argc, argv, 2))
        return *stop;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QDir folder;
    if (auto code = shots::prepare(argv, folder))
        return *code;

    CLumeoDlg dlg;
    shots::load_card(dlg);
    // The main window stands behind the dialog on the screen's picture.
    if (!shots::main_map_shown("trevik_drive_record_shot", *dlg.Map()))
        return 1;

    bool ok = false;
    QTimer drive_timer;
    drive_timer.setInterval(50);
    QObject::connect(&drive_timer, &QTimer::timeout, [&] {
        auto* drive = dynamic_cast<trevik::CDlgDrive*>(QApplication::activeModalWidget());
        if (drive == nullptr || drive->DayList()->GetItemCount() == 0) {
            return;
        }
        drive_timer.stop();
        shots::settle(3000); // the pages load
        // Both pages show Leaflet, or no picture is taken.
        const std::pair<const char*, GPSMap*> maps[] = {{"route", drive->RouteMap()},
                                                        {"address", drive->AddressMap()}};
        for (const auto& [name, map] : maps) {
            const std::optional<QString> fault =
                map ? shots::map_not_shown(*map) : std::optional<QString>(QStringLiteral("no map"));
            if (fault) {
                std::fprintf(stderr, "trevik_drive_record_shot: the %s map could not be shown (%s)\n", name,
                             qPrintable(*fault));
                drive->reject();
                return;
            }
            std::printf("map shown: %s\n", name);
        }
        drive->DayList()->topLevelItem(0)->setSelected(true);
        drive->OnDayDoubleClicked();
        drive->SpeedBox()->setCurrentIndex(3); // "X 4"
        drive->OnTimeLabels();
        drive->OnPlay();
        shots::settle(2600); // about ten replay steps
        const QString screen = folder.filePath(QStringLiteral("drive_record_replay_screen.png"));
        ok = QProcess::execute(QStringLiteral("import"),
                               {QStringLiteral("-window"), QStringLiteral("root"), screen}) == 0;
        std::printf("%s\n", qPrintable(screen));
        ok = shots::save(*drive, folder, "drive_record_replay.png") && ok;
        print_figures(*drive);
        drive->accept();
    });
    drive_timer.start();
    dlg.OnCommand(main_dlg::kIdDrivingRecord);
    return ok ? 0 : 1;
}
