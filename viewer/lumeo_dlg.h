#pragma once
// The main dialog of the viewer. For now an empty window of its final size; the main dialog's
// layout, controls and playback replace this file.

#include <QDialog>

class CLumeoDlg : public QDialog {
public:
    static constexpr int kTemplateId = 102;
    static constexpr int kWidth = 1050;
    static constexpr int kHeight = 730;

    explicit CLumeoDlg(QWidget* parent = nullptr);
};
