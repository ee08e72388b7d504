/*
 * Builds and runs the viewer's main window. Construction creates the recording index and frame
 * packet, then the player, graph, text labels, web map and recording list, then the skinned
 * buttons and sliders from the layout tables, and finally wires playback and the load commands.
 * Each skinned button's click goes through OnCommand, which routes by control id and hands any id
 * it does not know to the playback commands. Normal and full-screen modes rearrange the same child
 * widgets from layout tables. m_fullScreen, m_fourThree and m_mapShown hold the state that
 * arranging, painting and the key and mouse handlers read.
 */
#include "viewer/lumeo_dlg.h"

#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "viewer/lumeo_playback_view.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"
#include "viewer/review/dlg_graph.h"
#include "viewer/startup_files.h"
#include "viewer/test_log.h"
#include "viewer/text_helpers.h"
#include "viewer/ui_helpers.h"
#include "viewer/zenvo_player.h"

#include "data_ctrl.h"
#include "frame_packet.h"

#include "bit_slider.h"
#include "colored_list_ctrl.h"
#include "gps_map.h"
#include "pictures.h"
#include "program_map_page.h"
#include "skin_button.h"

#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

namespace {

using namespace main_dlg;

QRect to_qrect(const Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

QColor to_qcolor(const Rgb& c) {
    return QColor(c.r, c.g, c.b);
}

// Each view is decoded as UTF-8 with its explicit size, so the labels need not be null-terminated.
QStringList to_list(std::span<const std::string_view> labels) {
    QStringList list;
    for (std::string_view label : labels)
        list << QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    return list;
}

void apply_skin(skin::CxSkinButton& button, const Skin& skin) {
    button.SetSkin(skin.normal, skin.pressed, skin.over, skin.checked);
}

// The map is never hidden: it is sized to nothing at its place, so the page keeps its state.
QRect nothing_at(const QRect& rect) {
    // For example, QRect(10, 20, 300, 200) becomes QRect(10, 20, 0, 0): same top-left corner, zero
    // size.
    return QRect(rect.topLeft(), QSize(0, 0));
}

} // namespace

// OnInitDialog must come first: the drive watch started by StartLoadCommands reports through
// OnDeviceChange, which uses the engine, list, buttons and texts built here.
CLumeoDlg::CLumeoDlg(QWidget* parent) : QDialog(parent) {
    OnInitDialog();
    StartLoadCommands();
}

CLumeoDlg::~CLumeoDlg() {
    // Playback is torn down explicitly here, before any member's own destructor runs.
    DestroyPlayback();
}

void CLumeoDlg::OnInitDialog() {
    // The index is created before the graph, because the graph is handed a raw pointer to it and
    // keeps reading it.
    m_data = std::make_unique<trevik::DataCtrl>();
    // The recorder's current file naming.
    m_data->naming_kind = 4;
    m_packet = std::make_unique<trevik::FramePacket>();
    setWindowTitle(QString::fromStdString(kModelName));
    // The texts of the layout are sized for the dialog font's metrics.
    use_dialog_font(*this);
    // Starts hidden; Layout gives its bar the range 0 to 100.
    m_progress = std::make_unique<DlgProgress>(this);
    m_progress->hide();
    setWindowIcon(pictures::load_pixmap(128));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    // A fixed size pins the window at the layout's size. Centring example: available centre (960,
    // 520) minus rect centre (524, 364) for 1050 x 730 puts the top-left at (436, 156).
    setFixedSize(kWidth, kHeight);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    CreatePlayer(to_qrect(kPlayerRect));

    // The graph reads the recording index on every paint; it starts at its creation place and the
    // layout moves it.
    m_graph = std::make_unique<CDlgGraph>(this);
    m_graph->SetDataCtrl(m_data.get());
    m_graph->SetEventAreaShown(true);
    m_graph->SetValueLabelsShown(true);
    m_graph->SetGSensorRange(kGraphGLowest, kGraphGHighest);
    m_graph->SetGraphMode(m_graphMode);
    m_graph->SetSpeedRange(kGraphSpeedLowest, kGraphSpeedHighest);
    m_graph->SetGraphMode(m_graphMode);
    m_graph->SetSpan(m_graphSpan);
    m_graph->setGeometry(to_qrect(kGraphCreateRect));
    m_graph->show();

    // One label per layout text, keyed by its id. A colour is set only where text_colours has one
    // for that id. emplace keeps the first label if an id appears twice.
    for (const TextLayout& t : texts()) {
        auto label = std::make_unique<QLabel>(this);
        if (auto colours = text_colours(t.id)) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, to_qcolor(colours->text));
            label->setPalette(palette);
        }
        m_texts.emplace(t.id, std::move(label));
    }
    for (int id : {kIdGxText, kIdGyText, kIdGzText})
        m_texts.at(id)->setText(QStringLiteral("-"));
    // The graph draws its own value labels; these three are kept up to date and never shown.
    for (int id : {kIdAxisLabel1, kIdAxisLabel2, kIdAxisLabel3}) {
        auto label = std::make_unique<QLabel>(this);
        label->hide();
        m_texts.emplace(id, std::move(label));
    }

    // The map is created over kMapRect with the map's control id, and its page is shown at once.
    m_map = std::make_unique<GPSMap>();
    m_map->Create(to_qrect(kMapRect), this, kIdMap);
    ShowMapPage();
    if (test_log_enabled()) {
        // A test of the installed program sees whether the map page found its script library, and
        // what the page shows when it did not.
        connect(m_map.get(), &GPSMap::PageLoaded, this, [this](bool ok) {
            m_map->Browser()->page()->runJavaScript(
                QStringLiteral("(typeof L) + ' | ' + document.body.innerText"), [ok](const QVariant& answer) {
                    test_log(QStringLiteral("map page loaded%1: Leaflet %2")
                                 .arg(ok ? QString() : QStringLiteral(" with errors"), answer.toString()));
                });
        });
    }

    // Whole rows are selected, so a click picks a recording rather than a cell.
    m_list = std::make_unique<skin::CColoredListCtrl>(this);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Report columns keep their widths; the space to their right stays empty.
    m_list->header()->setStretchLastSection(false);
    // Column headings come from the language file, and widths come from the layout table.
    for (std::size_t i = 0; i < kListColumns.size(); ++i)
        m_list->InsertColumn(static_cast<int>(i), language_qtext(kListColumns[i].heading),
                             kListColumns[i].width);
    m_list->show();

    // Both pictures are loaded once here and reused on every paint.
    m_background = pictures::load_pixmap(kBackgroundBitmap);
    m_fullScreenBar = pictures::load_pixmap(kFullScreenBarBitmap);

    // Layout adds the skinned buttons and sliders, so they exist for everything that runs after
    // it.
    Layout();
    InitPlayback();
}

