// TimeSetupPage: the PC's clock, updated every second, the command that writes the recorder's
// clock file "time.txt", and the recorder's time zone.
#pragma once

#include "setup_property_page.h"
#include "time_file.h"

#include <QBasicTimer>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TimeSetupPage : public SetupPropertyPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 497;
    static constexpr int kCaptionId = 147;
    static constexpr int kClockEdit = 1104, kSaveButton = 1105, kZoneList = 1140, kDaylightBox = 1438;
    static constexpr int kClockTimerId = 100;

    explicit TimeSetupPage(std::filesystem::path card_root, QWidget* parent = nullptr);

    // The selected zone text; nullopt when nothing is selected.
    std::optional<std::string> SelectedZone() const;

    // Replaces the PC clock (tests).
    void SetClockSource(std::function<setup::ClockTime()> clock) { m_clock = std::move(clock); }

public slots:
    // Command 1105: writes "time.txt" and tells the user whether it worked.
    void OnSaveTime();

protected:
    void OnInitDialog() override;
    void timerEvent(QTimerEvent* e) override;

private:
    void ShowClock();
    void OnZoneChanged(int index);

    QLineEdit* m_clockEdit = nullptr;
    QPushButton* m_save = nullptr;
    QComboBox* m_zones = nullptr;
    // The daylight-saving rule acts on this box, which is not the template's (hidden) box.
    QCheckBox* m_daylight = nullptr;
    QBasicTimer m_timer;
    std::function<setup::ClockTime()> m_clock;
};
