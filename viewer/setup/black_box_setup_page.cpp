/*
 * Builds the four-channel recorder page, fills it from the card, and keeps the value labels in
 * step with the sliders. OnInitDialog places each control at its template id and geometry, sets
 * texts from the language table, and calls LoadSetup last. LoadSetup pushes positions, labels and
 * list items from setup::load_black_box_setup onto the widgets and enables them only when a card
 * root is set. OnSliderAction rewrites a label through the same setup helpers when the user moves
 * a slider. FillValues later reads the live controls into SetupValues for the dialog's save.
 */
#include "black_box_setup_page.h"

#include "black_box_setup.h"
#include "ui_partition.h"
#include "viewer/dlg_progress.h"
#include "viewer/ui_helpers.h"

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

namespace {

// A plain wrapper, so the page's text lookups all take a language key.
QString text_of(std::string_view key) {
    return language_qtext(key);
}

// Setting Base as well as Window turns the lists' fields white too, not just the page behind them.
void white_background(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    w->setPalette(pal);
}

// A list with no current item (-1) gives nullopt, so the caller can tell "no selection" apart from
// any item's text.
std::optional<std::string> selected_text(const QComboBox* list) {
    if (list->currentIndex() < 0)
        return std::nullopt;
    return list->currentText().toStdString();
}

} // namespace

BlackBoxSetupPage::BlackBoxSetupPage(std::filesystem::path card_root, QWidget* parent)
    : SetupPropertyPage(std::move(card_root), kTemplateId, 293, 351, parent) {}

// Both steps are 1, so a click in the groove moves one position, like an arrow key. Labels follow
// actionTriggered rather than valueChanged, so LoadSetup's setValue calls leave the labels with
// the file's texts.
QSlider* BlackBoxSetupPage::MakeSlider(int id, int x, int y, int w, int h, int min, int max, bool ticks) {
    auto* s = Place(new QSlider(Qt::Horizontal, this), id, x, y, w, h);
    s->setRange(min, max);
    s->setPageStep(1);
    s->setTickPosition(ticks ? QSlider::TicksBothSides : QSlider::NoTicks);
    s->setTickInterval(1);
    // The lambda captures the slider itself, so a single handler serves every slider and tells
    // them apart by pointer.
    connect(s, &QAbstractSlider::actionTriggered, this, [this, s](int action) { OnSliderAction(s, action); });
    return s;
}

