#include "wizard/qt/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr QColor kBackSquare(0, 0, 128);
constexpr QColor kFrontSquare(64, 64, 196);
constexpr int kIconSizes[] = {16, 32, 48};

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal s = size;
    // Two overlapping rounded squares: one brand handing over to the other.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBackSquare);
    painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.62, s * 0.62), s * 0.12, s * 0.12);
    painter.setBrush(kFrontSquare);
    painter.drawRoundedRect(QRectF(s * 0.34, s * 0.34, s * 0.62, s * 0.62), s * 0.12, s * 0.12);
    QPainterPath arrow;
    arrow.moveTo(s * 0.22, s * 0.50);
    arrow.lineTo(s * 0.62, s * 0.50);
    arrow.lineTo(s * 0.62, s * 0.38);
    arrow.lineTo(s * 0.84, s * 0.60);
    arrow.lineTo(s * 0.62, s * 0.82);
    arrow.lineTo(s * 0.62, s * 0.70);
    arrow.lineTo(s * 0.22, s * 0.70);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    return pixmap;
}

} // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : kIconSizes) {
        icon.addPixmap(DrawIcon(size));
    }
    return icon;
}
