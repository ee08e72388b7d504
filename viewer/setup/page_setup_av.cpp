/*
 * Builds the recorder page's controls at fixed dialog positions, fills them from the card's
 * settings and turns them back into an AvSetup for saving. OnInitDialog creates labels, off/on
 * radio pairs and combo boxes, hides the rows and sliders this recorder does not use, loads
 * m_loaded with load_av_setup and sets the controls from it. Values starts from m_loaded, so
 * fields without a control keep their loaded values, and Save passes the result to save_av_setup.
 * Without a card the visible controls are disabled and Save returns false.
 */
#include "page_setup_av.h"

#include "setup_ini.h"
#include "viewer/ui_helpers.h"

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

CPageSetupAV::CPageSetupAV(std::filesystem::path card_root, QWidget* parent)
    : SetupPropertyPage(std::move(card_root), kTemplateId, 290, 352, parent) {}

void CPageSetupAV::OnInitDialog() {
    // Each label is 8 units high; an empty key leaves it without text, which the hidden rows use.
    auto label = [this](int id, int x, int y, int w, std::string_view key) {
        auto* l = Place(new QLabel(this), id, x, y, w, 8);
        if (!key.empty())
            l->setText(language_qtext(key));
        return l;
    };
    // One radio pair (off, on) on a row; value 0 selects the first button, 1 the second.
    auto pair = [this](int off_id, int on_id, int y) {
        auto* group = new QButtonGroup(this);
        auto* off =
            Place(new QRadioButton(language_qtext("IDS_CAPTION_SETUP_OFF"), this), off_id, 150, y, 50, 10);
        auto* on =
            Place(new QRadioButton(language_qtext("IDS_CAPTION_SETUP_ON"), this), on_id, 210, y, 50, 10);
        // Button ids 0 and 1 let checkedId() read the value back directly and let button(value)
        // select the matching button.
        group->addButton(off, 0);
        group->addButton(on, 1);
        return group;
    };

    auto* video = Place(new QGroupBox(this), 1258, 7, 70, 276, 90);
    video->setTitle(language_qtext("IDS_CAPTION_SETUP_VIDEO"));
    auto* sound_label = label(1239, 20, 21, 120, "IDS_CAPTION_SETUP_SOUND_RECORD");
    m_sound = pair(kSoundOff, kSoundOn, 20);
    auto* buzzer_label = label(1242, 20, 46, 120, "IDS_CAPTION_SETUP_BUZZER");
    m_buzzer = pair(kBuzzerOff, kBuzzerOn, 45);
    label(1091, 20, 90, 110, "IDS_CAPTION_SETUP_ENCQUAL");
    m_quality = Place(new QComboBox(this), kQualityList, 150, 88, 110, 14);
    label(1246, 20, 112, 110, "IDS_CAPTION_SETUP_FRAMERATE");
    m_framerate = Place(new QComboBox(this), kFramerateList, 150, 110, 110, 14);
    label(1248, 20, 134, 110, "IDS_CAPTION_SETUP_RESOLUTION");
    m_resolution = Place(new QComboBox(this), kResolutionList, 150, 132, 110, 14);
    label(1090, 20, 176, 120, "IDS_CAPTION_SETUP_REVERSE_REAR");
    m_mirror = pair(kMirrorOff, kMirrorOn, 175);
    // Plain text format shows the language strings exactly as written, without reading them as
    // rich text.
    for (QLabel* l : {sound_label, buzzer_label})
        l->setTextFormat(Qt::PlainText);

    // Rows this recorder does not use; they stay hidden.
    auto* flip_label = label(1092, 20, 200, 120, "");
    m_flip = pair(kFlipOff, kFlipOn, 200);
    auto* speaker_label = label(1264, 20, 224, 120, "IDS_CAPTION_SETUP_SPEAKER");
    m_speaker = pair(kSpeakerOff, kSpeakerOn, 224);
    // The unused rows are still created, so Values can read m_flip and m_speaker like the visible
    // pairs.
    std::vector<QWidget*> hidden{flip_label, speaker_label};
    for (QButtonGroup* g : {m_flip, m_speaker})
        for (QAbstractButton* b : g->buttons())
            hidden.push_back(b);
    // Four sliders with positions 0 to 2, one for each entry of kBrightnessSliders; each slider
    // action goes to OnHScroll, which updates that slider's label.
    for (int i = 0; i < 4; ++i) {
        auto* slider =
            Place(new QSlider(Qt::Horizontal, this), kBrightnessSliders[i], 60, 250 + 20 * i, 150, 14);
        slider->setRange(0, 2);
        slider->setPageStep(1);
        connect(slider, &QAbstractSlider::actionTriggered, this,
                [this, slider](int action) { OnHScroll(slider, action); });
        hidden.push_back(slider);
        hidden.push_back(label(kBrightnessLabels[i], 220, 252 + 20 * i, 50, ""));
    }
    for (QWidget* w : hidden)
        w->hide();

    // The settings are loaded before the combo boxes are filled, and each setCurrentIndex comes
    // after its items are inserted, so the loaded index points at an existing item.
    m_loaded = setup::load_av_setup(m_cardRoot);
    m_quality->insertItem(0, language_qtext("IDS_CAPTION_SETUP_NORMAL") + "(L)");
    m_quality->insertItem(1, language_qtext("IDS_CAPTION_SETUP_HIGH") + "(M)");
    m_quality->insertItem(2, language_qtext("IDS_CAPTION_SETUP_VERY_HIGH") + "(H)");
    m_quality->setCurrentIndex(m_loaded.quality_index);
    // Items read "1 fps", "2 fps" and so on, so index p stands for p + 1 fps.
    for (int p = 0; p < setup::kAvFramerateItems; ++p)
        m_framerate->insertItem(p, QStringLiteral("%1 fps").arg(p + 1));
    m_framerate->setCurrentIndex(m_loaded.framerate_index);
    // The entries of kAvResolutions are taken with an explicit size, so the text needs no
    // terminating null.
    for (int p = 0; p < 2; ++p)
        m_resolution->insertItem(
            p, QString::fromLatin1(setup::kAvResolutions[p].data(), setup::kAvResolutions[p].size()));
    m_resolution->setCurrentIndex(m_loaded.resolution_index);

    if (m_cardRoot.empty()) {
        // m_speaker is left out of the disabling; its buttons are hidden anyway.
        for (QWidget* w : std::initializer_list<QWidget*>{m_resolution, m_quality, m_framerate})
            w->setEnabled(false);
        for (QButtonGroup* g : {m_sound, m_buzzer, m_mirror, m_flip})
            for (QAbstractButton* b : g->buttons())
                b->setEnabled(false);
    }

    // button(value) finds a button only for ids 0 and 1, so the loaded switch values have to be 0
    // or 1 here.
    m_sound->button(m_loaded.sound_record)->setChecked(true);
    m_buzzer->button(m_loaded.buzzer)->setChecked(true);
    m_mirror->button(m_loaded.rear_mirror)->setChecked(true);
    m_flip->button(m_loaded.rear_flip)->setChecked(true);
    m_speaker->button(m_loaded.speaker)->setChecked(true);
}