QLabel* BlackBoxSetupPage::MakeLabel(int id, int x, int y, int w, int h, const QString& text) {
    auto* label = Place(new QLabel(this), id, x, y, w, h);
    // Value labels show the card's texts as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void BlackBoxSetupPage::OnInitDialog() {
    white_background(this);
    // Group boxes first, so that the controls inside lie above them.
    auto group = [this](int id, int x, int y, int w, int h) {
        return Place(new QGroupBox(this), id, x, y, w, h);
    };
    QGroupBox* motion_group = group(1021, 5, 8, 162, 25);
    QGroupBox* buzzer_group = group(1181, 173, 8, 116, 25);
    QGroupBox* shock_group = group(1023, 5, 37, 284, 60);
    QGroupBox* driving_group = group(1161, 74, 44, 96, 51);
    QGroupBox* parking_group = group(1185, 173, 44, 96, 51);
    QGroupBox* battery_group = group(1024, 6, 103, 283, 26);
    QGroupBox* storage_group = group(1030, 6, 135, 283, 49);
    const std::array<QGroupBox*, 4> channel_groups{
        group(1169, 6, 189, 140, 73), group(1170, 149, 189, 140, 73), group(1171, 6, 264, 140, 73),
        group(1172, 149, 264, 140, 73)};

    m_motion = MakeSlider(kMotionSlider, 15, 18, 74, 13, 0, 3, true);
    m_motionLabel = MakeLabel(kMotionLabel, 100, 19, 64, 8, QStringLiteral("normal"));
    auto* buzzer_on = Place(new QRadioButton(this), kBuzzerOn, 187, 19, 31, 10);
    auto* buzzer_off = Place(new QRadioButton(this), kBuzzerOff, 230, 19, 48, 10);
    // Button ids 0 off and 1 on match BlackBoxSetup::buzzer_choice. LoadSetup checks
    // button(s.buzzer_choice), and BuzzerChoice reads checkedId.
    m_buzzer = new QButtonGroup(this);
    m_buzzer->addButton(buzzer_off, 0);
    m_buzzer->addButton(buzzer_on, 1);

    // Three rows for X, Y and Z. Index i is the driving column and 3 + i the parking column, the
    // same order as the six GSENSOR keys.
    const int axis_y[] = {55, 69, 82};
    const int slider_y[] = {53, 67, 81};
    const int value_y[] = {54, 68, 82};
    std::array<QLabel*, 6> axis{};
    for (int i = 0; i < 3; ++i) {
        axis[i] = MakeLabel(1163 + i, 86, axis_y[i], 15, 8);
        axis[3 + i] = MakeLabel(1166 + i, 186, axis_y[i], 15, 8);
        // The range 1..10 matches the clamp applied when the keys are read.
        m_shock[i] = MakeSlider(kShockSliders[i], 103, slider_y[i], 41, 13, 1, 10, true);
        m_shock[3 + i] = MakeSlider(kShockSliders[3 + i], 203, slider_y[i], 41, 13, 1, 10, true);
        m_shockLabel[i] = MakeLabel(kShockLabels[i], 149, value_y[i], 8, 8, QStringLiteral("5"));
        m_shockLabel[3 + i] = MakeLabel(kShockLabels[3 + i], 249, value_y[i], 8, 8, QStringLiteral("5"));
    }

    m_cutoffOff = Place(new QCheckBox(this), kCutoffOff, 9, 113, 47, 10);
    QLabel* voltage_caption = MakeLabel(1031, 59, 114, 35, 8);
    // Two units wider than the template, so that "11.6 V" clears the drop-down arrow.
    m_voltage = Place(new QComboBox(this), kVoltageList, 99, 111, 40, 13);
    QLabel* voltage_after = MakeLabel(1033, 142, 114, 24, 8);
    QLabel* time_caption = MakeLabel(1032, 177, 114, 35, 8);
    m_timeout = Place(new QComboBox(this), kTimeoutList, 215, 111, 31, 13);
    QLabel* time_after = MakeLabel(1034, 250, 114, 36, 8); // "hours later" needs 36 units

    QLabel* partition_caption = MakeLabel(1035, 15, 149, 24, 8);
    m_partition = Place(new QComboBox(this), kPartitionList, 42, 147, 37, 13);
    QLabel* legend =
        MakeLabel(kLegend, 94, 154, 187, 8,
                  QStringLiteral("D-Driving,    P-Parking,    N-Normal,    S-Shock,    M-Motion"));
    m_bar = Place(new UIPartition(this), kPartitionBar, 14, 164, 268, 12);

    struct ChannelPlace {
        int x0, x1, y0; // caption x, slider x, top of the group
    };
    // Channels in the order front, rear, left, right. The bottom pair sits 74 units lower.
    const ChannelPlace places[4] = {{9, 56, 0}, {152, 199, 0}, {9, 56, 74}, {152, 199, 74}};
    std::array<QLabel*, 12> captions{};
    for (int c = 0; c < 4; ++c) {
        const ChannelPlace& pl = places[c];
        const int dy = pl.y0;
        // Value labels start 40 units right of the slider's left edge, just past its 39-unit
        // width.
        const int label_x = pl.x1 + 40;
        // "Video quality" needs 45 units; the slider starts 47 units in.
        captions[c * 3] = MakeLabel(1174 + 4 * c, pl.x0, 204 + dy, 45, 8);
        captions[c * 3 + 1] = MakeLabel(1175 + 4 * c, pl.x0, 219 + dy, 50, 8);
        captions[c * 3 + 2] = MakeLabel(1176 + 4 * c, pl.x0, 235 + dy, 42, 8);
        // Range 0..2 matches quality_position.
        m_quality[c] = MakeSlider(kQualitySliders[c], pl.x1, 203 + dy, 39, 13, 0, 2, true);
        m_qualityLabel[c] = MakeLabel(kQualityLabels[c], label_x, 205 + dy, 48, 8, QStringLiteral("SUPER"));
        // Range 0..6 matches framerate_position's clamp.
        m_framerate[c] = MakeSlider(kFramerateSliders[c], pl.x1, 217 + dy, 39, 13, 0, 6, true);
        m_framerateLabel[c] =
            MakeLabel(kFramerateLabels[c], label_x - 1, 220 + dy, 9, 8, QStringLiteral("30"));
        // Two positions, so it has no tick marks.
        m_resolution[c] = MakeSlider(kResolutionSliders[c], pl.x1, 232 + dy, 39, 13, 0, 1, false);
        m_resolutionLabel[c] =
            MakeLabel(kResolutionLabels[c], label_x - 1, 234 + dy, 29, 8, QStringLiteral("720X480"));
        m_mirror[c] = Place(new QCheckBox(this), kMirrorBoxes[c], pl.x0 + 2, 249 + dy, 65, 10);
    }
    // The channel-one sound box is the only one that FillValues reads.
    m_audio = Place(new QCheckBox(this), kAudioBox, 65, 249, 36, 10);
    // Rows of {id, x, y, width} for three more sound boxes. They are created disabled and hidden,
    // and nothing reads them.
    const int other_audio[3][4] = {{1132, 206, 248, 40}, {1133, 65, 323, 36}, {1134, 206, 323, 40}};
    std::array<QCheckBox*, 3> audio_others{};
    for (int i = 0; i < 3; ++i) {
        audio_others[i] = Place(new QCheckBox(this), other_audio[i][0], other_audio[i][1], other_audio[i][2],
                                other_audio[i][3], 10);
        audio_others[i]->setEnabled(false);
        audio_others[i]->hide();
    }
    // Four boxes that no member keeps. They are hidden through their ids in the text step below.
    const int flip_x[] = {7, 61, 113, 165};
    const int flip_id[] = {1218, 1220, 1221, 1222};
    for (int i = 0; i < 4; ++i)
        Place(new QCheckBox(this), flip_id[i], flip_x[i], 333, 65, 10);

    // clicked fires only on a user click, not on LoadSetup's setChecked. LoadSetup therefore sets
    // the two lists' enabled state itself.
    connect(m_cutoffOff, &QCheckBox::clicked, this, &BlackBoxSetupPage::OnCutoffClicked);
    // activated fires only on a user choice. LoadSetup gives the bar the letter as read, not the
    // list text.
    connect(m_partition, &QComboBox::activated, this, &BlackBoxSetupPage::OnPartitionChanged);

    // Texts of the fill's first two steps.
    setWindowTitle(text_of("IDS_CAPTION_SETUP_PAGE"));
    for (int id : flip_id)
        Item<QWidget>(id)->hide();
    // Every mirror box is hidden, yet LoadSetup still sets their checks and FillValues still reads
    // them.
    for (QCheckBox* m : m_mirror)
        m->hide();
    // The audio box takes the hidden mirror box's place, keeping its right edge.
    m_audio->setGeometry(m_audio->geometry().adjusted(-85, 0, 0, 0));

    const char* channel_keys[] = {"IDS_CAPTION_VIEW_FRONT_TARSEL", "IDS_CAPTION_VIEW_REAR_TARSEL",
                                  "IDS_CAPTION_VIEW_LEFT_TARSEL", "IDS_CAPTION_VIEW_RIGHT_TARSEL"};
    for (int c = 0; c < 4; ++c) {
        channel_groups[c]->setTitle(text_of(channel_keys[c]));
        captions[c * 3]->setText(text_of("IDS_CAPTION_SETUP_ENCQUAL"));
        captions[c * 3 + 1]->setText(text_of("IDS_CAPTION_SETUP_FRAMERATE"));
        captions[c * 3 + 2]->setText(text_of("IDS_CAPTION_SETUP_RESOLUTION"));
        m_mirror[c]->setText(text_of("IDS_CAPTION_SETUP_REVERSE"));
    }
    motion_group->setTitle(text_of("IDS_CAPTION_SETUP_SENSITIVITY_MOTION"));
    buzzer_group->setTitle(text_of("IDS_CAPTION_SETUP_BUZZER"));
    buzzer_on->setText(text_of("IDS_CAPTION_SETUP_ON"));
    buzzer_off->setText(text_of("IDS_CAPTION_SETUP_OFF"));
    m_cutoffOff->setText(text_of("IDS_CAPTION_SETUP_OFF"));
    shock_group->setTitle(text_of("IDS_CAPTION_SETUP_SENSITIVITY_IMPACT"));
    driving_group->setTitle(text_of("IDS_CAPTION_SETUP_SENSITIVITY_DRIVING"));
    parking_group->setTitle(text_of("IDS_CAPTION_SETUP_SENSITIVITY_PARKING"));
    const char* axis_keys[] = {"IDS_CAPTION_SETUP_X", "IDS_CAPTION_SETUP_Y", "IDS_CAPTION_SETUP_Z"};
    for (int i = 0; i < 3; ++i) {
        axis[i]->setText(text_of(axis_keys[i]));
        axis[3 + i]->setText(text_of(axis_keys[i]));
    }
    battery_group->setTitle(text_of("IDS_CAPTION_SETUP_CUTOFF_TARSEL"));
    voltage_caption->setText(text_of("IDS_CAPTION_SETUP_VOLTAGE_TARSEL"));
    voltage_after->setText(text_of("IDS_CAPTION_SETUP_VOLTBELOW"));
    time_caption->setText(text_of("IDS_CAPTION_LIST_TIME"));
    time_after->setText(text_of("IDS_CAPTION_SETUP_AFTER_HOURS"));
    storage_group->setTitle(text_of("IDS_CAPTION_SETUP_STORAGE_TARSEL"));
    partition_caption->setText(text_of("IDS_CAPTION_LIST_TYPE"));
    legend->setText(text_of("IDS_SSTORAGE_TYPE_TARSEL"));
    m_audio->setText(text_of("IDS_CAPTION_SETUP_SOUND_RECORD"));
    for (QCheckBox* a : audio_others)
        a->setText(text_of("IDS_CAPTION_SETUP_SOUND_RECORD"));

    m_legendFont.setFamily(QStringLiteral("Arial"));
    m_legendFont.setPixelSize(11); // a cell height of 14 logical units
    legend->setFont(m_legendFont);
    QPalette legend_palette = legend->palette();
    legend_palette.setColor(QPalette::WindowText, QColor(45, 45, 45));
    legend->setPalette(legend_palette);

    // This runs last, after the template texts are set. Labels whose flag is clear keep "SUPER" or
    // "720X480", while the others are replaced.
    LoadSetup();
}