void CLumeoDlg::ShowMapPage() {
    // The page comes from the Qt resources. If it cannot be opened, an empty byte array is passed
    // on to the composition.
    QFile resource(QStringLiteral(":/") + kMapPageName);
    const QByteArray page = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    // Composed at each showing: Leaflet is read again through the held folders, as they stand then.
    m_map->ShowPage([page] { return compose_main_map_page(page); });
}

void CLumeoDlg::CreatePlayer(const QRect& rect) {
    // The window owns the player through m_player, and the player is also parented to the window.
    m_player = std::make_unique<trevik::ZenvoPlayer>(this);
    // Without a control the area stays black and every call does nothing.
    m_player->Create(rect, this, kIdPlayer);
    trevik::set_up_player_at_creation(*m_player, trevik::player_channel_names());
    // A double click on the video calls UpdateSplitMode.
    m_player->SetDoubleClickHandler([this] { UpdateSplitMode(); });
}

skin::CxSkinButton* CLumeoDlg::AddButton(const ButtonLayout& layout) {
    auto button = std::make_unique<skin::CxSkinButton>(skin::ButtonKind::Push, this);
    button->move(layout.rect.x, layout.rect.y);
    apply_skin(*button, layout.skin);
    button->setGeometry(to_qrect(layout.rect));
    // A tooltip is set only when the layout names a text key.
    if (!layout.tooltip.empty())
        button->SetToolTipText(language_qtext(layout.tooltip));
    // Hidden buttons are still created and stored, so full-screen placements and ArrangeNormal can
    // show them later.
    button->setVisible(!layout.hidden);
    const int id = layout.id;
    // The id is captured by value, so each button reports its own layout id.
    connect(button.get(), &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    skin::CxSkinButton* raw = button.get();
    // A second layout with the same id replaces the earlier button, and the replaced one is
    // destroyed.
    m_buttons[id] = std::move(button);
    return raw;
}

skin::CBitSlider* CLumeoDlg::AddSlider(const SliderLayout& layout) {
    auto slider = std::make_unique<skin::CBitSlider>(this);
    slider->SetRange(layout.min, layout.max);
    slider->SetTicFreq(1);
    slider->SetPos(layout.position);
    slider->SetThumbBitmap(kSliderThumbBitmap, kSliderThumbFrameWidth, kSliderThumbFrameHeight);
    slider->SetBitmaps(kSliderChannelBitmap, kSliderBackgroundBitmap);
    slider->setGeometry(to_qrect(layout.rect));
    slider->show();
    skin::CBitSlider* raw = slider.get();
    (layout.id == kIdSpeedSlider ? m_speedSlider : m_volumeSlider) = std::move(slider);
    return raw;
}

void CLumeoDlg::Layout() {
    for (const ButtonLayout& b : skinned_buttons())
        AddButton(b);
    // The graph-mode caption font; the pictures carry no caption, so only the font is set.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    // at() throws std::out_of_range if the layout has no graph-mode button.
    m_buttons.at(kIdGraphMode)->setFont(font);

    AddSlider(kSpeedSlider);
    AddSlider(kVolumeSlider);
    m_progress->progress()->setRange(0, 100);
    m_progress->progress()->setValue(1);
    m_progress->hide();

    // The list and graph move from their creation places to their layout rectangles.
    m_list->setGeometry(to_qrect(kListRect));
    m_graph->setGeometry(to_qrect(kGraphRect));
    // Every layout label is placed, emptied and shown, which also clears any text set on it
    // earlier in OnInitDialog.
    for (const TextLayout& t : texts()) {
        QLabel& label = *m_texts.at(t.id);
        label.setGeometry(to_qrect(t.rect));
        label.clear();
        label.show();
    }
    m_player->setGeometry(to_qrect(kPlayerRect));
}

// The fixed controls are checked first, then the texts, then the buttons. An id found in none of
// them gives null.
QWidget* CLumeoDlg::GetDlgItem(int id) const {
    if (id == kIdPlayer)
        return m_player.get();
    if (id == kIdMap)
        return m_map.get();
    if (id == kIdList)
        return m_list.get();
    if (id == kIdSpeedSlider)
        return m_speedSlider.get();
    if (id == kIdVolumeSlider)
        return m_volumeSlider.get();
    if (auto it = m_texts.find(id); it != m_texts.end())
        return it->second.get();
    return Button(id);
}

// Returns null for an unknown id, whereas the m_buttons.at() lookups elsewhere throw instead.
skin::CxSkinButton* CLumeoDlg::Button(int id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second.get();
}

// Transport and other playback ids are not listed and reach OnPlaybackCommand through the default
// case.
void CLumeoDlg::OnCommand(int id) {
    switch (id) {
    case kIdMinimize:
        showMinimized();
        break;
    case kIdExit:
        reject();
        break;
    case kIdFullScreen2:
        SetFullScreen(kFullScreenOther);
        break;
    case kIdFullScreen:
        SetFullScreen(kFullScreen);
        break;
    case kIdLeaveFullScreen:
        SetFullScreen(kNormal);
        break;
    case kIdFourThree:
        OnFourThree();
        break;
    case kIdMapToggle:
        OnMapToggle();
        break;
    case kIdGraphMode:
        OnGraphMode();
        break;
    // The span steps through the layout's spans, and ApplyGraphSpan then hands the new value to
    // the graph.
    case kIdSpanWider:
        m_graphSpan = graph_span_wider(m_graphSpan);
        ApplyGraphSpan();
        break;
    case kIdSpanNarrower:
        m_graphSpan = graph_span_narrower(m_graphSpan);
        ApplyGraphSpan();
        break;
    case kIdCard:
        OnChooseCard();
        break;
    case kIdOpenFile:
        OnOpenRecording();
        break;
    case kIdCapture:
        OnCapture();
        break;
    case kIdUpdate:
        OnStartUpdateChecker();
        break;
    case kIdSetup:
        OnSettings();
        break;
    case kIdPrint:
        OnPrint();
        break;
    case kIdDrivingRecord:
        OnDrivingRecord();
        break;
    default:
        OnPlaybackCommand(id);
        break;
    }
}

// The normal geometry is saved only when leaving normal mode. Switching between the two
// full-screen modes therefore keeps the rectangle that returning to normal restores.
void CLumeoDlg::SetFullScreen(int mode) {
    if (mode != kNormal) {
        if (m_fullScreen == kNormal)
            m_savedRect = geometry();
        m_fullScreen = mode;
        QScreen* screen = this->screen();
        // Without a screen, the window keeps its own geometry as the full-screen area.
        const QRect monitor = screen != nullptr ? screen->geometry() : geometry();
        // The fixed size is changed before setGeometry, since a fixed size pins both the minimum
        // and the maximum size.
        setFixedSize(monitor.size());
        setGeometry(monitor);
        show();
        PlacePlayerFullScreen();
        ArrangeFullScreen();
    } else {
        m_fullScreen = kNormal;
        setFixedSize(kWidth, kHeight);
        // m_savedRect is invalid until full screen has been entered once, and the window then
        // stays where it is.
        if (m_savedRect.isValid())
            setGeometry(m_savedRect);
        m_player->setGeometry(to_qrect(kPlayerRect));
        m_player->show();
        ArrangeNormal();
    }
    // Both branches refresh the play buttons and repaint, because paintEvent draws differently in
    // each mode.
    m_engine->UpdatePlayButtons();
    update();
}

void CLumeoDlg::PlacePlayerFullScreen() {
    // The player's box depends on the window's current size and on the 4:3 choice.
    m_player->setGeometry(to_qrect(full_screen_player_rect(width(), height(), m_fourThree)));
    m_player->show();
}

void CLumeoDlg::ArrangeFullScreen() {
    // Placements whose id GetDlgItem cannot resolve are skipped.
    for (const Placement& p : full_screen_placements(width(), height())) {
        if (QWidget* w = GetDlgItem(p.id)) {
            w->setGeometry(to_qrect(p.rect));
            w->show();
        }
    }
    // The graph is always hidden in full screen; OnGraphMode then skips its repaint.
    m_graph->hide();
    for (int id : full_screen_hidden_ids()) {
        // The map is shrunk at its current position instead of being hidden.
        if (id == kIdMap)
            m_map->setGeometry(nothing_at(m_map->geometry()));
        else if (QWidget* w = GetDlgItem(id))
            w->hide();
    }
}

void CLumeoDlg::ArrangeNormal() {
    // Every button gets back its layout rectangle and visibility, which undoes the full-screen
    // placements.
    for (const ButtonLayout& b : skinned_buttons()) {
        skin::CxSkinButton& button = *m_buttons.at(b.id);
        button.setGeometry(to_qrect(b.rect));
        button.setVisible(!b.hidden);
    }
    m_speedSlider->setGeometry(to_qrect(kSpeedSlider.rect));
    m_volumeSlider->setGeometry(to_qrect(kVolumeSlider.rect));
    m_speedSlider->show();
    m_volumeSlider->show();
    m_list->setGeometry(to_qrect(kListRect));
    m_list->show();
    m_graph->setGeometry(to_qrect(kGraphRect));
    m_graph->show();
    for (const TextLayout& t : texts()) {
        m_texts.at(t.id)->setGeometry(to_qrect(t.rect));
        m_texts.at(t.id)->show();
    }
    // Whether the map gets its layout size or none follows m_mapShown, as OnMapToggle left it.
    m_map->setGeometry(m_mapShown ? to_qrect(kMapRect) : nothing_at(to_qrect(kMapRect)));
    m_map->Refresh();
}

void CLumeoDlg::OnFourThree() {
    // In normal mode only the button's skin changes; the new choice takes effect when full screen
    // places the player. In full screen the window is fitted to the screen again and the player is
    // re-placed at once.
    m_fourThree = !m_fourThree;
    apply_skin(*m_buttons.at(kIdFourThree), four_three_skin(m_fourThree));
    if (m_fullScreen != kNormal) {
        QScreen* screen = this->screen();
        if (screen != nullptr) {
            setFixedSize(screen->geometry().size());
            setGeometry(screen->geometry());
        }
        PlacePlayerFullScreen();
    }
    update();
}

void CLumeoDlg::OnMapToggle() {
    skin::CxSkinButton& button = *m_buttons.at(kIdMapToggle);
    // The button takes the look of the state the toggle is about to enter.
    const ButtonLook look = map_button_look(!m_mapShown);
    apply_skin(button, look.skin);
    button.SetToolTipText(language_qtext(look.tooltip));
    QLabel& latitude = *m_texts.at(kIdLatitudeText);
    QLabel& longitude = *m_texts.at(kIdLongitudeText);
    // The map and the latitude and longitude texts take turns: one shows while the other is
    // hidden.
    if (m_mapShown) {
        m_map->setGeometry(nothing_at(to_qrect(kMapRect)));
        latitude.show();
        longitude.show();
        m_mapShown = false;
    } else {
        m_map->setGeometry(to_qrect(kMapRect));
        m_map->Refresh();
        latitude.clear();
        longitude.clear();
        latitude.hide();
        longitude.hide();
        m_mapShown = true;
    }
}

void CLumeoDlg::OnGraphMode() {
    // Any non-zero mode becomes 0, and 0 becomes 1.
    m_graphMode = m_graphMode != 0 ? 0 : 1;
    skin::CxSkinButton& button = *m_buttons.at(kIdGraphMode);
    const ButtonLook look = graph_mode_look(m_graphMode != 0);
    apply_skin(button, look.skin);
    button.SetToolTipText(language_qtext(look.tooltip));
    m_graph->SetGraphMode(m_graphMode);
    const QRect graph = m_graph->geometry();
    // The axis labels are placed relative to the graph's current geometry, so they follow wherever
    // the layout put it.
    for (const AxisLabel& a :
         axis_labels(m_graphMode != 0, {graph.x(), graph.y(), graph.width(), graph.height()})) {
        QLabel& label = *m_texts.at(a.id);
        label.setText(QString::fromStdString(text_from_user_code_page(a.text)));
        label.setGeometry(to_qrect(a.rect));
    }
    if (m_graph->isVisible())
        m_graph->update();
}

void CLumeoDlg::ApplyGraphSpan() {
    m_graph->SetSpan(m_graphSpan);
    m_graph->Refresh();
}

QWidget* CLumeoDlg::Graph() const {
    return m_graph.get();
}

void CLumeoDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_fullScreen == kNormal) {
        // The background is drawn scaled into the fixed 1050 x 730 area.
        painter.drawPixmap(QRect(0, 0, kWidth, kHeight), m_background);
    } else {
        painter.fillRect(rect(), to_qcolor(kBackColour));
        // The bar keeps a fixed distance from the bottom edge: on a 1080-pixel-high window it is
        // drawn at 1080 - kFullScreenBarFromBottom.
        painter.drawPixmap(kFullScreenBarLeft, height() - kFullScreenBarFromBottom, m_fullScreenBar);
    }
    painter.setFont(font_of_cell_height(font(), kLabelFontHeight));
    // Each label row is derived from its slider's current geometry, so the labels follow the
    // sliders in both modes.
    const auto row = [](const QWidget& slider) {
        const QRect g = slider.geometry();
        return to_qrect(label_row({g.x(), g.y(), g.width(), g.height()}));
    };
    draw_label_row(static_cast<int>(kSpeedLabels.size()), row(*m_speedSlider), painter, to_list(kSpeedLabels),
                   Qt::white);
    draw_label_row(static_cast<int>(kVolumeLabels.size()), row(*m_volumeSlider), painter,
                   to_list(kVolumeLabels), Qt::white);
    // The player paints last, over what the window has drawn.
    if (m_player)
        m_player->zur_paint();
}

