// Draws the program's two pictures into the folder given: about_815.png (the about box,
// 64 x 64) and banner_816.png (the start-up window, 344 x 72). The PNG files beside this
// program are its output, committed so that a build needs no drawing; run it again
// (QT_QPA_PLATFORM=offscreen qemms_drawpictures desktop/res) after changing a picture.
#include <math.h>
#include <stdio.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

const QColor kNavy(0x1f, 0x3a, 0x5f);
const QColor kBlue(0x32, 0x64, 0x96);
const QColor kAmber(0xf5, 0xb7, 0x00);
const QColor kPale(0xd6, 0xe4, 0xf2);

QFont Bold(int pixels) {
    QFont f("DejaVu Sans");
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

// The emblem: a signal trace over a grid on a rounded tile, the program's name under it.
void Emblem(QPainter &p, const QRectF &r) {
    QLinearGradient back(r.topLeft(), r.bottomLeft());
    back.setColorAt(0, kBlue);
    back.setColorAt(1, kNavy);
    p.setPen(QPen(kNavy.darker(140), 1));
    p.setBrush(back);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);

    // The grid and the trace keep to the upper part; the name sits below.
    const QRectF plot(r.left() + 7, r.top() + 7, r.width() - 14, r.height() * 0.5);
    p.setPen(QPen(QColor(255, 255, 255, 55), 1));
    for (int i = 0; i <= 4; ++i) {
        const double x = plot.left() + plot.width() * i / 4;
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    for (int i = 0; i <= 2; ++i) {
        const double y = plot.top() + plot.height() * i / 2;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    QPainterPath trace;
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const QPointF at(plot.left() + plot.width() * t,
                         plot.center().y() - plot.height() * 0.42 * sin(t * 3.0 * M_PI));
        if (i == 0)
            trace.moveTo(at);
        else
            trace.lineTo(at);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kAmber, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);

    p.setPen(Qt::white);
    p.setFont(Bold(static_cast<int>(r.height() * 0.25)));
    p.drawText(QRectF(r.left(), plot.bottom() + 2, r.width(), r.bottom() - plot.bottom() - 4), Qt::AlignCenter,
               "Qem");
}

QImage About() {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Emblem(p, QRectF(0, 0, 64, 64));
    return img;
}

QImage Banner() {
    QImage img(344, 72, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient back(0, 0, img.width(), 0);
    back.setColorAt(0, kNavy);
    back.setColorAt(1, kBlue);
    p.fillRect(img.rect(), back);
    p.fillRect(QRect(0, img.height() - 3, img.width(), 3), kAmber);
    Emblem(p, QRectF(6, 4, 60, 60));
    p.setPen(Qt::white);
    p.setFont(Bold(30));
    p.drawText(QRectF(82, 6, 250, 36), Qt::AlignLeft | Qt::AlignVCenter, "Qem");
    QFont line("DejaVu Sans");
    line.setPixelSize(14);
    p.setFont(line);
    p.setPen(kPale);
    p.drawText(QRectF(82, 40, 250, 22), Qt::AlignLeft | Qt::AlignVCenter, "Test setup for Vesk data acquisition");
    return img;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = About().save(dir + "/about_815.png", "PNG") && Banner().save(dir + "/banner_816.png", "PNG");
    if (!ok) {
        fprintf(stderr, "%s: cannot write the pictures into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
