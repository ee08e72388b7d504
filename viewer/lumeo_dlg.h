#pragma once
// CLumeoDlg: the viewer's main window. A frameless 1050 x 730 dialog painted from its background
// picture, holding the player, the recording list, the graph, the web map, the position and time
// texts and the skinned transport bar; it can fill the monitor (full screen, optionally with a 4:3
// video box).

#include "viewer/main_dlg_layout.h"
#include "viewer/review/dlg_graph.h"

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class DlgProgress;
class GPSMap;
class QLabel;
class UpdateLauncher;
struct LoadedCardRoot;
namespace card {
struct PlayListEntry;
}
namespace skin {
class CBitSlider;
class CColoredListCtrl;
class CxSkinButton;
} // namespace skin
namespace trevik {
class DataCtrl;
struct FramePacket;
class PlaybackEngine;
class SteadyPlaybackClock;
class StoreFrameSource;
class ZenvoPlayer;
} // namespace trevik
class LumeoPlaybackView;

class CLumeoDlg : public QDialog {
public:
    static constexpr int kTemplateId = 102;
    static constexpr int kWidth = main_dlg::kDialogWidth;
    static constexpr int kHeight = main_dlg::kDialogHeight;

    // Full-screen modes; both full-screen values behave alike.
    static constexpr int kNormal = 0;
    static constexpr int kFullScreen = 1;
    static constexpr int kFullScreenOther = 2;

    explicit CLumeoDlg(QWidget* parent = nullptr);
    ~CLumeoDlg() override;

    // The child window of a template control id (the player at 1000), or null for one this
    // window does not build.
    QWidget* GetDlgItem(int id) const;
    skin::CxSkinButton* Button(int id) const;

    void SetFullScreen(int mode);
    int FullScreenMode() const { return m_fullScreen; }
    bool FourThree() const { return m_fourThree; }
    bool MapShown() const { return m_mapShown; }

    // The graph's mode (0 G values, 1 speed) and visible span in seconds, as the graph will read
    // them.
    int GraphMode() const { return m_graphMode; }
    int GraphSpan() const { return m_graphSpan; }
    void SetGraphSpan(int seconds) { m_graphSpan = seconds; }

    // Commands of the window's buttons, by control id.
    void OnCommand(int id);

    // Playback: the recording index, the frame packet the store fills, the engine that the
    // one-millisecond timer steps, and the player control.
    trevik::DataCtrl& Index() const { return *m_data; }
    trevik::FramePacket& Packet() const { return *m_packet; }
    trevik::PlaybackEngine& Engine() const { return *m_engine; }
    trevik::ZenvoPlayer* Player() const { return m_player.get(); }
    // Before the control handles a double click on the video.
    void UpdateSplitMode();
    // Starts (or restarts) the 100-ms timer whose first tick outside full screen makes the
    // once-only on-screen-text set-up; a card load or a file open calls it.
    void StartOsdSetupTimer();
    bool OsdSetupPending() const { return m_osdSetupPending; }
    // The graph's cursor (a timeline second), as the playback last set it.
    void SetGraphCursor(int second);

    DlgProgress* Progress() const { return m_progress.get(); }
    GPSMap* Map() const { return m_map.get(); }
    QWidget* Graph() const;
    CDlgGraph* GraphDialog() const { return m_graph.get(); }
    skin::CColoredListCtrl* List() const { return m_list.get(); }