// Must run once only: insertItem appends, so a second call would list every item twice.
void BlackBoxSetupPage::LoadSetup() {
    const setup::BlackBoxSetup s = setup::load_black_box_setup(m_cardRoot);
    // An empty card root loads the defaults, and every control ends up disabled.
    const bool have_card = !m_cardRoot.empty();

    m_motion->setValue(s.motion_position);
    m_motionLabel->setText(text_of(s.motion_label_key));

    for (std::size_t i = 0; i < 6; ++i) {
        m_shock[i]->setValue(s.shock_position[i]);
        m_shockLabel[i]->setText(QString::fromStdString(s.shock_label[i]));
    }

    m_cutoffOff->setChecked(s.cutoff_off);
    // EnableControls leaves these two lists alone, so these lines alone decide their state:
    // enabled only with a card and cutoff not off.
    m_voltage->setEnabled(!s.cutoff_off && have_card);
    m_timeout->setEnabled(!s.cutoff_off && have_card);

    for (std::size_t i = 0; i < s.voltage.items.size(); ++i)
        m_voltage->insertItem(static_cast<int>(i), QString::fromStdString(s.voltage.items[i]));
    // A selection of -1 leaves the list showing no item.
    m_voltage->setCurrentIndex(s.voltage.selection);

    for (std::size_t i = 0; i < s.timeout_items.size(); ++i)
        m_timeout->insertItem(static_cast<int>(i), QString::fromStdString(s.timeout_items[i]));
    m_timeout->setCurrentIndex(s.timeout_selection);

    const char* letters[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i)
        m_partition->insertItem(i, QString::fromLatin1(letters[i]));
    m_partition->setCurrentIndex(s.partition_selection);
    // The bar gets the letter as read. A letter such as "X" shows "D" in the list but "X" on the
    // bar.
    m_bar->SetLetter(QString::fromStdString(s.partition_letter));

    for (std::size_t c = 0; c < 4; ++c) {
        const setup::ChannelSetup& ch = s.channels[c];
        m_quality[c]->setValue(ch.quality_position);
        // When the flag is clear, the slider sits at 2 but the label keeps its template text.
        if (ch.quality_label_set) {
            const setup::LabelText label = setup::quality_label(ch.quality_position);
            m_qualityLabel[c]->setText(
                text_of(label.key) +
                QString::fromLatin1(label.suffix.data(), static_cast<int>(label.suffix.size())));
        }
        m_framerate[c]->setValue(ch.framerate_position);
        // The raw text, e.g. "7" beside slider position 1.
        m_framerateLabel[c]->setText(QString::fromStdString(ch.framerate_label));
        m_resolution[c]->setValue(ch.resolution_position);
        if (ch.resolution_label_set)
            m_resolutionLabel[c]->setText(text_of(setup::resolution_label_key(ch.resolution_position)));
        m_mirror[c]->setChecked(ch.mirror);
    }
    m_audio->setChecked(s.audio);

    // Without a card, the buzzer buttons are disabled before one of them is checked.
    EnableControls(have_card);
    m_buzzer->button(s.buzzer_choice)->setChecked(true);
}

