/*
 * Builds the play list page: it lays out its controls in dialog units, fills the drive box with
 * the recorder cards found, and lists the recordings of the chosen card that pass the filter
 * boxes, one checked row each. SetUpPage hides the date range, moves the filter row and list up,
 * sets the default filters and runs the first ScanCard. Any filter or drive change, and
 * OnDrivesChanged, scans again from scratch. Controls are found by findChild with their numeric id
 * as object name. When no card is listed, note_ lies over the list to say why.
 */
#include "page_play_list.h"

#include "calendar_math.h"
#include "colored_list_ctrl.h"
#include "dlg_calendar.h"
#include "platform/drives/drive_table.h"
#include "platform/text/path_qstring.h"
#include "viewer/dlg_progress.h"
#include "viewer/drive_helpers.h"
#include "viewer/language.h"
#include "viewer/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidgetItem>

#include <array>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// QComboBox has no setText, so the text step is compiled only for other control types; the object
// name is the id as a number, which is how SetUpPage finds the control again.
template <class W> W* make_control(QWidget* parent, int id, QRect rect, const QString& text = {}) {
    auto* w = new W(parent); // owned by the parent
    w->setObjectName(QString::number(id));
    w->setGeometry(rect);
    if constexpr (!std::is_same_v<W, QComboBox>) {
        w->setText(text);
    }
    return w;
}

QGroupBox* make_group(QWidget* parent, int id, QRect rect) {
    auto* g = new QGroupBox(parent);
    g->setObjectName(QString::number(id));
    g->setGeometry(rect);
    return g;
}

// Height of a closed drop-down list with the dialog's 8-point font.
constexpr int kComboHeight = 21;

// Text shown in the drive box when no card was found; anything longer than "E:\" is no drive.
constexpr int kMaxDriveTextLength = 3;

} // namespace

CPagePlayList::CPagePlayList(QWidget* parent) : QWidget(parent) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(dialog_units_x(319), dialog_units_y(351));

    make_control<QLabel>(this, kDriveLabelId, dialog_rect(9, 17, 89, 8));
    // The rect's height of 70 units is the open list's; the closed box is then cut to kComboHeight
    // pixels.
    drive_box_ = make_control<QComboBox>(this, kDriveBoxId, dialog_rect(105, 14, 146, 70));
    drive_box_->resize(drive_box_->width(), kComboHeight);
    make_control<QLabel>(this, kDateLabelId, dialog_rect(9, 40, 89, 8));
    make_control<QPushButton>(this, kFromDateId, dialog_rect(104, 35, 80, 17));
    make_control<QLabel>(this, kTildeId, dialog_rect(192, 40, 8, 8), "~");
    make_control<QPushButton>(this, kToDateId, dialog_rect(207, 35, 80, 17));
    make_group(this, kAllGroupId, dialog_rect(10, 61, 45, 30));
    // The groups, check boxes and radio buttons are all children of the page, not of their group
    // boxes. driving_ and parking_ are therefore the page's only two radio buttons and exclude
    // each other.
    all_ = make_control<QCheckBox>(this, kAllId, dialog_rect(19, 73, 33, 10));
    make_group(this, kEngineGroupId, dialog_rect(60, 61, 99, 30));
    driving_ = make_control<QRadioButton>(this, kDrivingId, dialog_rect(67, 73, 38, 10));
    parking_ = make_control<QRadioButton>(this, kParkingId, dialog_rect(115, 73, 39, 10));
    make_group(this, kEventGroupId, dialog_rect(164, 61, 145, 30));
    normal_ = make_control<QCheckBox>(this, kNormalId, dialog_rect(173, 73, 38, 10));
    shock_ = make_control<QCheckBox>(this, kShockId, dialog_rect(211, 73, 36, 10));
    motion_ = make_control<QCheckBox>(this, kMotionId, dialog_rect(246, 73, 58, 10));
    list_ = new skin::CColoredListCtrl(this);
    list_->setObjectName(QString::number(kListId));
    list_->setGeometry(dialog_rect(10, 96, 299, 234));
    auto* select_all = make_control<QPushButton>(this, kSelectAllId, dialog_rect(9, 333, 94, 17));
    auto* unselect_all = make_control<QPushButton>(this, kUnselectAllId, dialog_rect(113, 333, 94, 17));
    auto* invert = make_control<QPushButton>(this, kInvertId, dialog_rect(215, 333, 94, 17));

    connect(select_all, &QPushButton::clicked, this, &CPagePlayList::OnSelectAll);
    connect(unselect_all, &QPushButton::clicked, this, &CPagePlayList::OnUnselectAll);
    connect(invert, &QPushButton::clicked, this, &CPagePlayList::OnInvertSelection);
    connect(all_, &QCheckBox::clicked, this, &CPagePlayList::OnAllFilter);
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{normal_, shock_, motion_, driving_, parking_}) {
        connect(b, &QAbstractButton::clicked, this, &CPagePlayList::OnFilterChanged);
    }
    // CBN_SELCHANGE: a choice of the user, not a selection made by the page itself.
    connect(drive_box_, &QComboBox::activated, this, &CPagePlayList::OnFilterChanged);

    // A label over the list, shown only by FillDriveBox; it lets mouse events through to the list
    // beneath it.
    note_ = new QLabel(this);
    note_->setObjectName("note");
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note_->setAttribute(Qt::WA_TransparentForMouseEvents);
    note_->hide();

    // Shown over the page only while ScanCard runs, with its bar at 0 to 100 percent.
    progress_ = std::make_unique<DlgProgress>(this);
    progress_->progress()->setRange(0, 100);
    progress_->progress()->setValue(0);
    progress_->hide();

    // Last, because it reads and moves the controls made above.
    SetUpPage();
}

