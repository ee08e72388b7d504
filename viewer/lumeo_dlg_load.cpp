// The main window's commands that change what is loaded or that leave the window: choosing a card
// through the card manager and loading it, opening one recording, the card's removal, the load
// progress, capturing the picture and starting the update checker.
#include "viewer/lumeo_dlg.h"

#include "viewer/capture_folder.h"
#include "viewer/dlg_progress.h"
#include "viewer/drive_helpers.h"
#include "viewer/file_version.h"
#include "viewer/folder_helpers.h"
#include "viewer/language.h"
#include "viewer/load_rules.h"
#include "viewer/message_box.h"
#include "viewer/playback_engine.h"
#include "viewer/program_folder.h"
#include "viewer/property_tree.h"
#include "viewer/ui_helpers.h"
#include "viewer/update_launcher.h"
#include "viewer/zenvo_player.h"

#include "card_names.h"
#include "colored_list_ctrl.h"
#include "data_ctrl.h"
#include "dlg_disk_mgr.h"
#include "dlg_print.h"
#include "frame_packet.h"
#include "gps_map.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/drive_watch.h"
#include "platform/text/path_qstring.h"
#include "platform/volume/volume.h"
#include "play_list_entry.h"
#include "setting_dialog.h"
#include "skin_button.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

using namespace main_dlg;

// The map's point while nothing plays.
const QStringList kDefaultMapPoint = {QStringLiteral("-34.397"), QStringLiteral("120.844")};

// How often the removal watch reads the drive table.
constexpr std::chrono::milliseconds kRemovalPoll{250};

// The card manager writes the ticked rows into the recording list and the records.
class RecordingListTarget final : public card::PlayListTarget {
public:
    RecordingListTarget(skin::CColoredListCtrl& list, std::vector<card::PlayListEntry>& entries)
        : list_(list), entries_(entries) {}

    void ClearRecordingList() override { list_.DeleteAllItems(); }
    void AppendRecordingRow(const std::array<std::string, 5>& columns) override {
        const int row = list_.InsertItem(list_.GetItemCount(), QString::fromStdString(columns[0]));
        for (int c = 1; c < 5; ++c)
            list_.SetItemText(row, c, QString::fromStdString(columns[static_cast<std::size_t>(c)]));
    }
    std::vector<card::PlayListEntry>& PlayListEntries() override { return entries_; }

private:
    skin::CColoredListCtrl& list_;
    std::vector<card::PlayListEntry>& entries_;
};

std::string row_text(const skin::CColoredListCtrl& list, int row, int column) {
    return list.GetItemText(row, column).toStdString();
}

} // namespace

struct CLumeoDlg::LoadCommands {
    LoadedCardRoot card;
    std::vector<card::PlayListEntry> entries;
    std::unique_ptr<UpdateLauncher> launcher = std::make_unique<ProcessUpdateLauncher>();
    std::function<int(char)> flush = [](char letter) { return plat::dismount_volume(letter); };
    // Watches the drive table; its reports reach the window as queued calls. Last member: it stops
    // first.
    std::unique_ptr<plat::DriveWatch> watch;
};

void CLumeoDlg::LoadCommandsDeleter::operator()(LoadCommands* load) const {
    delete load;
}

void CLumeoDlg::StartLoadCommands() {
    m_load.reset(new LoadCommands);
    // The watch reads its own copy of the table, so that other readers of the process-wide table
    // (the card manager, the update command) never hide a removal from it.
    m_load->watch = std::make_unique<plat::DriveWatch>(
        [] { return plat::drive_table().drives(); },
        [this](std::uint32_t mask) {
            QMetaObject::invokeMethod(
                this, [this, mask] { OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, mask); }, Qt::QueuedConnection);
        },
        kRemovalPoll);
}

const LoadedCardRoot& CLumeoDlg::CardRoot() const {
    return m_load->card;
}

std::vector<card::PlayListEntry>& CLumeoDlg::PlayListEntries() {
    return m_load->entries;
}

void CLumeoDlg::SetUpdateLauncher(std::unique_ptr<UpdateLauncher> launcher) {
    m_load->launcher = std::move(launcher);
}