// Covers neither the voltage and timeout lists, whose state follows the cutoff box, nor the
// quality, frame-rate and resolution labels.
void BlackBoxSetupPage::EnableControls(bool enable) {
    QWidget* widgets[] = {
        m_motion, m_motionLabel, m_buzzer->button(1), m_buzzer->button(0), m_cutoffOff, m_partition,
        m_bar,    m_audio};
    for (QWidget* w : widgets)
        w->setEnabled(enable);
    for (std::size_t i = 0; i < 6; ++i) {
        m_shock[i]->setEnabled(enable);
        m_shockLabel[i]->setEnabled(enable);
    }
    for (std::size_t c = 0; c < 4; ++c) {
        m_quality[c]->setEnabled(enable);
        m_framerate[c]->setEnabled(enable);
        m_resolution[c]->setEnabled(enable);
        m_mirror[c]->setEnabled(enable);
    }
}

// actionTriggered fires with sliderPosition already at the action's target but before value
// changes, so the position is read from sliderPosition.
void BlackBoxSetupPage::OnSliderAction(QSlider* slider, int action) {
    // Line, page and thumb moves update the labels; Home and End move the slider only.
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderPageStepSub:
    case QAbstractSlider::SliderMove:
        break;
    default:
        return;
    }
    // The position the action leads to, held within the range.
    const int pos = std::clamp(slider->sliderPosition(), slider->minimum(), slider->maximum());
    // Moves use the move keys, which differ from the keys used when the page is filled.
    if (slider == m_motion) {
        m_motionLabel->setText(text_of(setup::motion_move_label_key(pos)));
        return;
    }
    for (std::size_t i = 0; i < 6; ++i)
        if (slider == m_shock[i]) {
            // The number replaces any out-of-range text read at load, e.g. "12" becomes "10" once
            // the slider moves.
            m_shockLabel[i]->setText(QString::number(pos));
            return;
        }
    for (std::size_t c = 0; c < 4; ++c) {
        if (slider == m_quality[c]) {
            const setup::LabelText label = setup::quality_label(pos);
            m_qualityLabel[c]->setText(
                text_of(label.key) +
                QString::fromLatin1(label.suffix.data(), static_cast<int>(label.suffix.size())));
            return;
        }
        if (slider == m_framerate[c]) {
            // Position 3 shows "15".
            m_framerateLabel[c]->setText(QString::fromStdString(setup::framerate_label(pos)));
            return;
        }
        if (slider == m_resolution[c]) {
            m_resolutionLabel[c]->setText(text_of(setup::resolution_label_key(pos)));
            return;
        }
    }
}

