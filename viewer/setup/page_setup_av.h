// CPageSetupAV: the recorder page of a two-channel recorder: sound recording, buzzer, the front
// channel's quality, frame rate and resolution, and rear mirroring. The settings dialog keeps one
// but does not put it on its sheet; the page can be placed on any sheet and saves its own keys.
#pragma once

#include "av_setup.h"
#include "setup_property_page.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QSlider;

class CPageSetupAV : public SetupPropertyPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 503;
    static constexpr int kCaptionId = 237;
    static constexpr int kResolutionList = 1025, kQualityList = 1026, kFramerateList = 1027;
    // Radio pairs (off, on).
    static constexpr int kSoundOff = 1240, kSoundOn = 1241, kBuzzerOff = 1244, kBuzzerOn = 1245;
    static constexpr int kMirrorOff = 1100, kMirrorOn = 1101, kFlipOff = 1102, kFlipOn = 1103;
    static constexpr int kSpeakerOff = 1265, kSpeakerOn = 1266;
    // Brightness sliders (front day, front night, rear day, rear night) and their labels.
    static constexpr int kBrightnessSliders[4] = {1406, 1409, 1411, 1412};
    static constexpr int kBrightnessLabels[4] = {1407, 1415, 1418, 1421};

    explicit CPageSetupAV(std::filesystem::path card_root, QWidget* parent = nullptr);

    // The values as the controls hold them (the defaults before the page is created).
    setup::AvSetup Values() const;
    // Writes the page's keys into the card's setup.ini. False without a card, before the page is
    // created, or when a write failed.
    bool Save() const;

protected:
    void OnInitDialog() override;

private:
    void OnHScroll(QSlider* slider, int action);

    setup::AvSetup m_loaded;
    QButtonGroup* m_sound = nullptr;
    QButtonGroup* m_buzzer = nullptr;
    QButtonGroup* m_mirror = nullptr;
    QButtonGroup* m_flip = nullptr;
    QButtonGroup* m_speaker = nullptr;
    QComboBox* m_resolution = nullptr;
    QComboBox* m_quality = nullptr;
    QComboBox* m_framerate = nullptr;
};
