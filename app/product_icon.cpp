/*
 * Draws the product icon in code on a 64-unit grid scaled to each pixel size, then puts the seven
 * sizes from 16 to 256 pixels into one icon, from which Qt picks the size closest to the one asked
 * for.
 */
#include "app/product_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tallyweave::app {

namespace {

// A woven tally: three warm bars of rising height crossed by one diagonal thread.
QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is on a 64 by 64 grid; at size 16 the scale is 0.25, so the 60-unit
    // square is 15 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x23, 0x3d, 0x4d));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    const QColor bars[] = {QColor(0xf2, 0xb1, 0x34), QColor(0xed, 0x84, 0x3a), QColor(0xd9, 0x4f, 0x3d)};
    const double heights[] = {18, 30, 42};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(bars[i]);
        // The bars share a baseline at y 52 and sit 15 units apart; the third, 42 high, starts at
        // x 42 and y 10.
        painter.drawRoundedRect(QRectF(12 + i * 15, 52 - heights[i], 10, heights[i]), 3, 3);
    }
    QPen thread(QColor(0xf4, 0xf1, 0xe8), 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(thread);
    QPainterPath path;
    path.moveTo(8, 46);
    path.cubicTo(24, 30, 34, 40, 56, 14);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    return pixmap;
}

}  // namespace

QIcon productIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(size));
    return icon;
}

}  // namespace tallyweave::app
