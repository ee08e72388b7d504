/*
 * Builds each window that the all-windows screenshot tool pictures, over a generated card, and
 * hands it to a visitor together with a view name. prepare must run first: it applies the dialog
 * style, copies the language file beside the executable, writes a card under a temporary root kept
 * in g_root, puts a long driver name into the card's setup file and points drive E of
 * TREVIK_DRIVES at that card. names gives the window names in the order they are visited.
 * each_view builds the named window, settles it and calls visit once per view; some windows give
 * several views. clean_up deletes the temporary root.
 */
#include "tools/screenshots/window_catalogue.h"

#include "card_writer.h"
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "updater/about_dlg.h"
#include "updater/ombrel_dlg.h"
#include "updater/wait_dialog.h"
#include "viewer/card/dlg_calendar.h"
#include "viewer/card/dlg_disk_mgr.h"
#include "viewer/card/dlg_format.h"
#include "viewer/card/dlg_format_option.h"
#include "viewer/card/page_play_list.h"
#include "viewer/dialog_style.h"
#include "viewer/dlg_progress.h"
#include "viewer/model_names.h"
#include "viewer/player_calls.h"
#include "viewer/program_folder.h"
#include "viewer/review/dlg_drive.h"
#include "viewer/review/dlg_print.h"
#include "viewer/setup/page_setup_av.h"
#include "viewer/setup/password.h"
#include "viewer/setup/setting_dialog.h"
#include "viewer/setup/setup_ini.h"
#include "viewer/setup/setup_prop_sheet.h"
#include "viewer/skin/white_tab_ctrl.h"
#include "viewer/store/drive_records.h"
#include "viewer/ui_helpers.h"

#include "card_format.h"
#include "colored_list_ctrl.h"

