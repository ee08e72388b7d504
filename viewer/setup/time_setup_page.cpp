/*
 * Builds the time page: a read-only clock edit refreshed every second from a replaceable clock
 * source, a save button that writes the recorder's clock file, and a zone list preselected from
 * the card's SYSTEM TIMEZONE setting. OnInitDialog creates the widgets that ShowClock and
 * OnZoneChanged touch, and it starts the timer last, so clock updates begin only once the edit
 * exists. Without a card root the page falls back to GMT+09:00 and disables both saving and the
 * zone list.
 */
#include "time_setup_page.h"

#include "card_setup_file.h"
#include "setup_ini.h"
#include "viewer/language.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>

TimeSetupPage::TimeSetupPage(std::filesystem::path card_root, QWidget* parent)
    : SetupPropertyPage(std::move(card_root), kTemplateId, 290, 347, parent),
      m_clock(setup::local_clock_now) {}

void TimeSetupPage::OnInitDialog() {
    setWindowTitle(language_qtext("IDS_CAPTION_SETUP_TIME"));
    auto* title = Place(new QLabel(this), 1259, 10, 10, 200, 8);
    m_clockEdit = Place(new QLineEdit(this), kClockEdit, 10, 24, 120, 14);
    m_clockEdit->setReadOnly(true);
    m_save = Place(new QPushButton(this), kSaveButton, 140, 24, 70, 14);
    auto* zone_title = Place(new QLabel(this), 1260, 10, 52, 200, 8);
    m_zones = Place(new QComboBox(this), kZoneList, 10, 66, 270, 14);
    auto* daylight_box =
        Place(new QCheckBox(QStringLiteral("Automatically adjust clock for daylight saving time"), this),
              kDaylightBox, 10, 86, 270, 10);
    daylight_box->hide();
    m_daylight = new QCheckBox(); // no window of its own, as the rule's button object
    m_daylight->setParent(this);
    m_daylight->hide();

    title->setText(language_qtext("IDS_CAPTION_SETUP_TIME_BLACKBOX"));
    m_save->setText(language_qtext("IDS_CAPTION_SETUP_TIME_SAVE"));
    zone_title->setText(language_qtext("IDS_CAPTION_SETUP_TIMEZONE"));

    // Filled once now so the edit is not blank during the first second before the timer fires.
    ShowClock();

    std::string timezone = "GMT+09:00";
    if (!m_cardRoot.empty()) {
        timezone = setup::card_setup_value(m_cardRoot, setup::read_card_setup(m_cardRoot), "SYSTEM",
                                           "TIMEZONE", "GMT+09:00");
    }
    for (std::string_view zone : setup::time_zone_texts())
        m_zones->addItem(QString::fromUtf8(zone.data(), static_cast<int>(zone.size())));
    // time_zone_selection gives the last of the 32 texts containing the value, or -1 when none
    // does; -1 leaves no item selected, which SelectedZone then reports as nullopt.
    m_zones->setCurrentIndex(setup::time_zone_selection(timezone));

    if (m_cardRoot.empty()) {
        m_save->setEnabled(false);
        m_zones->setEnabled(false);
    }
    connect(m_save, &QPushButton::clicked, this, &TimeSetupPage::OnSaveTime);
    // activated is emitted only for user choices, so the preselection above does not run
    // OnZoneChanged.
    connect(m_zones, &QComboBox::activated, this, &TimeSetupPage::OnZoneChanged);
    m_timer.start(1000, this);
}

void TimeSetupPage::ShowClock() {
    m_clockEdit->setText(QString::fromStdString(setup::format_clock_text(m_clock())));
}

void TimeSetupPage::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_timer.timerId())
        ShowClock();
    else
        SetupPropertyPage::timerEvent(e);
}

void TimeSetupPage::OnSaveTime() {
    const bool written = setup::write_time_txt(m_cardRoot, m_clock());
    message_box_localized(
        language_qtext(written ? "IDS_CAPTION_SETUP_TIME_SAVE_COMPLETE" : "IDS_CAPTION_SETUP_TIME_SAVE_FAIL"),
        QMessageBox::Information);
}

void TimeSetupPage::OnZoneChanged(int index) {
    // The box is disabled first and re-enabled only for a text containing Melbourne; any other
    // zone also clears its check.
    m_daylight->setEnabled(false);
    if (m_zones->itemText(index).contains(QStringLiteral("Melbourne")))
        m_daylight->setEnabled(true);
    else
        m_daylight->setChecked(false);
}

std::optional<std::string> TimeSetupPage::SelectedZone() const {
    if (m_zones == nullptr || m_zones->currentIndex() < 0)
        return std::nullopt;
    return m_zones->currentText().toStdString();
}
