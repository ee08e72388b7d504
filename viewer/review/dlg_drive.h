// CDlgDrive: the driving-record dialog. Lists the days on which the card's GPS log shows driving,
// draws a chosen day's route with its trip markers on the route map, shows the day's statistics
// and the driver's name and registration number from the card's configuration, replays the route
// one ten-second sample per timer tick, looks up the address of a replayed position, and captures
// or prints what it shows.
#pragma once

#include "drive_replay.h"
#include "platform/folders/held_folder.h"
#include "viewer/store/drive_records.h"

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class GPSMap;
class QComboBox;
class QLabel;

namespace skin {
class CBitSlider;
class CColoredListCtrl;
class CxSkinButton;
} // namespace skin

namespace trevik {

class PrintChooser;

class CDlgDrive : public QDialog {
public:
    // Controls of template 517.
    static constexpr int IDC_CAPTURE = 1251;
    static constexpr int IDC_PRINT = 1207;
    static constexpr int IDC_EXIT = 1004;
    static constexpr int IDC_TIME = 1105;
    static constexpr int IDC_PLAY = 1014;
    static constexpr int IDC_MARKER = 1254;
    static constexpr int IDC_DAY_LIST = 1231;
    static constexpr int IDC_SPEED = 1025;
    static constexpr int IDC_SLIDER = 1267;
    static constexpr int IDC_ROUTE_MAP = 1309;
    static constexpr int IDC_ADDRESS_MAP = 1312;
    static constexpr int IDC_TITLE = 1269;
    static constexpr int IDC_DRIVER = 1300;
    static constexpr int IDC_CAR_NUMBER = 1273;
    static constexpr int IDC_DISTANCE = 1274;
    static constexpr int IDC_MOVING = 1290;
    static constexpr int IDC_STOPPED = 1301;
    static constexpr int IDC_AVERAGE = 1302;
    static constexpr int IDC_MAXIMUM = 1303;
    static constexpr int IDC_PLAY_DATE = 1304;
    static constexpr int IDC_PLAY_TIME = 1259;
    static constexpr int IDC_PLAY_LATITUDE = 1305;
    static constexpr int IDC_PLAY_LONGITUDE = 1306;
    static constexpr int IDC_ADDRESS_TEXT = 1307;
    static constexpr int kReplayTimerId = 500;
    // The pages beside the program (written there when the dialog starts).
    static constexpr const char* kRoutePage = "drive_route.html";
    static constexpr const char* kAddressPage = "drive_address.html";

    // Makes the map windows; null makes the dialog run without maps (their calls are only
    // observed).
    using MapFactory = std::function<std::unique_ptr<GPSMap>()>;
    // Sees every script call the dialog makes, map id and call, before it goes to the map.
    using ScriptObserver = std::function<void(int map_id, const ScriptRequest& call)>;

    explicit CDlgDrive(QWidget* parent = nullptr);
    ~CDlgDrive() override;

    // Set-up before the dialog runs: the store's day records (not owned; count is clamped to the
    // array) and the card root.
    void SetDayRecords(int count, const std::vector<std::unique_ptr<DriveDayRecord>>* days);
    void SetCardRoot(std::filesystem::path root) { m_cardRoot = std::move(root); }
    // Where the pages are written, and the folder whose Leaflet serves them when the executable's
    // own has none (held now); the program folder unless set.
    void SetPageFolder(const std::filesystem::path& folder);
    void SetMapFactory(MapFactory factory) { m_mapFactory = std::move(factory); }
    void SetScriptObserver(ScriptObserver observer) { m_observer = std::move(observer); }
    void SetPrintChooser(std::unique_ptr<PrintChooser> chooser);

    // Builds the controls, fills the texts and rows and loads the pages; once. exec() runs it.
    bool OnInitDialog();
    int exec() override;

    // Commands, as the controls send them.
    void OnDayDoubleClicked();
    void OnSpeedChanged();
    void OnPlay();
    void OnReplayTimer();
    void OnSliderEndTrack();
    void OnTimeLabels();
    void OnMarker() { m_markerRequest = true; }
    void OnCapture();
    // Writes the capture into folder; the file written, or nothing.
    std::optional<std::filesystem::path> CaptureTo(const std::filesystem::path& folder);
    // Returns 1 when a page was printed.
    int OnPrint();

    // What the dialog shows, for its tests.
    bool IsStopped() const { return m_stopped; }
    bool TimeLabelsOn() const { return m_timeLabels; }
    int SelectedDay() const { return m_selectedDay; }
    const DriveReplay& Replay() const { return m_replay; }
    bool TimerRunning() const { return m_timer.isActive(); }
    int TimerInterval() const { return m_timer.interval(); }
    QLabel* Text(int id) const;
    skin::CxSkinButton* Button(int id) const;
    skin::CColoredListCtrl* DayList() const { return m_dayList; }
    QComboBox* SpeedBox() const { return m_speed; }
    skin::CBitSlider* Slider() const { return m_slider; }
    GPSMap* RouteMap() const { return m_routeMap.get(); }
    GPSMap* AddressMap() const { return m_addressMap.get(); }
    // The client area as shown, 24 bits per pixel.
    QImage GrabClient();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildControls();
    void ShowPages();
    void FillInformation();
    void SetPlayLook(bool play);
    void StopReplay();
    void Call(int map_id, const std::vector<ScriptRequest>& calls);
    const DriveDayRecord* Day(int index) const;

    bool m_initialised = false;
    bool m_stopped = true;
    bool m_timeLabels = false;
    bool m_markerRequest = false;
    std::unique_ptr<GPSMap> m_routeMap;
    std::unique_ptr<GPSMap> m_addressMap;
    std::filesystem::path m_cardRoot;
    plat::HeldFolder m_heldPageFolder; // set with the folder; else the program folder's hold
    int m_dayCount = 0;
    const std::vector<std::unique_ptr<DriveDayRecord>>* m_days = nullptr;
    int m_selectedDay = -1;
    DriveReplay m_replay;

    std::map<int, skin::CxSkinButton*> m_buttons; // children of the dialog
    std::map<int, QLabel*> m_texts;
    skin::CColoredListCtrl* m_dayList = nullptr;
    QComboBox* m_speed = nullptr;
    skin::CBitSlider* m_slider = nullptr;
    QImage m_background;
    QTimer m_timer;
    MapFactory m_mapFactory;
    ScriptObserver m_observer;
    std::unique_ptr<PrintChooser> m_chooser;
    std::optional<QPoint> m_dragOffset;
};

} // namespace trevik
