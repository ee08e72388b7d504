// CAboutPage: the last tab of the settings sheet, with the viewer's product and version line.
#pragma once

#include "setup_property_page.h"

class CAboutPage : public SetupPropertyPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 106;
    static constexpr int kCaptionId = 165;
    static constexpr int kVersionLabel = 1219, kNoticeLabel = 1261, kHiddenButton = 1456;

    explicit CAboutPage(std::filesystem::path card_root, QWidget* parent = nullptr);

    // The fixed version line of this build: model name, " Version ", version and build date.
    static QString VersionLine();

protected:
    void OnInitDialog() override;
};