void CLumeoDlg::SetVolumeFlush(std::function<int(char)> flush) {
    m_load->flush = std::move(flush);
}

// ---- the playback engine as the load commands drive it ----

void CLumeoDlg::ResetPlayback() {
    m_engine->ResetPlayback();
}

void CLumeoDlg::LoadNothing(bool disable_play) {
    m_engine->SetRows({});
    m_list->DeleteAllItems();
    m_engine->SetState(trevik::kStateIdle);
    if (disable_play)
        m_buttons.at(kIdPlay)->setEnabled(false);
    m_engine->SetPlaying(false);
    m_engine->UpdatePlayButtons();
}

void CLumeoDlg::StartPlaybackAtFirstRow() {
    trevik::PlaybackEngine& engine = *m_engine;
    const trevik::DataCtrl& index = *m_data;
    engine.SetTimelineBounds(index.timeline_start, index.timeline_end);
    engine.SetTimelineSecond(index.timeline_start);
    SetGraphCursor(index.timeline_start);
    m_graph->update();
    engine.UpdateCurrentDateTime();
    std::int32_t key = 0;
    if (auto p = trevik::parse_row_date_time(key, row_text(*m_list, 0, 1), row_text(*m_list, 0, 2)))
        engine.SetPosition(*p);
    engine.SetCurrentRow(0);
    engine.SetPlaying(true);
    engine.UpdatePlayButtons();
    engine.SetState(trevik::kStateReopen);
    engine.ResetSpeedAndVolume();
    engine.SetStopped(false);
    engine.SetTransportState();
    m_progress->progress()->hide();
    m_progress->hide();
    const trevik::PlayPosition& p = engine.Position();
    engine.ShowHourAndSelectRow(p.year, p.month, p.day, p.hour, p.minute);
}

// ---- commands ----

void CLumeoDlg::ClearPositionTexts(bool hide_date_time) {
    for (int id : {kIdDateText, kIdTimeText}) {
        m_texts.at(id)->clear();
        m_texts.at(id)->setVisible(!hide_date_time);
    }
}

void CLumeoDlg::ShowDefaultMapPoint() {
    m_map->CallScript(QStringLiteral("setPos"), kDefaultMapPoint);
}

void CLumeoDlg::FinishLoadCommand() {
    for (int id :
         {kIdGxText, kIdGyText, kIdGzText, kIdDateText, kIdTimeText, kIdLatitudeText, kIdLongitudeText})
        m_texts.at(id)->clear();
    m_texts.at(kIdDateText)->show();
    m_texts.at(kIdTimeText)->show();
    update();
    StartOsdSetupTimer();
}

