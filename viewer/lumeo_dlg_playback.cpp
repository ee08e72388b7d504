// The main window's side of playback: the engine's view of the window, the transport commands,
// the sliders, the list double click, the two timers and the order of tearing down.
#include "viewer/lumeo_dlg.h"

#include "viewer/lumeo_playback_view.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/playback_engine.h"
#include "viewer/review/dlg_graph.h"
#include "viewer/ui_helpers.h"
#include "viewer/zenvo_player.h"

#include "bit_slider.h"
#include "colored_list_ctrl.h"
#include "data_ctrl.h"
#include "frame_packet.h"
#include "gps_map.h"
#include "skin_button.h"
#include "skin_messages.h"

#include <QLabel>
#include <QTreeWidgetItem>

using namespace main_dlg;

// Any full-screen mode other than kNormal counts as full screen for the engine.
bool LumeoPlaybackView::IsFullScreen() const {
    return m_dlg.m_fullScreen != CLumeoDlg::kNormal;
}

bool LumeoPlaybackView::IsMapShown() const {
    return m_dlg.m_mapShown;
}

// Graph mode 0 is the G-value view; any other mode is reported as not showing G values.
bool LumeoPlaybackView::GraphShowsGValues() const {
    return m_dlg.m_graphMode == 0;
}

int LumeoPlaybackView::VolumeSliderPos() const {
    return m_dlg.m_volumeSlider->GetPos();
}

// An id for which Button finds no button is ignored.
void LumeoPlaybackView::EnableButton(int id, bool enable) {
    if (skin::CxSkinButton* b = m_dlg.Button(id))
        b->setEnabled(enable);
}

// With pause true the play button gets the pause picture and tool tip, so a click then reads as
// pause; with no play button nothing changes.
void LumeoPlaybackView::ShowPlayButton(bool pause) {
    skin::CxSkinButton* b = m_dlg.Button(kIdPlay);
    if (b == nullptr)
        return;
    const Skin& s = pause ? kPauseSkin : kPlaySkin;
    b->SetSkin(s.normal, s.pressed, s.over, s.checked);
    b->SetToolTipText(language_qtext(pause ? "IDS_CAPTION_TOOLTIP_PAUSE" : "IDS_CAPTION_TOOLTIP_PLAY"));
}

void LumeoPlaybackView::SetStepToolTips(std::string_view back_key, std::string_view forward_key) {
    if (skin::CxSkinButton* b = m_dlg.Button(kIdStepBack))
        b->SetToolTipText(language_qtext(back_key));
    if (skin::CxSkinButton* b = m_dlg.Button(kIdStepForward))
        b->SetToolTipText(language_qtext(forward_key));
}

void LumeoPlaybackView::SetSpeedSliderPos(int position) {
    m_dlg.m_speedSlider->SetPos(position);
}

void LumeoPlaybackView::SetGTexts(const std::string& x, const std::string& y, const std::string& z) {
    SetText(kIdGxText, x);
    SetText(kIdGyText, y);
    SetText(kIdGzText, z);
}

void LumeoPlaybackView::SetPositionTexts(const std::string& latitude, const std::string& longitude) {
    SetText(kIdLatitudeText, latitude);
    SetText(kIdLongitudeText, longitude);
}

// Latitude and longitude go to the map page's setPos script function as two unconverted strings.
void LumeoPlaybackView::SetMapPosition(const std::string& latitude, const std::string& longitude) {
    m_dlg.m_map->CallScript(QStringLiteral("setPos"),
                            {QString::fromStdString(latitude), QString::fromStdString(longitude)});
}

// The time text is emptied first, so between the next two calls the new date never stands beside
// the old time.
void LumeoPlaybackView::SetDateTimeTexts(const std::string& date, const std::string& time) {
    SetText(kIdTimeText, {});
    SetText(kIdDateText, date);
    SetText(kIdTimeText, time);
}

// Clears the selection, then selects each listed row that exists and skips the rest. The last
// existing row becomes current without changing the selection (NoUpdate), is scrolled into view
// and focuses the list. With no existing row the list is just left cleared.
void LumeoPlaybackView::SelectListRows(const std::vector<int>& rows) {
    skin::CColoredListCtrl& list = *m_dlg.m_list;
    list.clearSelection();
    QTreeWidgetItem* last = nullptr;
    for (int row : rows) {
        if (QTreeWidgetItem* item = list.topLevelItem(row)) {
            item->setSelected(true);
            last = item;
        }
    }
    if (last != nullptr) {
        list.selectionModel()->setCurrentIndex(list.indexFromItem(last), QItemSelectionModel::NoUpdate);
        list.scrollToItem(last);
        list.setFocus();
    }
}

void LumeoPlaybackView::RepaintList() {
    m_dlg.m_list->viewport()->update();
}

void LumeoPlaybackView::SetGraphCursor(int timeline_second) {
    m_dlg.SetGraphCursor(timeline_second);
}

void LumeoPlaybackView::RepaintGraph() {
    if (m_dlg.m_graph->isVisible())
        m_dlg.m_graph->update();
}

// Ids missing from m_texts are ignored.
void LumeoPlaybackView::SetText(int id, const std::string& text) {
    auto it = m_dlg.m_texts.find(id);
    if (it != m_dlg.m_texts.end())
        it->second->setText(QString::fromStdString(text));
}

