#include "about_page.h"

#include "viewer/model_names.h"
#include "viewer/ui_helpers.h"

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
    // The button's diagnostics re-run discarded every result; it stays hidden and does nothing.
    auto* hidden = Place(new QPushButton(this), kHiddenButton, 94, 157, 54, 14);
    hidden->hide();
    for (QLabel* l : {version, notice})
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    version->setText(VersionLine());
    notice->setText(QStringLiteral("Copyright (C) ") + QString::fromStdString(kModelName) +
                    QStringLiteral(". All rights reserved."));
}
