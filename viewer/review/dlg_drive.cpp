/*
 * Shows a card's recorded driving days: a day list, the chosen day's statistics, and a replay of
 * its route on two map pages driven by a timer, a slider and a speed choice. exec runs
 * OnInitDialog once, which builds the labels and skinned buttons from the tables below, writes and
 * shows the map pages, then fills the driver texts and the day list. Double-clicking a day resets
 * m_replay, draws the route through Call and fills the statistics. Each timer tick then steps the
 * replay, updating texts, slider and both maps until the step reports finished. m_stopped, the
 * timer and the play button's look change together through OnPlay and StopReplay.
 */
#include "viewer/review/dlg_drive.h"

#include "drive_texts.h"
#include "pictures.h"
#include "platform/ini/atomic_file.h"
#include "print_picture.h"
#include "viewer/capture_folder.h"
#include "viewer/folder_helpers.h"
#include "viewer/language.h"
#include "viewer/map/gps_map.h"
#include "viewer/map/program_map_page.h"
#include "viewer/message_box.h"
#include "viewer/program_folder.h"
#include "viewer/review/dlg_print.h"
#include "viewer/setup/card_setup_file.h"
#include "viewer/setup/setup_ini.h"
#include "viewer/skin/bit_slider.h"
#include "viewer/skin/colored_list_ctrl.h"
#include "viewer/skin/skin_button.h"
#include "viewer/skin/skin_messages.h"
#include "viewer/ui_helpers.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QStringList>
#include <QTreeWidgetItem>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <tuple>

