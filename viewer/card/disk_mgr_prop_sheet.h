// CDiskMgrPropSheet: the card manager's property sheet, kept as the card manager's member but never
// shown; and set_sheet_tab_text, which the settings sheet shares.
#pragma once

#include <QString>

#include <memory>

class QTabWidget;

namespace skin {
class CWhiteTabCtrl;
}

// Sets the caption of one tab of a sheet's tab control. Always true, as the sheet reports it.
bool set_sheet_tab_text(QTabWidget& sheet_tabs, int tab, QString text);

class CDiskMgrPropSheet {
public:
    static constexpr const char* kCaption = "DiskMgr";
    static constexpr int kTabControlId = 0x3020;
    static constexpr int kBandStart = 233;

    CDiskMgrPropSheet();
    ~CDiskMgrPropSheet();
    CDiskMgrPropSheet(const CDiskMgrPropSheet&) = delete;
    CDiskMgrPropSheet& operator=(const CDiskMgrPropSheet&) = delete;

    // Creates the sheet's white tab strip (owned by the sheet) with the three card-manager
    // captions. Nothing in the viewer calls it: the card manager shows its own tab strip.
    bool OnInitDialog();

    skin::CWhiteTabCtrl* TabControl() const { return tabs_.get(); }

private:
    std::unique_ptr<skin::CWhiteTabCtrl> tabs_;
};
