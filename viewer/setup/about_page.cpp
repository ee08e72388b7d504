/*
 * The setup dialog's About page. It shows a centred version line and notice built from kModelName,
 * and has a hidden button whose click runs the update-check diagnostics and discards their
 * results.
 */
#include "about_page.h"

#include "viewer/drive_helpers.h"
#include "viewer/file_version.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"
#include "viewer/ui_helpers.h"
#include "viewer/update_launcher.h"

#include <QLabel>
#include <QPushButton>

CAboutPage::CAboutPage(std::filesystem::path card_root, QWidget* parent)
    : SetupPropertyPage(std::move(card_root), kTemplateId, 241, 220, parent) {}

QString CAboutPage::VersionLine() {
    return QString::fromStdString(kModelName) + QStringLiteral(" Version 1.0.0_20151106");
}

void CAboutPage::OnInitDialog() {
    setWindowTitle(language_qtext("IDS_CAPTION_SETUP_ABOUT"));
    auto* version = Place(new QLabel(this), kVersionLabel, 10, 55, 221, 8);
    auto* notice = Place(new QLabel(this), kNoticeLabel, 10, 75, 221, 8);
    auto* hidden = Place(new QPushButton(this), kHiddenButton, 94, 157, 54, 14);
    // The button is hidden but stays connected, so its slot runs only if the button is clicked.
    hidden->hide();
    connect(hidden, &QPushButton::clicked, this, &CAboutPage::OnHiddenButton);
    for (QLabel* l : {version, notice})
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    version->setText(VersionLine());
    notice->setText(QStringLiteral("Copyright (C) ") + QString::fromStdString(kModelName) +
                    QStringLiteral(". All rights reserved."));
}

CAboutPage::Diagnostics CAboutPage::RunDiagnostics() {
    // Collects the test-property check for the module folder, together with update-checker
    // arguments built from ms, ls and the recorder drives found.
    Diagnostics d;
    d.test_prop = check_test_prop(module_folder());
    // ms and ls start at 0 and are passed on however get_file_version leaves them.
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    get_file_version(ms, ls);
    std::vector<plat::Drive> found;
    // found starts empty and holds whatever drives find_recorder_drive adds, possibly none.
    find_recorder_drive(found);
    d.update_arguments = update_checker_arguments(ms, ls, found);
    return d;
}

void CAboutPage::OnHiddenButton() {
    // The same reads as the main window's update command, for nobody: the results are dropped.
    [[maybe_unused]] const Diagnostics discarded = RunDiagnostics();
}