namespace trevik {
namespace {

using skin::CxSkinButton;

// Pixel size of template 517 (630 x 449 dialog units).
constexpr int kDialogWidth = 945;
constexpr int kDialogHeight = 730;

// Picks a label's background colour through brush_colour; every label's text is white whatever the
// brush.
enum class Brush { Caption, Value, Title };

// One label of the dialog: id is also its key in m_texts. key wins over fixed, and with both null
// the label starts empty until the dialog sets its text.
struct StaticText {
    int id;
    QRect rect;
    Brush brush;
    const char* key;   // language text; null for a value the dialog fills
    const char* fixed; // the template's own text
};

// Captions reach to their values (45 pixels wider than the template; the address caption keeps its
// width, its value starts sooner), the unit texts are 10 pixels wider and the position values reach
// to the panel's edge (no unit beside them), so that "Registration number", "hh:mm:ss" and a
// position with its hemisphere letter fit.
const std::array<StaticText, 32> kStatics = {{
    {1269, {20, 12, 600, 26}, Brush::Title, "IDS_CAPTION_DRIVING_TITLE", nullptr},
    {1268, {20, 255, 300, 22}, Brush::Caption, "IDS_CAPTION_DRIVING_INFORMATION_DRIVING", nullptr},
    {1270, {40, 285, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_DRIVER", nullptr},
    {1271, {40, 315, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_CAR_NUMBER", nullptr},
    {1272, {40, 345, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_DISTANCE", nullptr},
    {1285, {40, 375, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_TIME_DRIVING", nullptr},
    {1286, {40, 405, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_TIME_STOP", nullptr},
    {1287, {40, 435, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_SPEED_AVERAGE", nullptr},
    {1288, {40, 465, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_SPEED_MAX", nullptr},
    {1300, {173, 284, 95, 18}, Brush::Value, nullptr, nullptr},
    {1273, {173, 314, 95, 18}, Brush::Value, nullptr, nullptr},
    {1274, {173, 344, 95, 18}, Brush::Value, nullptr, nullptr},
    {1290, {173, 374, 95, 18}, Brush::Value, nullptr, nullptr},
    {1301, {173, 404, 95, 18}, Brush::Value, nullptr, nullptr},
    {1302, {173, 434, 95, 18}, Brush::Value, nullptr, nullptr},
    {1303, {173, 464, 95, 18}, Brush::Value, nullptr, nullptr},
    {1294, {273, 345, 50, 18}, Brush::Caption, nullptr, "Km"},
    {1295, {273, 375, 50, 18}, Brush::Caption, nullptr, "hh:mm:ss"},
    {1296, {273, 405, 50, 18}, Brush::Caption, nullptr, "hh:mm:ss"},
    {1297, {273, 435, 50, 18}, Brush::Caption, nullptr, "km/h"},
    {1298, {273, 465, 50, 18}, Brush::Caption, nullptr, "Km/h"},
    {1308, {20, 490, 300, 22}, Brush::Caption, "IDS_CAPTION_DRIVING_INFORMATION_PLAY", nullptr},
    {1020, {40, 547, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_PLAY_DATE", nullptr},
    {1018, {40, 577, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_PLAY_TIME", nullptr},
    {1291, {40, 607, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_PLAY_LATITUDE", nullptr},
    {1292, {40, 637, 125, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_PLAY_LONGITUDE", nullptr},
    {1293, {40, 667, 80, 18}, Brush::Caption, "IDS_CAPTION_DRIVING_PLAY_ADDRESS", nullptr},
    {1304, {173, 548, 95, 18}, Brush::Value, nullptr, nullptr},
    {1259, {173, 578, 95, 18}, Brush::Value, nullptr, nullptr},
    {1305, {173, 608, 147, 18}, Brush::Value, nullptr, nullptr},
    {1306, {173, 638, 147, 18}, Brush::Value, nullptr, nullptr},
    {1307, {121, 665, 200, 46}, Brush::Value, nullptr, nullptr},
}};

// One skinned push button: the four skin ids go to SetSkin in this order. A null tooltip leaves
// the tip to be set elsewhere, as BuildControls does for the marker button.
struct ButtonPlace {
    int id;
    QRect rect;
    std::array<int, 4> skin;
    const char* tooltip;
};

// These ids become the keys of m_buttons; BuildControls connects them through at(), so removing
// one here makes at() throw std::out_of_range there.
const std::array<ButtonPlace, 6> kButtons = {{
    {CDlgDrive::IDC_CAPTURE, {665, 685, 80, 30}, {257, 258, 257, 257}, "IDS_CAPTION_TOOLTIP_CAPTURE"},
    {CDlgDrive::IDC_PRINT, {755, 685, 80, 30}, {268, 269, 268, 268}, "IDS_CAPTION_TOOLTIP_PRINT"},
    {CDlgDrive::IDC_EXIT, {845, 685, 80, 30}, {259, 260, 259, 259}, "IDS_CAPTION_TOOLTIP_EXIT"},
    {CDlgDrive::IDC_PLAY, {340, 685, 40, 30}, {266, 267, 266, 266}, "IDS_CAPTION_TOOLTIP_PLAY"},
    {CDlgDrive::IDC_MARKER, {385, 685, 40, 30}, {262, 263, 262, 262}, nullptr},
    {CDlgDrive::IDC_TIME, {430, 685, 40, 30}, {271, 272, 271, 271}, "IDS_CAPTION_TOOLTIP_MAP_TIME"},
}};

// Rectangles in dialog pixels. kAddressMapRect is the same rectangle as the last value label in
// kStatics, so the address map sits where that text would be.
const QRect kDayListRect(20, 50, 300, 195);
const QRect kSliderRect(40, 517, 190, 20);
const QRect kSpeedRect(240, 515, 80, 22);
const QRect kRouteMapRect(340, 50, 585, 625);
const QRect kAddressMapRect(121, 665, 200, 46);

// The fallback return is reached only for a value outside the enum and gives a
// default-constructed, invalid QColor.
QColor brush_colour(Brush brush) {
    switch (brush) {
    case Brush::Caption:
        return {0, 19, 50};
    case Brush::Value:
        return {31, 52, 83};
    case Brush::Title:
        return {14, 50, 101};
    }
    return {};
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// Reads the whole resource or file, or gives an empty array when it cannot be opened, which
// ShowPages treats as a missing page.
QByteArray resource_bytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// No caption bar, so the mouse handlers below move the window. Controls are not built here but in
// OnInitDialog; the default factory makes one GPSMap per call, and the default chooser is the
// system one.
CDlgDrive::CDlgDrive(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_mapFactory([] { return std::make_unique<GPSMap>(); }),
      m_chooser(std::make_unique<SystemPrintChooser>()) {
    use_dialog_font(*this);
    setFixedSize(kDialogWidth, kDialogHeight);
    // A coarse timer is enough for replay steps, whose interval is at least 10 ms.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnReplayTimer(); });
}

CDlgDrive::~CDlgDrive() {
    m_timer.stop();
}

// Keeps a pointer to records the dialog does not own; they must outlive it. The count is clamped
// to the vector, e.g. count 10 with 7 records gives 7, and a null pointer gives 0. The list is
// filled once at initialisation, so call this before exec.
void CDlgDrive::SetDayRecords(int count, const std::vector<std::unique_ptr<DriveDayRecord>>* days) {
    m_days = days;
    m_dayCount = days != nullptr ? std::clamp(count, 0, static_cast<int>(days->size())) : 0;
}

// A null chooser is ignored and the current one kept, so m_chooser is never null and OnPrint can
// use it unchecked.
void CDlgDrive::SetPrintChooser(std::unique_ptr<PrintChooser> chooser) {
    if (chooser) {
        m_chooser = std::move(chooser);
    }
}

// Null for an index outside [0, m_dayCount) or when no records were given; an entry inside the
// range may itself be null.
const DriveDayRecord* CDlgDrive::Day(int index) const {
    if (m_days == nullptr || index < 0 || index >= m_dayCount) {
        return nullptr;
    }
    return (*m_days)[static_cast<std::size_t>(index)].get();
}

int CDlgDrive::exec() {
    OnInitDialog();
    return QDialog::exec();
}

// A second call returns true without building anything again. The order matters: the maps exist
// only after BuildControls, ShowPages loads pages into them, and FillInformation writes into
// labels and the list made by BuildControls.
bool CDlgDrive::OnInitDialog() {
    if (m_initialised) {
        return true;
    }
    m_initialised = true;
    setWindowTitle(language_qtext("IDS_CAPTION_DRIVE_PATH"));
    m_background = pictures::load_bitmap(261);
    BuildControls();
    ShowPages();
    FillInformation();
    return true;
}

void CDlgDrive::BuildControls() {
    for (const StaticText& s : kStatics) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::number(s.id));
        label->setGeometry(s.rect);
        // Card texts are shown as they are, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, brush_colour(s.brush));
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        if (s.key != nullptr) {
            label->setText(language_qtext(s.key));
        } else if (s.fixed != nullptr) {
            label->setText(QString::fromLatin1(s.fixed));
        }
        // An id seen twice would replace the earlier pointer in the map, though both labels stay
        // on the dialog.
        m_texts[s.id] = label;
    }
    // at() throws if the table lacks this id.
    m_texts.at(IDC_ADDRESS_TEXT)->hide();

    for (const ButtonPlace& b : kButtons) {
        auto* button = new CxSkinButton(skin::ButtonKind::Push, this);
        button->setGeometry(b.rect);
        button->SetSkin(b.skin[0], b.skin[1], b.skin[2], b.skin[3]);
        if (b.tooltip != nullptr) {
            button->SetToolTipText(language_qtext(b.tooltip));
        }
        m_buttons[b.id] = button;
    }
    // The marker button's tip joins two texts with a fullwidth ampersand between spaces.
    m_buttons.at(IDC_MARKER)
        ->SetToolTipText(language_qtext("IDS_CAPTION_TOOLTIP_MAP_MARKER_ON") + QStringLiteral(" \uFF06 ") +
                         language_qtext("IDS_CAPTION_TOOLTIP_MAP_MARKER_ADDRESS"));
    connect(m_buttons.at(IDC_CAPTURE), &QAbstractButton::clicked, this, [this] { OnCapture(); });
    connect(m_buttons.at(IDC_PRINT), &QAbstractButton::clicked, this, [this] { OnPrint(); });
    connect(m_buttons.at(IDC_EXIT), &QAbstractButton::clicked, this, [this] { accept(); });
    connect(m_buttons.at(IDC_PLAY), &QAbstractButton::clicked, this, [this] { OnPlay(); });
    connect(m_buttons.at(IDC_MARKER), &QAbstractButton::clicked, this, [this] { OnMarker(); });
    connect(m_buttons.at(IDC_TIME), &QAbstractButton::clicked, this, [this] { OnTimeLabels(); });

    // Range 0 to 100. Only the end of a drag is acted on, so the replay seeks once, when the thumb
    // is released.
    m_slider = new skin::CBitSlider(this);
    m_slider->setGeometry(kSliderRect);
    m_slider->SetRange(0, 100);
    m_slider->SetTicFreq(1);
    m_slider->SetPos(0);
    m_slider->SetThumbBitmap(254, 14, 20);
    m_slider->SetBitmaps(253, 256);
    m_slider->setEnabled(true);
    connect(m_slider, &skin::CBitSlider::hscroll, this, [this](int code, int) {
        if (code == skin::TB_ENDTRACK) {
            OnSliderEndTrack();
        }
    });

    m_speed = new QComboBox(this);
    m_speed->setGeometry(kSpeedRect);
    m_speed->addItems(
        {QStringLiteral("X 1/2"), QStringLiteral("X 1"), QStringLiteral("X 2"), QStringLiteral("X 4")});
    // The combo index goes to replay_interval_ms as is, so the order of these four items must
    // match what that function expects.
    m_speed->setCurrentIndex(kReplaySpeedDefault);
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int) { OnSpeedChanged(); });

    m_dayList = new skin::CColoredListCtrl(this);
    m_dayList->setGeometry(kDayListRect);
    m_dayList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_dayList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The widths add up to 300, the list's own width; the last column then stretches to whatever
    // the frame leaves.
    m_dayList->InsertColumn(0, language_qtext("IDS_CAPTION_LIST_NUMBER"), 40);
    m_dayList->InsertColumn(1, language_qtext("IDS_CAPTION_DRIVING_DATE"), 80);
    m_dayList->InsertColumn(2, language_qtext("IDS_CAPTION_DRIVING_TIME"), 180);
    // The three columns are as wide as the list's outside: the last one takes what the frame leaves,
    // so the list needs no sideways scrolling.
    m_dayList->header()->setStretchLastSection(true);
    m_dayList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_dayList, &QTreeWidget::itemDoubleClicked, this, [this] { OnDayDoubleClicked(); });

    // An empty factory leaves both maps null; ShowPages and Call check for that and skip map work.
    if (m_mapFactory) {
        m_routeMap = m_mapFactory();
        m_addressMap = m_mapFactory();
    }
    if (m_routeMap) {
        m_routeMap->Create(kRouteMapRect, this, IDC_ROUTE_MAP);
    }
    if (m_addressMap) {
        m_addressMap->Create(kAddressMapRect, this, IDC_ADDRESS_MAP);
    }
}

// Takes effect only if called before exec, as ShowPages runs once; if the held folder is false,
// ShowPages uses program_folder() instead.
void CDlgDrive::SetPageFolder(const std::filesystem::path& folder) {
    m_heldPageFolder = plat::HeldFolder::open(folder);
}

void CDlgDrive::ShowPages() {
    // The pages travel inside the program and are written beside it, through the folder held as
    // every file of it is read; they are shown from memory with Leaflet read into them, so nothing
    // of Leaflet is loaded by path.
    const plat::HeldFolder& folder = m_heldPageFolder ? m_heldPageFolder : program_folder();
    // For each page: its resource path, the file name written beside the program, and the map that
    // shows it.
    const std::tuple<const char*, const char*, GPSMap*> pages[] = {
        {":/drive/drive_route.html", kRoutePage, m_routeMap.get()},
        {":/drive/drive_address.html", kAddressPage, m_addressMap.get()}};
    for (const auto& [resource, name, map] : pages) {
        const QByteArray bytes = resource_bytes(QString::fromLatin1(resource));
        // The default reason covers the empty-resource case, where write_program_file is never
        // called to set one.
        std::string why = "the program holds no such page";
        if (bytes.isEmpty() ||
            !write_program_file(folder, name,
                                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                &why)) {
            std::fprintf(stderr, "The page %s could not be written beside the program: %s\n", name, why.c_str());
        }
        // A failed write is only logged: the page is still composed from the resource bytes and
        // shown.
        if (map != nullptr) {
            MapPageSource source = compose_program_map_page(bytes, folder);
            if (!source.leaflet_usable)
                std::fprintf(stderr, "The map cannot be shown: %s\n", source.why.c_str());
            map->ShowPage(std::move(source));
        }
    }
}

// Driver name and car number come only from the card setup, and only when a card root is set; the
// default text is a single space.
void CDlgDrive::FillInformation() {
    if (!m_cardRoot.empty()) {
        // From the card alone, as the settings dialog reads it: nothing a link on the card points at.
        const setup::CardSetupText ini = setup::read_card_setup(m_cardRoot);
        // The card's texts may be longer than their boxes: cut, with the whole text as a tool tip.
        set_fitted_text(*m_texts.at(IDC_DRIVER),
                        qtext(setup::card_setup_value(m_cardRoot, ini, "DRIVER", "NAME", " ")));
        set_fitted_text(*m_texts.at(IDC_CAR_NUMBER),
                        qtext(setup::card_setup_value(m_cardRoot, ini, "DRIVER", "NUMBER", " ")));
    }
    // Null records get no row, but each row stores its record index i, so double-clicking maps
    // back to the right day.
    for (int i = 0; i < m_dayCount; ++i) {
        const DriveDayRecord* day = Day(i);
        if (day == nullptr) {
            continue;
        }
        const std::array<std::string, 3> row = drive_day_row(*day, i);
        const int r = m_dayList->InsertItem(m_dayList->GetItemCount(), qtext(row[0]));
        m_dayList->SetItemText(r, 1, qtext(row[1]));
        m_dayList->SetItemText(r, 2, qtext(row[2]));
        // The row knows its day, so a day without a record cannot shift the rows after it.
        if (QTreeWidgetItem* item = m_dayList->topLevelItem(r)) {
            item->setData(0, Qt::UserRole, i);
        }
    }
    // Nothing starts selected, so no statistics show until a day is double-clicked.
    m_dayList->clearSelection();
    m_dayList->setCurrentItem(nullptr);
}

// Any id other than IDC_ROUTE_MAP selects the address map. The observer sees every call, even when
// the map is null and the script is skipped.
void CDlgDrive::Call(int map_id, const std::vector<ScriptRequest>& calls) {
    GPSMap* map = map_id == IDC_ROUTE_MAP ? m_routeMap.get() : m_addressMap.get();
    for (const ScriptRequest& call : calls) {
        if (m_observer) {
            m_observer(map_id, call);
        }
        if (map == nullptr) {
            continue;
        }
        QStringList args;
        for (const std::string& a : call.args) {
            args << qtext(a);
        }
        GPSMap::CallScript(*map, qtext(call.function), args);
    }
}

// true shows the play skin and tip (a click will start), false the stop skin and tip (a click will
// stop).
void CDlgDrive::SetPlayLook(bool play) {
    CxSkinButton* button = m_buttons.at(IDC_PLAY);
    if (play) {
        button->SetSkin(266, 267, 266, 266);
        button->SetToolTipText(language_qtext("IDS_CAPTION_TOOLTIP_PLAY"));
    } else {
        button->SetSkin(264, 265, 264, 264);
        button->SetToolTipText(language_qtext("IDS_CAPTION_TOOLTIP_STOP"));
    }
    button->update();
}

// Can be called when already stopped; it only sets the same state again.
void CDlgDrive::StopReplay() {
    SetPlayLook(true);
    m_timer.stop();
    m_stopped = true;
}

// With single selection, the first selected item is the double-clicked row; its stored index, not
// its row number, picks the record. The replay is reset and the play texts cleared before the
// route and statistics are drawn.
void CDlgDrive::OnDayDoubleClicked() {
    const QList<QTreeWidgetItem*> selected = m_dayList->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    const int index = selected.first()->data(0, Qt::UserRole).toInt();
    const DriveDayRecord* day = Day(index);
    if (day == nullptr) {
        return;
    }
    m_replay.Reset(day);
    m_slider->SetPos(0);
    for (int id : {IDC_PLAY_DATE, IDC_PLAY_TIME, IDC_PLAY_LATITUDE, IDC_PLAY_LONGITUDE}) {
        m_texts.at(id)->clear();
    }
    StopReplay();
    Call(IDC_ROUTE_MAP, drive_route_calls(*day));
    const DriveStatistics stats = drive_statistics(*day);
    m_texts.at(IDC_DISTANCE)->setText(qtext(stats.distance));
    m_texts.at(IDC_MOVING)->setText(qtext(stats.moving_time));
    m_texts.at(IDC_STOPPED)->setText(qtext(stats.stopped_time));
    m_texts.at(IDC_AVERAGE)->setText(qtext(stats.average_speed));
    m_texts.at(IDC_MAXIMUM)->setText(qtext(stats.maximum_speed));
    m_selectedDay = index;
}

// While stopped, only the combo changes; the new interval is read when OnPlay starts the timer.
// E.g. an interval of 0 from replay_interval_ms still gives a 10 ms timer.
void CDlgDrive::OnSpeedChanged() {
    if (m_stopped) {
        return;
    }
    m_timer.start(std::max(replay_interval_ms(m_speed->currentIndex()), 10));
}

// Each click toggles between running and stopped, flipping m_stopped after the timer and look have
// been set to match.
void CDlgDrive::OnPlay() {
    if (m_stopped) {
        SetPlayLook(false);
        m_timer.start(std::max(replay_interval_ms(m_speed->currentIndex()), 10));
    } else {
        SetPlayLook(true);
        m_timer.stop();
    }
    m_stopped = !m_stopped;
}

// Each tick advances the replay once, passing whether time labels and markers are wanted. A
// negative slider value leaves the slider where it is.
void CDlgDrive::OnReplayTimer() {
    const ReplayStep step = m_replay.Step(m_timeLabels, m_markerRequest);
    if (step.has_texts) {
        m_texts.at(IDC_PLAY_DATE)->setText(qtext(step.date));
        m_texts.at(IDC_PLAY_TIME)->setText(qtext(step.time));
        m_texts.at(IDC_PLAY_LATITUDE)->setText(qtext(step.latitude));
        m_texts.at(IDC_PLAY_LONGITUDE)->setText(qtext(step.longitude));
    }
    if (step.slider >= 0) {
        // Blocks the slider's signals while it is moved in code, so this move emits no hscroll and
        // cannot reach OnSliderEndTrack.
        const QSignalBlocker quiet(m_slider);
        m_slider->SetPos(step.slider);
        m_slider->update();
    }
    Call(IDC_ROUTE_MAP, step.route_calls);
    Call(IDC_ADDRESS_MAP, step.address_calls);
    // The maps get this step's calls first, then a finished replay stops the timer and restores
    // the play look.
    if (step.finished) {
        StopReplay();
    }
}

// With no samples, as before any day is chosen, a release does nothing. Otherwise the replay seeks
// to the thumb position and the route map gets the resulting calls; a running replay is stopped.
void CDlgDrive::OnSliderEndTrack() {
    if (m_replay.SampleCount() == 0) {
        return;
    }
    Call(IDC_ROUTE_MAP, m_replay.Seek(m_slider->GetPos()));
    if (!m_stopped) {
        StopReplay();
    }
}

// The new skin and tip show the state after this click, since m_timeLabels is flipped last; Step
// reads the flag on the next tick.
void CDlgDrive::OnTimeLabels() {
    CxSkinButton* button = m_buttons.at(IDC_TIME);
    if (m_timeLabels) {
        button->SetSkin(271, 271, 271, 271);
        button->SetToolTipText(language_qtext("IDS_CAPTION_DRIVING_TIME_ON"));
    } else {
        button->SetSkin(272, 272, 272, 272);
        button->SetToolTipText(language_qtext("IDS_CAPTION_DRIVING_TIME_OFF"));
    }
    button->update();
    m_timeLabels = !m_timeLabels;
}

// Renders the whole dialog, labels and maps included; RGB32 gives 4 bytes per pixel, the value
// CaptureTo passes to the encoder.
QImage CDlgDrive::GrabClient() {
    return grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Passes bytesPerLine as the row stride, since QImage rows may be padded. Empty encoded bytes or a
// failed local time give nullopt, as does a failed write; the file name comes from the local time.
std::optional<std::filesystem::path> CDlgDrive::CaptureTo(const std::filesystem::path& folder) {
    const QImage picture = GrabClient();
    const std::string bytes =
        encode_capture_bitmap({picture.width(), picture.height(), static_cast<int>(picture.bytesPerLine()), 4,
                               picture.constBits()});
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (bytes.empty() || localtime_r(&now, &local) == nullptr) {
        return std::nullopt;
    }
    const std::filesystem::path file = folder / drive_capture_file_name(local);
    // The capture folder may be shared with others: the picture is a file of its own, never
    // written through a name laid out beforehand.
    if (!plat::write_new_file(file, bytes)) {
        return std::nullopt;
    }
    return file;
}

// Shows success or failure; failure covers an unset folder setting, a folder that cannot be made,
// and a failed capture.
void CDlgDrive::OnCapture() {
    const std::optional<std::filesystem::path> folder = capture_folder_setting(config_file());
    // A folder the setting names may not exist yet: made as the main window's capture makes it.
    std::error_code ec;
    // The error_code overload keeps is_directory from throwing; any error falls through to
    // creating the folder.
    const bool ready =
        folder && (std::filesystem::is_directory(*folder, ec) || create_folder_recursive(*folder));
    if (ready && CaptureTo(*folder)) {
        message_box_localized(language_qtext("IDS_CAPTION_CAPTURE_SUCCESS"), QMessageBox::Information,
                              QMessageBox::Ok, this);
    } else {
        message_box_localized(language_qtext("IDS_CAPTION_CAPTURE_FAIL"), QMessageBox::Warning,
                              QMessageBox::Ok, this);
    }
}

// Returns 1 once the picture is drawn on the printer, 0 when there is no default printer, none is
// chosen, or painting cannot begin. show() ensures the dialog is on screen before it is grabbed,
// and the grab comes before the chooser opens.
int CDlgDrive::OnPrint() {
    show();
    const QImage picture = GrabClient();
    if (!m_chooser->has_default_printer()) {
        message_box_localized(language_qtext("IDS_ERROR_CANNOT_FIND_DEFAULT_PRINTER"), QMessageBox::Critical,
                              QMessageBox::Ok, this);
        return 0;
    }
    QPrinter* printer = m_chooser->choose_printer(this);
    if (printer == nullptr) {
        return 0;
    }
    printer->setDocName(QStringLiteral("Print"));
    QPainter painter;
    if (!painter.begin(printer)) {
        return 0;
    }
    // Maps the page layout's orientation to the constants print_placement takes, which fits the
    // picture into the printer's page.
    const int orientation = printer->pageLayout().orientation() == QPageLayout::Landscape
                                ? kOrientationLandscape
                                : kOrientationPortrait;
    const PrintPlacement place =
        print_placement(printer->width(), printer->height(), picture.width(), picture.height(), orientation);
    painter.drawImage(QRect(place.x, place.y, place.width, place.height), picture);
    painter.end();
    return 1;
}

// The background keeps its own width and is stretched to the dialog's height; without it, the
// dialog is filled with the caption colour.
void CDlgDrive::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_background.isNull()) {
        painter.drawImage(QRect(0, 0, m_background.width(), height()), m_background);
    } else {
        painter.fillRect(rect(), QColor(0, 19, 50));
    }
}

// Stores the cursor's offset from the window's top-left corner, so each move keeps the grabbed
// point under the cursor.
void CDlgDrive::mousePressEvent(QMouseEvent* e) {
    // The dialog has no caption bar: its free surface moves it.
    if (e->button() == Qt::LeftButton) {
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

// Moves only while a press has set the offset and the left button is still down.
void CDlgDrive::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragOffset && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - *m_dragOffset);
        e->accept();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

// Clearing the offset stops later moves from dragging the window without a new press.
void CDlgDrive::mouseReleaseEvent(QMouseEvent* e) {
    m_dragOffset.reset();
    QDialog::mouseReleaseEvent(e);
}

void CDlgDrive::keyPressEvent(QKeyEvent* e) {
    // Enter and Escape do not end the dialog; only its exit button does.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Lookups by id that give null for an unknown id, where at() in the handlers above would throw.
QLabel* CDlgDrive::Text(int id) const {
    const auto it = m_texts.find(id);
    return it != m_texts.end() ? it->second : nullptr;
}

skin::CxSkinButton* CDlgDrive::Button(int id) const {
    const auto it = m_buttons.find(id);
    return it != m_buttons.end() ? it->second : nullptr;
}

} // namespace trevik
