#pragma once
// The update checker's about box.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    // Template 100: 170 x 62 dialog units.
    static constexpr int kTemplateId = 100;
    static constexpr int kIconId = 999;
    // The static that shows icon 999.
    static constexpr const char* kIconName = "icon999";

    explicit CAboutDlg(QWidget* parent = nullptr);
};