CPagePlayList::~CPagePlayList() = default;

void CPagePlayList::SetUpColumns() {
    // Wide enough for a five-digit row number beside its check box (50 pixels cut "1000").
    list_->InsertColumn(0, language_qtext("IDS_CAPTION_LIST_NUMBER"), 58);
    list_->InsertColumn(1, language_qtext("IDS_CAPTION_LIST_DATE"), 75);
    list_->InsertColumn(2, language_qtext("IDS_CAPTION_LIST_TIME"), 60);
    list_->InsertColumn(3, language_qtext("IDS_CAPTION_LIST_TYPE"), 90);
    // Holds the file name, whatever its caption says. It takes the width the list has left rather
    // than 275 pixels, which would run past the list's edge: the longest name fits, and the list needs
    // no sideways scrolling.
    list_->InsertColumn(4, language_qtext("IDS_CAPTION_LIST_PATH"), 275);
    list_->header()->setStretchLastSection(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Alternate rows in two colours.
    list_->SetRowColors(kEvenRowColor, kOddRowColor);
    // Extended selection lets several rows be selected at once; OnInvertSelection works on every
    // selected row.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void CPagePlayList::FillDriveBox() {
    // Rebuilt from the drive table each time, so a card taken out or put in since the last fill is
    // taken into account.
    drive_box_->clear();
    const std::vector<plat::Drive> drives = plat::drive_table().drives();
    std::vector<plat::Drive> cards;
    find_recorder_drive_in(drives, cards);
    // With no card the box holds one entry with no data, so ScanCard finds no root and lists
    // nothing.
    if (cards.empty()) {
        drive_box_->addItem(language_qtext("IDS_CAPTION_DISK_NONE"));
    }
    for (const plat::Drive& d : cards) {
        // The root as exact text: a mount folder whose name is not UTF-8 comes back as its bytes.
        drive_box_->addItem(QString::fromStdString(d.text()), plat::path_to_qstring(d.root));
    }
    // The first card is chosen; with several cards the user picks another.
    drive_box_->setCurrentIndex(0);

    // A card the system does not mount is no recorder card, but the user sees it in the format page:
    // said here, so that an empty list does not look like a card without recordings.
    QStringList notes;
    // Letters below D are skipped, and so is any mounted drive, since a mounted card is either
    // listed or is no recorder card.
    for (const plat::Drive& d : drives) {
        if (d.letter < 'D' || d.mounted())
            continue;
        const QString drive = QString::fromStdString(d.text());
        if (d.raw())
            notes << QString("The card in %1 has no file system (RAW): it holds no recordings. Formatting it "
                             "on the format tab makes it usable.")
                         .arg(drive);
        else
            notes << QString("The card in %1 (%2) is not mounted: its recordings cannot be read.")
                         .arg(drive, QString::fromStdString(d.file_system));
    }
    note_->setText(notes.join("\n"));
    // The note is shown only when the list would stay empty: no recorder card and at least one
    // unmounted card to explain.
    note_->setVisible(cards.empty() && !notes.isEmpty());
}

void CPagePlayList::PlaceNote() {
    // Inside the list, under its header.
    const int header = list_->header()->sizeHint().height();
    // The list's rectangle inset by 8 pixels on each side, with its top pushed below the header.
    // This depends on the list's final geometry, so it runs after SetUpPage has moved the list.
    note_->setGeometry(list_->geometry().adjusted(8, header + 8, -8, -8));
}

void CPagePlayList::SetUpPage() {
    findChild<QLabel*>(QString::number(kDriveLabelId))->setText(language_qtext("IDS_CAPTION_LIST_SD"));
    SetUpColumns();
    FillDriveBox();

    // Group boxes take the text as their title and buttons as their text; the All group and its
    // check box share one key.
    const std::array<std::pair<int, const char*>, 12> texts = {{
        {kSelectAllId, "IDS_CAPTION_LIST_SELECT_ALL"},
        {kUnselectAllId, "IDS_CAPTION_LIST_UNSELECT_ALL"},
        {kInvertId, "IDS_CAPTION_LIST_SELECT_REVERSE"},
        {kAllGroupId, "IDS_CAPTION_MODE_ALL"},
        {kAllId, "IDS_CAPTION_MODE_ALL"},
        {kEngineGroupId, "IDS_PLAYLIST_ENGINE_STATUS"},
        {kDrivingId, "IDS_CAPTION_SETUP_PARTITION_DRIVING"},
        {kParkingId, "IDS_CAPTION_SETUP_PARTITION_PARKING"},
        {kEventGroupId, "IDS_PLAYLIST_EVENT_TYPE"},
        {kNormalId, "IDS_PLAYLIST_EVENT_NORMAL"},
        {kShockId, "IDS_CAPTION_SETUP_PARTITION_SHOCK"},
        {kMotionId, "IDS_PLAYLIST_EVENT_MOTION"},
    }};
    for (const auto& [id, key] : texts) {
        QWidget* w = findChild<QWidget*>(QString::number(id));
        if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(language_qtext(key));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(language_qtext(key));
        }
    }

    // The date range is not offered; the filter row moves up into its place.
    for (int id : {kDateLabelId, kTildeId, kFromDateId, kToDateId}) {
        findChild<QWidget*>(QString::number(id))->hide();
    }
    // The groups go 20 pixels below the drive box, and their buttons 20 pixels below the groups'
    // tops.
    const int groups_top = drive_box_->y() + drive_box_->height() + 20;
    auto move_top = [this](int id, int top) {
        QWidget* w = findChild<QWidget*>(QString::number(id));
        w->move(w->x(), top);
        return w;
    };
    for (int id : {kAllGroupId, kEngineGroupId, kEventGroupId}) {
        move_top(id, groups_top);
    }
    for (int id : {kAllId, kDrivingId, kParkingId, kNormalId, kShockId, kMotionId}) {
        move_top(id, groups_top + 20);
    }
    QWidget* event_group = findChild<QWidget*>(QString::number(kEventGroupId));
    const int list_bottom = list_->y() + list_->height();
    // The list now starts 20 pixels below the event group and keeps its old bottom edge, so it
    // grows by the height the date row gave up.
    const int list_top = event_group->y() + event_group->height() + 20;
    list_->setGeometry(list_->x(), list_top, list_->width(), list_bottom - list_top);
    PlaceNote();

    // By default every recording is shown. With All checked, the other filters are disabled, as
    // OnAllFilter would leave them.
    all_->setChecked(true);
    driving_->setChecked(true);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{normal_, shock_, motion_}) {
        b->setChecked(true);
    }
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{normal_, motion_, shock_, driving_, parking_}) {
        b->setEnabled(false);
    }
    ScanCard(drive_box_->currentText());
}

