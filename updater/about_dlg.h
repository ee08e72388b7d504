#pragma once
// The update checker's about box.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    // Template 100: 170 x 62 dialog units.
    static constexpr int kTemplateId = 100;

    explicit CAboutDlg(QWidget* parent = nullptr);
};