void CLumeoDlg::OnChooseCard() {
    LoadCommands& load = *m_load;
    trevik::PlaybackEngine& engine = *m_engine;
    engine.SetCurrentRow(0);
    RecordingListTarget target(*m_list, load.entries);
    CDlgDiskMgr manager(&target, this);

    std::vector<plat::Drive> found;
    trevik::recording_folder_name = find_recorder_drive(found) == kCardWithRecorderFiles ? L"" : L"blackbox";

    ResetPlayback();
    ClearPositionTexts(true);
    ShowDefaultMapPoint();
    m_map->Refresh();
    m_osdSetupTimer.stop();

    // Only a card chosen here is flushed before the next one; a volume that merely held an opened
    // recording is left alone.
    if (!load.card.empty() && load.card.chosen_card)
        load.flush(load.card.letter);
    load.card = {};

    engine.SetRows({});
    m_list->DeleteAllItems();
    m_graph->update();
    engine.SetStopped(true);
    engine.SetTransportState();
    m_data->Clear();

    if (manager.exec() == QDialog::Accepted) {
        QProgressBar& bar = *m_progress->progress();
        bar.show();
        bar.setRange(0, 100);
        // Over this window rather than the desktop's centre, and on the screen before the load runs.
        m_progress->ShowOver(this, 1);
        pump_messages();

        // The card root: the play list's drive, or the drive the format page formatted.
        QString drive;
        if (manager.SelectedTab() == CDlgDiskMgr::kPlayListTab &&
            manager.SelectedDrive() != language_qtext("IDS_CAPTION_DISK_NONE"))
            drive = manager.SelectedDrive();
        else if (manager.SelectedTab() == CDlgDiskMgr::kFormatTab)
            drive = manager.FormattedDrive();
        if (!drive.isEmpty()) {
            if (auto d = plat::drive_table().find(drive.toStdString()[0]))
                load.card = {d->letter, d->root, true};
        }

        engine.SetState(trevik::kStateScanning);
        std::vector<std::int32_t> rowKeys;
        for (int r = 0; r < m_list->GetItemCount(); ++r) {
            std::int32_t key = -1;
            if (!trevik::parse_row_date_time(key, row_text(*m_list, r, 1), row_text(*m_list, r, 2)))
                key = -1;
            rowKeys.push_back(key);
        }
        engine.SetRows(rowKeys);

        bool loaded = false;
        if (!rowKeys.empty()) {
            m_buttons.at(kIdPlay)->setEnabled(true);
            m_buttons.at(kIdStop)->setEnabled(true);
            std::vector<std::int32_t> keys;
            for (std::int32_t k : rowKeys)
                if (k >= 0)
                    keys.push_back(k);
            keys = load_minute_keys(keys);
            // Without a card root there is nothing to walk.
            if (!load.card.empty()) {
                m_data->LoadCard(
                    load.card.root,
                    [this](std::int32_t total, std::int32_t done) { OnScanProgress(total, done); }, keys);
                loaded = m_data->hour_count() > 0;
            }
        }
        if (loaded) {
            StartPlaybackAtFirstRow();
        } else {
            bar.hide();
            m_progress->hide();
            engine.SetState(trevik::kStateIdle);
            engine.SetPlaying(false);
            engine.UpdatePlayButtons();
        }
    } else {
        LoadNothing(true);
    }
    FinishLoadCommand();
}

void CLumeoDlg::OnOpenRecording() {
    LoadCommands& load = *m_load;
    trevik::PlaybackEngine& engine = *m_engine;
    engine.SetCurrentRow(0);
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("avi file (*.avi)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);

    m_list->DeleteAllItems();
    ResetPlayback();
    ClearPositionTexts(true);
    ShowDefaultMapPoint();
    m_osdSetupTimer.stop();
    load.card = {};
    engine.SetRows({});
    engine.SetStopped(true);
    engine.SetTransportState();
    m_data->Clear();
    m_graph->update();

    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        pump_messages();
        const std::filesystem::path file = plat::path_from_qstring(dialog.selectedFiles().front());
        // A name outside the recorder's rule is refused before any position of it is read.
        const auto row = single_file_row(file.filename().string());
        bool loaded = false;
        if (row) {
            if (m_player)
                m_player->zur_setselectpos(row->select_pos);
            std::vector<plat::Drive> drives;
            list_logical_drives(drives);
            if (auto d = drive_holding(file, drives))
                load.card = {d->letter, d->root, false};
            engine.SetState(trevik::kStateScanning);
            m_list->InsertItem(0, QStringLiteral("1"));
            m_list->SetItemText(0, 1, QString::fromStdString(row->date));
            m_list->SetItemText(0, 2, QString::fromStdString(row->time));
            m_list->SetItemText(0, 3, row->type_key.empty() ? QString() : language_qtext(row->type_key));
            m_list->SetItemText(0, 4, QString::fromStdString(file.filename().string()));
            engine.SetRows({row->minute_key});
            m_buttons.at(kIdPlay)->setEnabled(true);
            m_buttons.at(kIdStop)->setEnabled(true);
            m_data->LoadRecording(
                file, [this](std::int32_t total, std::int32_t done) { OnScanProgress(total, done); });
            loaded = m_data->hour_count() > 0 && m_data->timeline_start != m_data->timeline_end;
        }
        if (loaded) {
            StartPlaybackAtFirstRow();
        } else {
            if (!m_data->last_rejection().empty())
                std::fprintf(stderr, "%s\n", m_data->last_rejection().c_str());
            message_box_localized(language_qtext("IDS_ERROR_NO_DATA"), QMessageBox::Critical, QMessageBox::Ok,
                                  this);
            m_data->Clear();
            m_graph->update();
            LoadNothing(false);
        }
    } else {
        LoadNothing(true);
    }
    FinishLoadCommand();
    m_map->Refresh();
}