// The driving radio button is not read: with the two radio buttons excluding each other, parking
// unchecked means driving.
card::PlayListFilters CPagePlayList::Filters() const {
    card::PlayListFilters f;
    f.all = all_->isChecked();
    f.parking = parking_->isChecked();
    f.normal = normal_->isChecked();
    f.motion = motion_->isChecked();
    f.shock = shock_->isChecked();
    return f;
}

// The argument is not used: the drive comes from the box's current text, and its root path from
// the entry's data.
int CPagePlayList::ScanCard(const QString&) {
    const card::PlayListFilters filters = Filters();
    const QString drive = drive_box_->currentText();
    // A drive's text such as "E:\" has three characters. The none entry, or an empty box, returns
    // 0 before the list is touched or a scan begins.
    if (drive.isEmpty() || drive.size() > kMaxDriveTextLength) {
        return 0;
    }
    list_->DeleteAllItems();
    std::optional<fs::path> folder;
    const QString root = drive_box_->currentData().toString();
    if (!root.isEmpty()) {
        folder = card::find_play_list_folder(plat::path_from_qstring(root));
    }
    if (!folder) {
        return 0; // no recording folder: an empty list
    }

    // The file count gives scan_recording_folder the total its percent steps are measured against.
    const int file_total = card::CountFiles(*folder);
    QProgressBar* bar = progress_->progress();
    progress_->ShowOver(this, 0);
    // The type names are looked up in the current language once per scan, not once per file.
    std::array<std::string, 6> type_texts;
    for (std::size_t t = 0; t < card::kPlayListTypes.size(); ++t) {
        type_texts[t] = language_text(card::kPlayListTypes[t].text_key);
    }
    const std::vector<card::PlayListFile> files = card::scan_recording_folder(
        *folder, filters, type_texts, file_total, [this](int percent) { progress_->Step(percent); });

    // Each row gets the five texts of play_list_rows and starts checked.
    for (const card::PlayListRow& row : card::play_list_rows(files)) {
        auto item = std::make_unique<QTreeWidgetItem>();
        for (int c = 0; c < 5; ++c) {
            item->setText(c, QString::fromStdString(row.columns[static_cast<std::size_t>(c)]));
        }
        item->setCheckState(0, Qt::Checked);
        list_->addTopLevelItem(item.release()); // the list owns its rows
    }
    // The bar is reset to 0 so that the next scan starts from an empty bar.
    progress_->hide();
    bar->setValue(0);
    return list_->GetItemCount();
}

