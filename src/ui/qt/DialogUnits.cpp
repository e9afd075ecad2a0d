/*
 * Converts dialog-template units to pixels for Qt widgets, measured from a font, and places
 * controls with them. A DialogUnits is built once from the dialog font (usually DialogFont()), and
 * PlaceControl or PlaceInDialogUnits then sets each widget's geometry through Rect. PlaceControl
 * also names the widget and stores its control id, which other code reads back through
 * kControlIdProperty.
 */
#include "ui/qt/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

namespace {

// Rounded a * b / c, as the dialog manager converts units.
int MulDiv(int a, int b, int c) {
    long long product = static_cast<long long>(a) * b;
    // Rounds half away from zero: 10 units at a base of 7 gives 70 / 4 = 17.5, so 18, and -10
    // gives -18.
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

} // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The advance of all 52 letters divided by 26 is twice the average width, and (n + 1) / 2
    // halves it rounded: an advance of 364 gives 14, then 7.
    int average = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
    // A base of at least 1 keeps every converted size from collapsing to zero when a font measures
    // as empty.
    m_baseX = average > 0 ? average : 1;
    m_baseY = metrics.height() > 0 ? metrics.height() : 1;
}

int DialogUnits::X(int units) const {
    return MulDiv(units, m_baseX, 4);
}

int DialogUnits::Y(int units) const {
    return MulDiv(units, m_baseY, 8);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

QRect DialogUnits::Rect(const DluRect& rect) const {
    return Rect(rect.x, rect.y, rect.width, rect.height);
}

QFont DialogFont() {
    QFont font;
    // The faces of the Windows dialog font first, then what a Linux desktop has.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void PlaceInDialogUnits(QWidget* widget, const DialogUnits& units, const DluRect& rect) {
    widget->setGeometry(units.Rect(rect));
}

void PlaceControl(QWidget* widget, const DialogUnits& units, const DialogControl& control) {
    widget->setObjectName(QString::fromUtf8(control.name));
    // With id 0 no property is set, so reading kControlIdProperty later gives an invalid QVariant,
    // whose toInt() is 0.
    if (control.id != 0) {
        widget->setProperty(kControlIdProperty, control.id);
    }
    PlaceInDialogUnits(widget, units, control.rect);
}
