// BlackBoxSetupPage: the settings of a four-channel recorder (motion and shock sensitivity,
// buzzer, battery protection, partition preset, and quality, frame rate, resolution per channel).
// It fills its controls from the card's setup.ini once; the settings dialog's save reads them.
#pragma once

#include "setup_property_page.h"
#include "setup_values.h"

#include <QFont>

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class UIPartition;

class BlackBoxSetupPage : public SetupPropertyPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 528;
    static constexpr int kCaptionId = 145;
    // Control ids of the template.
    static constexpr int kMotionSlider = 1139, kMotionLabel = 1153;
    static constexpr std::array<int, 6> kShockSliders{1135, 1136, 1137, 1141, 1142, 1143};
    static constexpr std::array<int, 6> kShockLabels{1155, 1156, 1157, 1158, 1159, 1160};
    static constexpr int kBuzzerOff = 1212, kBuzzerOn = 1217;
    static constexpr int kCutoffOff = 1269, kVoltageList = 1199, kTimeoutList = 1200;
    static constexpr int kPartitionList = 1029, kPartitionBar = 1198, kLegend = 1036;
    static constexpr std::array<int, 4> kQualitySliders{1145, 1147, 1149, 1151};
    static constexpr std::array<int, 4> kFramerateSliders{1146, 1148, 1150, 1152};
    static constexpr std::array<int, 4> kResolutionSliders{1197, 1201, 1202, 1203};
    static constexpr std::array<int, 4> kQualityLabels{1189, 1190, 1191, 1192};
    static constexpr std::array<int, 4> kFramerateLabels{1193, 1194, 1195, 1196};
    static constexpr std::array<int, 4> kResolutionLabels{1204, 1205, 1206, 1207};
    static constexpr std::array<int, 4> kMirrorBoxes{1213, 1214, 1215, 1216};
    static constexpr int kAudioBox = 1131;

    explicit BlackBoxSetupPage(std::filesystem::path card_root, QWidget* parent = nullptr);

    // 0 off, 1 on: the buzzer radio pair's choice.
    int BuzzerChoice() const;
    // This page's part of the settings save, read from the live controls.
    void FillValues(setup::SetupValues& values) const;

    UIPartition* PartitionBar() const { return m_bar; }

protected:
    void OnInitDialog() override;

private:
    void LoadSetup();
    void EnableControls(bool enable);
    void OnSliderAction(QSlider* slider, int action);
    void OnCutoffClicked();
    void OnPartitionChanged(int index);

    QSlider* MakeSlider(int id, int x, int y, int w, int h, int min, int max, bool ticks);
    QLabel* MakeLabel(int id, int x, int y, int w, int h, const QString& text = {});

    QSlider* m_motion = nullptr;
    QLabel* m_motionLabel = nullptr;
    std::array<QSlider*, 6> m_shock{};
    std::array<QLabel*, 6> m_shockLabel{};
    QCheckBox* m_cutoffOff = nullptr;
    QComboBox* m_voltage = nullptr;
    QComboBox* m_timeout = nullptr;
    QComboBox* m_partition = nullptr;
    UIPartition* m_bar = nullptr;
    std::array<QSlider*, 4> m_quality{};
    std::array<QSlider*, 4> m_framerate{};
    std::array<QSlider*, 4> m_resolution{};
    std::array<QLabel*, 4> m_qualityLabel{};
    std::array<QLabel*, 4> m_framerateLabel{};
    std::array<QLabel*, 4> m_resolutionLabel{};
    std::array<QCheckBox*, 4> m_mirror{};
    QCheckBox* m_audio = nullptr;
    QButtonGroup* m_buzzer = nullptr;
    QFont m_legendFont;
};