// Reads the rows back from the list as they now stand, with each row's check box, including any
// changes the user made.
std::vector<card::PlayListRow> CPagePlayList::Rows() const {
    std::vector<card::PlayListRow> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        card::PlayListRow row;
        for (int c = 0; c < 5; ++c) {
            row.columns[static_cast<std::size_t>(c)] = item->text(c).toStdString();
        }
        row.checked = item->checkState(0) == Qt::Checked;
        rows.push_back(std::move(row));
    }
    return rows;
}

QString CPagePlayList::SelectedDriveText() const {
    return drive_box_->currentText();
}

void CPagePlayList::OnSelectAll() {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        list_->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
}

void CPagePlayList::OnUnselectAll() {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        list_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }
}

// Flips the check box of each selected row and of the focused row, even when the focused row is
// not selected. For example, with rows 1 and 2 selected and the focus on row 5, rows 1, 2 and 5
// change.
void CPagePlayList::OnInvertSelection() {
    const QTreeWidgetItem* focused = list_->currentItem();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->isSelected() || item == focused) {
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    }
}

void CPagePlayList::OnAllFilter() {
    // With All unchecked the five filters can be changed; with it checked they are disabled but
    // keep their states. Either way the list is scanned again.
    const bool free = !all_->isChecked();
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{normal_, motion_, shock_, driving_, parking_}) {
        b->setEnabled(free);
    }
    ScanCard(drive_box_->currentText());
}

void CPagePlayList::OnFilterChanged() {
    ScanCard(drive_box_->currentText());
}

// Called when drives come or go: refills the box, which picks the first card again, then scans it.
int CPagePlayList::OnDrivesChanged() {
    FillDriveBox();
    ScanCard(drive_box_->currentText());
    return 0;
}

void CPagePlayList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

// run_calendar, when set, is used in place of the dialog's own exec. A cancelled dialog leaves the
// date and the list as they are.
void CPagePlayList::OnToDateButton() {
    auto* to = findChild<QPushButton*>(QString::number(kToDateId));
    DlgCalendar calendar(this);
    calendar.mode = DlgCalendar::kCompactMoved;
    calendar.date_text = to->text();
    if ((run_calendar ? run_calendar(calendar) : calendar.exec()) != QDialog::Accepted)
        return;
    ApplyToDate(calendar.date_text);
    ScanCard();
}

void CPagePlayList::ApplyToDate(const QString& picked) {
    const QString from = findChild<QPushButton*>(QString::number(kFromDateId))->text();
    // Dates are compared by their date_number values; a To date equal to the From date is
    // accepted.
    if (card::date_number(picked.toStdString()) < card::date_number(from.toStdString())) {
        // An earlier To date shows the warning, and the To button keeps its old text.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral(TREVIK_MODEL_NAME),
                        language_qtext("IDS_CAPTION_SD_CARD_CALENDAR_WARNING"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    findChild<QPushButton*>(QString::number(kToDateId))->setText(picked);
}