// The frame source, clock and view are made before the engine, which is built from references to
// them and to the player, so they must outlive it.
void CLumeoDlg::InitPlayback() {
    m_frameSource = std::make_unique<trevik::StoreFrameSource>(*m_data, *m_packet);
    m_clock = std::make_unique<trevik::SteadyPlaybackClock>();
    m_playbackView = std::make_unique<LumeoPlaybackView>(*this);
    m_engine =
        std::make_unique<trevik::PlaybackEngine>(*m_frameSource, m_player.get(), *m_playbackView, *m_clock);

    connect(m_speedSlider.get(), &skin::CBitSlider::hscroll, this,
            [this](int code, int position) { OnSliderScroll(kIdSpeedSlider, code, position); });
    connect(m_volumeSlider.get(), &skin::CBitSlider::hscroll, this,
            [this](int code, int position) { OnSliderScroll(kIdVolumeSlider, code, position); });
    // indexOfTopLevelItem gives -1 for an item that is not top-level, and that item is ignored.
    // Columns 1 and 2 are the date and time columns of kListColumns.
    connect(m_list.get(), &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        const int row = m_list->indexOfTopLevelItem(item);
        if (row < 0)
            return;
        m_engine->OnListDoubleClick(row, m_list->GetItemText(row, 1).toStdString(),
                                    m_list->GetItemText(row, 2).toStdString());
    });

    // Dragging the graph holds the playback and moves its position.
    m_graph->SetHost(m_engine.get());

    // A precise 1 ms timer, so RunPlaybackStep is called about as often as the event loop allows.
    m_playbackTimer.setTimerType(Qt::PreciseTimer);
    m_playbackTimer.setInterval(1);
    connect(&m_playbackTimer, &QTimer::timeout, this, [this] { m_engine->RunPlaybackStep(); });
    m_playbackTimer.start();
    // The OSD timer is only set up here; StartOsdSetupTimer starts it, and m_osdSetupPending lets
    // its first qualifying tick do the set-up once.
    m_osdSetupTimer.setInterval(100);
    connect(&m_osdSetupTimer, &QTimer::timeout, this, [this] { OnOsdSetupTimer(); });
    m_osdSetupPending = true;
    // Audio is read by the pump; whether it is heard is the volume rule's.
    m_data->audio_flag = 1;
}

// Timers stop first so no step or set-up tick runs during tear-down. The engine is stopped before
// the channel files are closed and the data cleared. It drops its player pointer before the player
// is destroyed, and then the engine itself goes.
void CLumeoDlg::DestroyPlayback() {
    m_playbackTimer.stop();
    m_osdSetupTimer.stop();
    if (m_engine) {
        m_engine->SetState(trevik::kStateStopped);
        m_engine->SetStopped(true);
    }
    if (m_data && m_packet)
        m_data->CloseChannelFiles(*m_packet);
    if (m_data)
        m_data->Clear();
    // The control's window goes before the control object and before the rest of the window.
    if (m_engine)
        m_engine->SetPlayer(nullptr);
    m_player.reset();
    m_engine.reset();
}

void CLumeoDlg::UpdateSplitMode() {
    if (m_engine)
        m_engine->UpdateSplitMode();
}

void CLumeoDlg::StartOsdSetupTimer() {
    m_osdSetupTimer.start(100);
}

// The second is stored even when there is no graph.
void CLumeoDlg::SetGraphCursor(int second) {
    m_graphCursor = second;
    if (m_graph == nullptr)
        return;
    // The graph keeps the engine's timeline range beside its cursor.
    if (m_engine)
        m_graph->SetTimelineRange(m_engine->FirstTimelineSecond(), m_engine->LastTimelineSecond());
    m_graph->SetCurrentSecond(second);
}

void CLumeoDlg::OnOsdSetupTimer() {
    // Not in full screen: the set-up waits for the first tick after it ends.
    if (m_fullScreen != kNormal || !m_osdSetupPending)
        return;
    // The flag is cleared before the set-up so later ticks return at once; the timer is not
    // stopped here and keeps ticking.
    m_osdSetupPending = false;
    if (m_player)
        trevik::set_up_player_after_load(*m_player);
    ShowMapPage();
}

// Only the end of a drag (TB_ENDTRACK) reaches the engine; every other scroll code is ignored.
void CLumeoDlg::OnSliderScroll(int id, int code, int position) {
    if (code != skin::TB_ENDTRACK)
        return;
    (void)position;
    // The slider's position when the scroll ended.
    if (id == kIdSpeedSlider)
        m_engine->OnSpeedSliderReleased(m_speedSlider->GetPos());
    else if (id == kIdVolumeSlider)
        m_engine->OnVolumeSliderReleased(m_volumeSlider->GetPos());
}

// Ids other than the seven transport buttons are ignored.
void CLumeoDlg::OnPlaybackCommand(int id) {
    switch (id) {
    case kIdPlay:
        m_engine->OnPlayPause();
        break;
    case kIdStop:
        m_engine->OnStop();
        break;
    case kIdStepBack:
        m_engine->OnStepBack();
        break;
    case kIdStepForward:
        m_engine->OnStepForward();
        break;
    case kIdPrevMinute:
        m_engine->OnPreviousMinute();
        break;
    case kIdNextMinute:
        m_engine->OnNextMinute();
        break;
    case kIdMute:
        m_engine->OnMute();
        break;
    default:
        break;
    }
}