#include <QApplication>
#include <QProgressBar>
#include <QTreeWidgetItem>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace window_catalogue {
namespace {

// Empty until prepare sets it. clean_up relies on that, so it never removes a path that was not
// made here.
fs::path g_root;

fs::path card_root() {
    return g_root / "card";
}

// A formatter that never touches a volume: the windows are only looked at.
class NoFormatter final : public card::VolumeFormatter {
public:
    // Reports the error text and does nothing else.
    card::FormatResult Format(const card::FormatRequest&, const std::function<void(int)>&) override {
        card::FormatResult result;
        result.format_error = "not formatting";
        return result;
    }
    // Returns false and fills the error only when a pointer is given.
    bool SetLabel(const card::FormatRequest&, std::string* error) override {
        if (error)
            *error = "not formatting";
        return false;
    }
};

// Shows the window and runs five rounds of pending events without sleeping, unlike the timed
// settle of the shot tools.
void settle(QWidget& window) {
    window.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// A day of the driving record with one trip each hour from 09:00 to 23:00 in the south-west, so
// the position texts carry three-digit degrees and their hemisphere letters.
std::unique_ptr<trevik::DriveDayRecord> drive_day(int day) {
    // The loop below visits slots 3240, 3243, … 8628, which is 1797 samples. first_second becomes
    // 32400 (09:00) and last_second becomes 86280. Both coordinates fall as the slot rises, from
    // about -34.19/-151.53 to about -34.73/-152.07.
    auto record = std::make_unique<trevik::DriveDayRecord>();
    record->year = 14;
    record->month = 11; // December
    record->day = static_cast<std::uint8_t>(day);
    int first = -1, last = 0;
    for (int slot = 3240; slot < 8630; slot += 3) {
        const auto i = static_cast<std::size_t>(slot);
        record->points[i] = std::make_unique<trevik::DriveSlotSample>(
            trevik::DriveSlotSample{-33.8688 - slot * 0.0001, -151.2093 - slot * 0.0001, 118.0});
        // Only the first sample is a break; every later one is moving.
        record->states[i] = slot == 3240 ? trevik::drive_point_break : trevik::drive_point_moving;
        if (first < 0)
            first = slot;
        last = slot;
    }
    record->first_second = first * 10;
    record->last_second = last * 10;
    record->distance = 1234.56;
    record->maximum_speed = 188.0;
    return record;
}

void card_manager(const std::function<void(QWidget&, const QString&)>& visit) {
    CDlgDiskMgr dlg(nullptr);
    settle(dlg);
    // One view name for each of the three tab indices the loop walks.
    const char* tabs[] = {"card_manager_play_list", "card_manager_format", "card_manager_check"};
    for (int tab = 0; tab < 3; ++tab) {
        dlg.TabStrip()->setCurrentIndex(tab);
        // Sets the strip's index and also calls the dialog's own tab handler, so both agree before
        // the picture is taken.
        dlg.OnTabSelChange(tab);
        settle(dlg);
        visit(dlg, QString::fromLatin1(tabs[tab]));
    }
}

void calendar(const std::function<void(QWidget&, const QString&)>& visit) {
    {
        DlgCalendar dlg;
        dlg.date_text = QStringLiteral("2014-12-31");
        dlg.SetUpLayout();
        settle(dlg);
        visit(dlg, QStringLiteral("calendar"));
    }
    DlgCalendar dlg;
    dlg.mode = DlgCalendar::kListMode;
    // Four list entries on the same date, two of them two minutes apart.
    for (const char* t :
         {"2014-12-31 09:05:00", "2014-12-31 14:10:00", "2014-12-31 14:12:00", "2014-12-31 23:40:00"}) {
        card::PlayListFile f;
        f.date_time_text = t;
        f.type_text = "Parking motion";
        dlg.records.push_back(f);
    }
    dlg.SetUpLayout();
    settle(dlg);
    visit(dlg, QStringLiteral("calendar_list"));
}

void settings(const std::function<void(QWidget&, const QString&)>& visit) {
    CSettingDialog dlg(card_root());
    settle(dlg);
    const char* tabs[] = {"settings_user", "settings_recorder", "settings_time", "settings_about"};
    // Bounded by the four names in tabs as well as by the sheet's page count, so the array is
    // never read past its end.
    for (int tab = 0; tab < dlg.Sheet()->PageCount() && tab < 4; ++tab) {
        dlg.Sheet()->SetActivePage(tab);
        settle(dlg);
        visit(dlg, QString::fromLatin1(tabs[tab]));
    }
    // The two-channel recorders' page, shown in the same sheet place.
    CPageSetupAV av(card_root());
    // The page is created before it is settled and pictured.
    av.EnsureCreated();
    settle(av);
    visit(av, QStringLiteral("settings_two_channel"));
}

} // namespace

bool prepare() {
    use_dialog_style();
    const fs::path source = fs::path(TREVIK_CATALOGUE_SOURCE_DIR) / "viewer/res" / kLanguageFileName;
    auto bytes = plat::read_whole_file(source);
    // A missing source file and a failed write both stop here, before any card is made.
    if (!bytes || !plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *bytes)) {
        std::fprintf(stderr, "cannot write the language file beside the program\n");
        return false;
    }
    // The process id keeps concurrent runs apart. remove_all clears whatever an earlier run with
    // the same id left behind.
    g_root = fs::temp_directory_path() / ("trevik_windows_" + std::to_string(::getpid()));
    fs::remove_all(g_root);
    // Recordings of every type on two days, more than a thousand, so every type text, date and
    // four-digit row number shows.
    cardgen::CardSpec plan;
    // Hours 6..22 give 17 hours on one day, plus one hour on another. With 60 minutes each, that
    // makes 18 × 60 = 1080 recordings.
    for (int hour = 6; hour < 23; ++hour)
        plan.hours.push_back(cardgen::CardTime{2014, 3, 15, hour, 0, 0});
    plan.hours.push_back(cardgen::CardTime{2014, 12, 31, 23, 0, 0});
    plan.minutes.clear();
    for (int minute = 0; minute < 60; ++minute)
        plan.minutes.push_back(minute);
    // One channel of one second at 176×144 per recording.
    plan.channels = 1;
    plan.seconds = 1;
    plan.width = 176;
    plan.height = 144;
    // Six event types, each paired with a number in the 0..59 minute range.
    plan.types = {{0, cardgen::EventType::DrivingNormal},  {7, cardgen::EventType::ParkingShock},
                  {15, cardgen::EventType::DrivingShock},  {30, cardgen::EventType::ParkingNormal},
                  {45, cardgen::EventType::DrivingMotion}, {59, cardgen::EventType::ParkingMotion}};
    try {
        // write_card reports failure by throwing; the catch turns that into a false return.
        cardgen::write_card(card_root(), plan);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot write the card: %s\n", e.what());
        return false;
    }
    // The setup folder must exist before the profile strings are written into its ini.
    setup::ensure_setup_folder(card_root());
    // A driver's name longer than its box in the driving record.
    plat::write_private_profile_string(setup::setup_ini_path(card_root()), "DRIVER", "NAME",
                                       "Alexandra Konstantinopoulou-Whitfield");
    // A number holding a non-Latin syllable, so that script is drawn too.
    plat::write_private_profile_string(setup::setup_ini_path(card_root()), "DRIVER", "NUMBER", "12가 3456");
    ::setenv("TREVIK_DRIVES", ("E=" + card_root().string() + ",FAT32,removable").c_str(), 1);
    return true;
}

