// The playback engine's view of the main window: its texts, transport buttons, sliders, list,
// graph cursor and map.
#pragma once

#include "viewer/playback_engine.h"

#include <string>
#include <string_view>
#include <vector>

class CLumeoDlg;

class LumeoPlaybackView final : public trevik::PlaybackView {
public:
    explicit LumeoPlaybackView(CLumeoDlg& dlg) : m_dlg(dlg) {}

    bool IsFullScreen() const override;
    bool IsMapShown() const override;
    bool GraphShowsGValues() const override;
    int VolumeSliderPos() const override;

    void EnableButton(int id, bool enable) override;
    void ShowPlayButton(bool pause) override;
    void SetStepToolTips(std::string_view back_key, std::string_view forward_key) override;
    void SetSpeedSliderPos(int position) override;
    // The second-of-minute slider is never shown; its position is kept for nobody to read.
    void SetSecondSliderPos(int second) override { m_secondSlider = second; }

    void SetGTexts(const std::string& x, const std::string& y, const std::string& z) override;
    void SetPositionTexts(const std::string& latitude, const std::string& longitude) override;
    void SetMapPosition(const std::string& latitude, const std::string& longitude) override;
    void SetDateTimeTexts(const std::string& date, const std::string& time) override;

    void SelectListRows(const std::vector<int>& rows) override;
    void RepaintList() override;
    void SetGraphCursor(int timeline_second) override;
    void RepaintGraph() override;

private:
    void SetText(int id, const std::string& text);

    CLumeoDlg& m_dlg;
    int m_secondSlider = 0;
};
