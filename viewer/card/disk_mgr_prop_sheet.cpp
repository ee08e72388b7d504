/*
 * Builds the unshown property sheet's tab strip and supplies the shared tab-caption setter.
 * OnInitDialog adds three blank pages first and then names each one through set_sheet_tab_text, so
 * the captions come from the language table.
 */
#include "disk_mgr_prop_sheet.h"

#include "viewer/language.h"
#include "white_tab_ctrl.h"

#include <QTabBar>

// Returns true whatever the index; QTabWidget::setTabText does nothing for an index out of range.
bool set_sheet_tab_text(QTabWidget& sheet_tabs, int tab, QString text) {
    sheet_tabs.setTabText(tab, text);
    return true;
}

CDiskMgrPropSheet::CDiskMgrPropSheet() = default;
CDiskMgrPropSheet::~CDiskMgrPropSheet() = default;

bool CDiskMgrPropSheet::OnInitDialog() {
    tabs_ = std::make_unique<skin::CWhiteTabCtrl>();
    tabs_->setObjectName(QString::number(kTabControlId));
    const char* keys[] = {"IDS_CAPTION_LIST", "IDS_CAPTION_DISK_FORMAT_SD", "IDS_CAPTION_DISK_CHECK"};
    for (int tab = 0; tab < 3; ++tab) {
        tabs_->addTab(new QWidget, QString()); // the tab strip owns its pages
        set_sheet_tab_text(*tabs_, tab, QString::fromStdString(language_text(keys[tab])));
    }
    tabs_->SetBandStart(kBandStart);
    return true;
}
