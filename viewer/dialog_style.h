#pragma once
// The look the dialog templates are drawn for, on top of the desktop's style: a group box's title
// sits on its frame line, the line broken under the text, so a group placed just inside another
// keeps its title inside the outer frame.

#include <QProxyStyle>

class DialogStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

// Makes the dialog style the application's style (the application owns it).
void use_dialog_style();