void clean_up() {
    if (!g_root.empty())
        fs::remove_all(g_root);
}

// The order here is the order all_windows_shot visits. Each string must match a branch in
// each_view.
std::vector<std::string> names() {
    return {"card_manager",   "calendar",      "format_options", "settings",    "password", "print",
            "driving_record", "update_window", "update_about",   "wait_dialog", "loading"};
}

// A name with no branch gives no views. Each window lives only during its visit, so the callback
// must finish with it before returning.
void each_view(const std::string& name, const std::function<void(QWidget&, const QString&)>& visit) {
    const QString view = QString::fromStdString(name);
    if (name == "card_manager") {
        card_manager(visit);
    } else if (name == "calendar") {
        calendar(visit);
    } else if (name == "format_options") {
        CDlgFormatOption dlg(QStringLiteral("E:"), nullptr, std::make_shared<NoFormatter>());
        settle(dlg);
        visit(dlg, view);
    } else if (name == "settings") {
        settings(visit);
    } else if (name == "password") {
        // The password file lies under g_root, outside the card.
        CPassword dlg(setup::PasswordFile(g_root / "password.ini"));
        settle(dlg);
        visit(dlg, view);
    } else if (name == "print") {
        trevik::PlayerCalls player;
        trevik::CDlgPrint dlg(&player, nullptr);
        settle(dlg);
        visit(dlg, view);
    } else if (name == "driving_record") {
        // Declared before dlg, so the records outlive the dialog that is given a pointer to them.
        std::vector<std::unique_ptr<trevik::DriveDayRecord>> days;
        days.push_back(drive_day(30));
        days.push_back(drive_day(31));
        trevik::CDlgDrive dlg;
        dlg.SetMapFactory({});
        dlg.SetCardRoot(card_root());
        dlg.SetDayRecords(static_cast<int>(days.size()), &days);
        dlg.OnInitDialog();
        // Row 1 is the second record, day 31.
        dlg.DayList()->topLevelItem(1)->setSelected(true);
        dlg.OnDayDoubleClicked();
        // A few replay steps fill the date, time and position texts.
        for (int step = 0; step < 40; ++step)
            dlg.OnReplayTimer();
        settle(dlg);
        visit(dlg, view);
    } else if (name == "update_window") {
        UpdateSettings s = UpdateSettings::from_build();
        s.download_folder = g_root / "download";
        const fs::path root = card_root();
        // Captures root by value, so the lambda keeps its own copy of the card path.
        s.card_root = [root](char letter) -> std::optional<fs::path> {
            if (letter == 'E')
                return root;
            return std::nullopt;
        };
        {
            COmbrelDlg dlg(s, parse_ombrel_command_line("v=1000\ndr=E\n"));
            settle(dlg);
            visit(dlg, view);
        }
        COmbrelDlg dlg(s, parse_ombrel_command_line("v=1000\n"));
        settle(dlg);
        visit(dlg, QStringLiteral("update_window_no_card"));
    } else if (name == "update_about") {
        CAboutDlg dlg;
        settle(dlg);
        visit(dlg, view);
    } else if (name == "wait_dialog") {
        CWaitDialog dlg;
        // Reads the text from the language file that prepare placed beside the executable.
        dlg.SetText(language_qtext("IDS_CAPTION_UPDATE_DOWNLOADING"));
        dlg.SetPercent(50);
        settle(dlg);
        visit(dlg, view);
    } else if (name == "loading") {
        DlgProgress dlg;
        dlg.progress()->setValue(50);
        settle(dlg);
        visit(dlg, view);
    }
}

} // namespace window_catalogue
