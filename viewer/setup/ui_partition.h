// UIPartition: the partition ratio bar of the recorder page. Draws the segments of a preset letter
// with their labels; it handles no input.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <array>

class UIPartition : public QWidget {
    Q_OBJECT
public:
    explicit UIPartition(QWidget* parent = nullptr);

    // The preset letter, exactly as the setup file or the partition list has it.
    void SetLetter(const QString& letter);
    const QString& Letter() const { return m_letter; }

    // Shares in percent (driving-normal, driving-shock, parking-motion, parking-shock) of the
    // free-ratio variant; kept for it, not drawn.
    std::array<int, 4> m_shares{};

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_letter;
    QFont m_labelFont;
};