    // Loading, card removal, capture and tool commands (lumeo_dlg_load.cpp).
    void OnChooseCard();
    void OnOpenRecording();
    // The device-change message: the removal watch reports DBT_DEVICEREMOVECOMPLETE with the unit
    // mask of the drive letters gone (bit 0 = A).
    void OnDeviceChange(std::uint32_t event, std::uint32_t unit_mask);
    // WM_CARD_SCAN_PROGRESS: total hour folders, hour folders done.
    void OnScanProgress(std::int32_t total, std::int32_t done);
    void OnCapture();
    // 1 when the control wrote the capture file, else 0.
    int CaptureToFolder();
    void OnStartUpdateChecker();
    void OnSettings();
    void OnPrint();
    void OnDrivingRecord();
    // The loaded card, empty when nothing is loaded.
    const LoadedCardRoot& CardRoot() const;
    std::vector<card::PlayListEntry>& PlayListEntries();
    // Replaces the launcher of the update checker (tests).
    void SetUpdateLauncher(std::unique_ptr<UpdateLauncher> launcher);
    // Replaces the flush of a card's volume before the next card is loaded (tests).
    void SetVolumeFlush(std::function<int(char)> flush);
    // Whether the 100-ms set-up timer runs.
    bool OsdSetupTimerActive() const { return m_osdSetupTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void OnInitDialog();
    // Creates the player over the template's player rectangle. The player-control wrapper takes
    // this place; until then a plain black window stands there.
    void CreatePlayer(const QRect& rect);
    void Layout();
    skin::CxSkinButton* AddButton(const main_dlg::ButtonLayout& layout);
    skin::CBitSlider* AddSlider(const main_dlg::SliderLayout& layout);
    void ArrangeFullScreen();
    void ArrangeNormal();
    void PlacePlayerFullScreen();
    void OnMapToggle();
    void OnGraphMode();
    // Sets the graph's span to the stored one and repaints it when it is interactive.
    void ApplyGraphSpan();
    void OnFourThree();
    // Loads the map page the program carries: beside the program, or from memory where it could not
    // be written there.
    void ShowMapPage();
    // Playback wiring (lumeo_dlg_playback.cpp).
    void InitPlayback();
    void DestroyPlayback();
    void OnPlaybackCommand(int id);
    void OnOsdSetupTimer();
    void OnSliderScroll(int id, int code, int position);

    friend class LumeoPlaybackView;
    // Load commands (lumeo_dlg_load.cpp).
    void StartLoadCommands();
    void ResetPlayback();
    void ClearPositionTexts(bool hide_date_time);
    void ShowDefaultMapPoint();
    void FinishLoadCommand();
    void LoadNothing(bool disable_play);
    void StartPlaybackAtFirstRow();

    std::unique_ptr<DlgProgress> m_progress;
    std::unique_ptr<trevik::DataCtrl> m_data;
    std::unique_ptr<trevik::FramePacket> m_packet;
    std::unique_ptr<trevik::StoreFrameSource> m_frameSource;
    std::unique_ptr<trevik::SteadyPlaybackClock> m_clock;
    std::unique_ptr<LumeoPlaybackView> m_playbackView;
    std::unique_ptr<trevik::PlaybackEngine> m_engine;
    QTimer m_playbackTimer; // 234: one millisecond
    QTimer m_osdSetupTimer; // 100
    bool m_osdSetupPending = true;
    int m_graphCursor = -1;
    std::unique_ptr<trevik::ZenvoPlayer> m_player;
    std::unique_ptr<CDlgGraph> m_graph;
    std::unique_ptr<GPSMap> m_map;
    std::unique_ptr<skin::CColoredListCtrl> m_list;
    std::map<int, std::unique_ptr<skin::CxSkinButton>> m_buttons;
    std::unique_ptr<skin::CBitSlider> m_speedSlider;
    std::unique_ptr<skin::CBitSlider> m_volumeSlider;
    std::map<int, std::unique_ptr<QLabel>> m_texts;

    QPixmap m_background;
    QPixmap m_fullScreenBar;

    int m_fullScreen = kNormal;
    bool m_fourThree = false;
    QRect m_savedRect;
    bool m_mapShown = true;
    int m_graphMode = 0;
    int m_graphSpan = main_dlg::kGraphSpans.front();

    // Window dragging where the window system cannot move the window itself.
    bool m_dragging = false;
    QPoint m_dragOffset;

    // State of the load commands; last, so that the removal watch stops before anything else goes.
    struct LoadCommands;
    struct LoadCommandsDeleter {
        void operator()(LoadCommands* load) const;
    };
    std::unique_ptr<LoadCommands, LoadCommandsDeleter> m_load;
};
