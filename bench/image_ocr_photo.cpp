// Writes a large photo-like JPEG for bench/image-ocr-flood: a sky and ground in gradients,
// hundreds of soft shapes, sensor noise over every pixel and a few lines of text on a sign, so
// that it compresses and recognises as a camera's photo does, not as a flat test card.
//
//   image_ocr_photo --side 4000 --out photo.jpg
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int side = 4000;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--side") == 0)
            side = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
    }
    if (out.empty() || side < 200) {
        std::fprintf(stderr, "usage: image_ocr_photo --side PIXELS --out FILE.jpg\n");
        return 2;
    }
    // Fonts need a platform; no display is.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QImage photo(side, side, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient sky(0, 0, 0, side);
    sky.setColorAt(0, QColor(92, 140, 200));
    sky.setColorAt(0.55, QColor(205, 220, 235));
    sky.setColorAt(0.56, QColor(96, 120, 70));
    sky.setColorAt(1, QColor(60, 72, 40));
    painter.fillRect(photo.rect(), sky);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 600; ++i) {
        const int size = 20 + static_cast<int>(next() % static_cast<std::uint32_t>(side / 8));
        painter.setBrush(QColor(static_cast<int>(next() % 256), static_cast<int>(next() % 256),
                                static_cast<int>(next() % 256),
                                60 + static_cast<int>(next() % 120)));
        painter.drawEllipse(static_cast<int>(next() % static_cast<std::uint32_t>(side)),
                            static_cast<int>(next() % static_cast<std::uint32_t>(side)), size,
                            size / 2 + static_cast<int>(next() % static_cast<std::uint32_t>(size)));
    }
    // A sign with text, as a street photo often has.
    const QRect sign(side / 5, side / 3, side * 3 / 5, side / 6);
    painter.setBrush(QColor(240, 236, 220));
    painter.drawRect(sign);
    painter.setPen(QColor(30, 30, 30));
    QFont font;
    font.setPixelSize(side / 40);
    painter.setFont(font);
    painter.drawText(sign.adjusted(side / 50, side / 50, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Machine translation makes reading easier.\n"
                                    "机器翻译让阅读更轻松。\nOpen 9:00 - 18:00"));
    painter.end();
    // Sensor noise on every pixel.
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int n = static_cast<int>(next() % 25) - 12;
            const QRgb p = row[x];
            row[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255),
                          qBound(0, qBlue(p) + n, 255));
        }
    }
    if (!photo.save(QString::fromStdString(out), "JPG", 92)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