void CPageSetupAV::OnHScroll(QSlider* slider, int action) {
    // Moves by line, page or drag; not the jumps to either end.
    if (action == QAbstractSlider::SliderToMinimum || action == QAbstractSlider::SliderToMaximum ||
        action == QAbstractSlider::SliderNoAction)
        return;
    // The slider is matched to its label by comparing objectName with the id as decimal text, so
    // slider 1406 updates label 1407. This relies on Place giving each widget its id as its name.
    for (int i = 0; i < 4; ++i) {
        if (slider->objectName() != QString::number(kBrightnessSliders[i]))
            continue;
        // sliderPosition follows the handle during a drag, so the label changes while the slider
        // moves; a label that is not found is skipped.
        if (auto* l = Item<QLabel>(kBrightnessLabels[i]))
            l->setText(language_qtext(setup::brightness_text_key(slider->sliderPosition())));
    }
}

setup::AvSetup CPageSetupAV::Values() const {
    // Before OnInitDialog has run the controls do not exist, so the loaded values are returned
    // unchanged.
    if (!IsCreated())
        return m_loaded;
    setup::AvSetup v = m_loaded;
    // A group with nothing checked gives checkedId -1, which counts as off, the same as 0.
    v.sound_record = m_sound->checkedId() == 1 ? 1 : 0;
    v.buzzer = m_buzzer->checkedId() == 1 ? 1 : 0;
    v.rear_mirror = m_mirror->checkedId() == 1 ? 1 : 0;
    v.rear_flip = m_flip->checkedId() == 1 ? 1 : 0;
    v.speaker = m_speaker->checkedId() == 1 ? 1 : 0;
    v.quality_index = m_quality->currentIndex();
    v.framerate_index = m_framerate->currentIndex();
    v.resolution_index = m_resolution->currentIndex();
    return v;
}

bool CPageSetupAV::Save() const {
    // Nothing is written without a card or before the controls exist.
    if (m_cardRoot.empty() || !IsCreated())
        return false;
    return setup::save_av_setup(m_cardRoot, Values());
}
