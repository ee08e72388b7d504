/*
 * Sets the application name and gives up when the user folders or the network library are
 * unavailable. Otherwise it shows the update window modally and returns false once that window
 * closes.
 */
#include "updater/ombrel_app.h"

#include "platform/http/http_stream.h"
#include "updater/ombrel_dlg.h"
#include "viewer/message_box.h"
#include "viewer/model_names.h"
#include "viewer/test_log.h"

#include <QApplication>
#include <QMessageBox>

bool COmbrelApp::InitInstance() {
    QApplication::setApplicationName(QString::fromStdString(kModelName));
    if (stop_without_user_folders())
        return false;
    if (!plat::http_global_init()) {
        // "The network library could not be started."
        QMessageBox::warning(nullptr, QString::fromStdString(kModelName),
                             QString::fromUtf8("Windows 소켓을 초기화하지 못했습니다."));
        return false;
    }
    COmbrelDlg dlg(UpdateSettings::from_build(), command_line_);
    // Queued, so these log lines run only after exec has started the dialog's event loop.
    QMetaObject::invokeMethod(
        &dlg,
        [&dlg] {
            test_log("update checker pid: " + QString::number(QCoreApplication::applicationPid()));
            test_log("installers' key: " +
                     (dlg.public_key_problem().empty()
                          ? QStringLiteral("taken")
                          : "none: " + QString::fromStdString(dlg.public_key_problem())));
            test_log("update window shown: " +
                     dlg.control(COmbrelDlg::kViewerVersionId)->property("text").toString() + " | " +
                     dlg.control(COmbrelDlg::kFirmwareVersionId)->property("text").toString());
        },
        Qt::QueuedConnection);
    dlg.exec();
    // False even on success. main ignores the value and returns 0.
    return false;
}
