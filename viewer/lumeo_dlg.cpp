#include "viewer/lumeo_dlg.h"

#include "viewer/model_names.h"

CLumeoDlg::CLumeoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(kModelName));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setFixedSize(kWidth, kHeight);
}