// Only a user click reaches here. Without a card the box is disabled, so the lists cannot be
// enabled this way.
void BlackBoxSetupPage::OnCutoffClicked() {
    const bool enable = !m_cutoffOff->isChecked();
    m_voltage->setEnabled(enable);
    m_timeout->setEnabled(enable);
}

void BlackBoxSetupPage::OnPartitionChanged(int index) {
    m_bar->SetLetter(m_partition->itemText(index));
}

// Before OnInitDialog there is no group, and with no button checked checkedId is -1; both cases
// answer 0.
int BlackBoxSetupPage::BuzzerChoice() const {
    return m_buzzer != nullptr && m_buzzer->checkedId() == 1 ? 1 : 0;
}

void BlackBoxSetupPage::FillValues(setup::SetupValues& v) const {
    // Leaves every value untouched until the page's controls exist.
    if (!IsCreated())
        return;
    v.buzzer_on = BuzzerChoice() == 1;
    v.motion_position = m_motion->value();
    for (std::size_t i = 0; i < 6; ++i)
        v.gsensor[i] = m_shockLabel[i]->text().toStdString();
    v.cutoff_off = m_cutoffOff->isChecked();
    v.voltage_item = selected_text(m_voltage);
    v.timeout_item = selected_text(m_timeout);
    // The language text of the zero-hour timeout goes along with the selected list text.
    v.timeout_none_text = language_text("IDS_CAPTION_COMBO_TIMEOUT_0TIME");
    v.partition_item = selected_text(m_partition);
    for (std::size_t c = 0; c < 4; ++c) {
        // Quality and resolution go as slider positions; frame rate goes as the label text, so an
        // untouched "7" passes on as "7".
        v.resolution_position[c] = m_resolution[c]->value();
        v.quality_position[c] = m_quality[c]->value();
        v.framerate[c] = m_framerateLabel[c]->text().toStdString();
        v.mirror[c] = m_mirror[c]->isChecked();
    }
    v.audio_on = m_audio->isChecked();
}