void CLumeoDlg::OnDeviceChange(std::uint32_t event, std::uint32_t unit_mask) {
    if (event != DBT_DEVICEREMOVECOMPLETE)
        return;
    LoadCommands& load = *m_load;
    trevik::PlaybackEngine& engine = *m_engine;
    // Another volume going away leaves the card remembered, so that its own removal is still seen.
    if (!load.card.empty() && removal_takes_card(unit_mask, load.card.letter)) {
        update();
        ResetPlayback();
        engine.ResetSpeedAndVolume();
        engine.UpdatePlayButtons();
        m_data->Clear();
        m_graph->update();
        engine.SetRows({});
        m_list->DeleteAllItems();
        m_buttons.at(kIdPlay)->setEnabled(false);
        m_buttons.at(kIdStop)->setEnabled(false);
        for (int id : {kIdGxText, kIdGyText, kIdGzText, kIdDateText, kIdTimeText})
            m_texts.at(id)->clear();
        message_box_localized(language_qtext("IDS_CAPTION_COMBO_DRIVE_SELDRIVEREMOVED"),
                              QMessageBox::Critical, QMessageBox::Ok, this);
        engine.SetStopped(true);
        engine.SetTransportState();
        ShowDefaultMapPoint();
        load.card = {};
    }
    update();
}

void CLumeoDlg::OnScanProgress(std::int32_t total, std::int32_t done) {
    const auto percent = scan_progress_percent(total, done);
    if (!percent)
        return;
    m_progress->Step(*percent);
}

void CLumeoDlg::OnCapture() {
    if (m_engine->RowCount() <= 0)
        return;
    if (CaptureToFolder() != 1) {
        message_box_localized(language_qtext("IDS_CAPTION_CAPTURE_FAIL"), QMessageBox::Warning,
                              QMessageBox::Ok, this);
        return;
    }
    const QString folder =
        plat::path_display(capture_folder_setting(config_file()).value_or(std::filesystem::path()));
    message_box_localized(folder + QStringLiteral("\n\n") + language_qtext("IDS_CAPTION_CAPTURE_SUCCESS"),
                          QMessageBox::Information, QMessageBox::Ok, this);
}

int CLumeoDlg::CaptureToFolder() {
    const std::optional<std::filesystem::path> folder = capture_folder_setting(config_file());
    if (!folder)
        return 0;
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec))
        create_folder_recursive(*folder);
    const trevik::PlayPosition& p = m_engine->Position();
    const std::filesystem::path file =
        *folder / (capture_file_name(p.year, p.month, p.day, p.hour, p.minute, p.second) + ".bmp");
    if (!m_player)
        return 0;
    // The control answers 0 only when it wrote the file. The path crosses as exact UTF-16, so that
    // the control writes to these very bytes whatever the folder's name holds.
    return m_player->zur_capture(plat::path_to_utf16(file), 0, 0) == 0 ? 1 : 0;
}

void CLumeoDlg::OnStartUpdateChecker() {
    // The diagnostics file is read as the command always did; nothing uses its values.
    [[maybe_unused]] const TestPropCheck check = check_test_prop(module_folder());
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    get_file_version(ms, ls);
    std::vector<plat::Drive> found;
    find_recorder_drive(found);
    // Programs are run from where the viewer itself was installed, held since the start, never
    // from the per-user folder that stands in for a program folder the user cannot write.
    const plat::HeldFolder& folder = module_folder();
    std::string why;
    if (!m_load->launcher->Start(folder, TREVIK_UPDATER_NAME, update_checker_arguments(ms, ls, found), &why))
        std::fprintf(stderr, "The update checker %s could not be started: %s\n",
                     (folder.path() / TREVIK_UPDATER_NAME).c_str(), why.c_str());
}

void CLumeoDlg::OnSettings() {
    CSettingDialog dialog(CardRoot().root, this);
    dialog.exec();
}

void CLumeoDlg::OnPrint() {
    if (m_player == nullptr)
        return;
    trevik::CDlgPrint dialog(m_player.get(), this);
    dialog.exec();
}