void CLumeoDlg::keyPressEvent(QKeyEvent* e) {
    // Enter and Escape would close the dialog; the main window stays open and only leaves full
    // screen on them.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        if (m_fullScreen != kNormal)
            SetFullScreen(kNormal);
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void CLumeoDlg::mousePressEvent(QMouseEvent* e) {
    // Dragging works only in normal mode; in full screen a left press goes to QDialog.
    if (e->button() == Qt::LeftButton && m_fullScreen == kNormal) {
        // The background acts as the caption: dragging it moves the window.
        QWindow* window = windowHandle();
        // The window system's own move is tried first. If it is unavailable or refuses, the offset
        // from the frame corner is kept for a manual drag.
        if (window == nullptr || !window->startSystemMove()) {
            m_dragging = true;
            m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        e->accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

void CLumeoDlg::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        // Example: a press at (500, 300) with the frame at (400, 200) gives an offset of (100,
        // 100). Moving the pointer to (520, 310) then puts the frame at (420, 210).
        move(e->globalPosition().toPoint() - m_dragOffset);
        e->accept();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

void CLumeoDlg::mouseReleaseEvent(QMouseEvent* e) {
    // Any release ends a manual drag, whichever button was released.
    m_dragging = false;
    QDialog::mouseReleaseEvent(e);
}
