// CAboutPage: the last tab of the settings sheet, with the viewer's product and version line.
#pragma once

#include "setup_property_page.h"
#include "viewer/property_tree.h"

#include <string>

class CAboutPage : public SetupPropertyPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 106;
    static constexpr int kCaptionId = 165;
    static constexpr int kVersionLabel = 1219, kNoticeLabel = 1261, kHiddenButton = 1456;

    explicit CAboutPage(std::filesystem::path card_root, QWidget* parent = nullptr);

    // The fixed version line of this build: model name, " Version ", version and build date.
    static QString VersionLine();

    // What the hidden button computes: the diagnostics read of "test.prop" beside the program and
    // the update checker's command line for this version and the recorder cards found.
    struct Diagnostics {
        TestPropCheck test_prop;
        std::string update_arguments;
    };
    static Diagnostics RunDiagnostics();

public slots:
    // The hidden button 1456: runs the diagnostics and discards them; nothing is shown, written
    // or started.
    void OnHiddenButton();

protected:
    void OnInitDialog() override;
};
