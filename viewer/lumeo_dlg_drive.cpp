// The main window's driving-record command: the store builds the day records of the card's GPS
// logs and the driving-record dialog shows them.
#include "viewer/load_rules.h"
#include "viewer/lumeo_dlg.h"
#include "viewer/playback_engine.h"
#include "viewer/review/dlg_drive.h"
#include "viewer/store/data_ctrl.h"

#include <chrono>
#include <thread>

void CLumeoDlg::OnDrivingRecord() {
    if (m_engine->RowCount() <= 0)
        return;
    m_engine->SetState(trevik::kStateHold);
    // Lets the playback timer see the hold before the store is busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int days = m_data->BuildDriveRecords();
    trevik::CDlgDrive dialog(this);
    dialog.SetDayRecords(days, &m_data->drive_days);
    dialog.SetCardRoot(CardRoot().root);
    dialog.exec();
    m_engine->SetState(trevik::kStateReopen);
}
