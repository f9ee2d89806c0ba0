// Draws the program's two pictures, info.png (start-up) and wechat.jpg (support),
// each also in English (info_en.png, wechat_en.jpg),
// and its application icon sortivo-icon-SIZE.png at the sizes of the desktop's
// icon theme, into the folder given on the command line. Needs a font with
// Chinese glyphs (Debian package fonts-wqy-microhei).
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <cstdio>

#include "app/settings.h"

using namespace sortivo;

namespace {

// Plain colour values, which may be built before main creates the application object. Fonts may
// not, so font() is called only from the drawing functions.
const QColor ink(0x22, 0x2b, 0x36);
const QColor accent(0x1f, 0x8a, 0x4c);  // the green of the face frames, softened
const QColor paper(0xf6, 0xf8, 0xf7);

// Sized in pixels rather than points, so the text keeps its proportion to the fixed rectangles
// whatever the screen resolution. If the family is not installed, Qt silently substitutes another
// font.
QFont font(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void drawBackground(QPainter &painter, const QRect &area) {
    // The gradient runs over the height of the area itself, so pictures of different heights show
    // the same full fade.
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, paper);
    gradient.setColorAt(1, QColor(0xe4, 0xec, 0xe8));
    painter.fillRect(area, gradient);
}

// A stylised face inside a green frame: the picture of what the tool looks for.
void drawFramedFace(QPainter &painter, const QRect &box) {
    // Changes the painter's pen and brush and does not restore them: on return the pen is green
    // and the brush empty. Callers either draw this last or set their own pen afterwards.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf1, 0xc2, 0x9b));
    // Inset by a sixth on both sides and a tenth at the top, touching the bottom of the box. A
    // 170x200 box gives a face 114 wide and 180 high.
    painter.drawEllipse(box.adjusted(box.width() / 6, box.height() / 10, -box.width() / 6, 0));
    painter.setBrush(ink);
    // Multiplying before dividing matters with integers, as 45 / 100 alone would be 0. For the box
    // at y 210 with height 200, the eyes sit at y 300.
    const int eyeY = box.top() + box.height() * 45 / 100;
    const int eye = box.width() / 14;
    painter.drawEllipse(QPoint(box.left() + box.width() * 38 / 100, eyeY), eye, eye);
    painter.drawEllipse(QPoint(box.left() + box.width() * 62 / 100, eyeY), eye, eye);
    QPainterPath smile;
    smile.moveTo(box.left() + box.width() * 36 / 100, box.top() + box.height() * 70 / 100);
    // The control point at 84% only pulls the curve: the lowest point of the smile lies halfway
    // between it and the ends at 70%, at 77% of the height.
    smile.quadTo(box.center().x(), box.top() + box.height() * 84 / 100,
                 box.left() + box.width() * 64 / 100, box.top() + box.height() * 70 / 100);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(smile);
    // The frame's width is fixed and does not follow the box, but it does follow the painter's
    // scale: in a 48-pixel icon it shrinks to just under one pixel. The brush is still empty, so
    // the frame leaves the face visible.
    painter.setPen(QPen(QColor(0, 255, 0), 5));
    painter.drawRect(box);
}

// The pictures' texts in the program's own language and in English.
struct PictureTexts {
    // The texts are UTF-8 and decoded when drawn. Both tables below are filled by position, so a
    // new or moved field must change in both.
    const char *title;
    const char *subtitle;
    // For each step a heading, then its explanation; drawInfo numbers them 1 to 4 in this order.
    const char *steps[4][2];
    const char *thanks;
    const char *support;
    // Put directly before the host name, hence the trailing space in the tables.
    const char *site;
};

const PictureTexts chinese = {
    "Sortivo 智能人脸识别照片整理",
    "选一张基准照片，找出同一个人的所有照片，拷贝到输出目录",
    {{"选择照片目录", "要搜索的文件夹，含所有子文件夹里的 JPG 和 PNG 照片"},
     {"选择输出目录", "找到的照片拷贝到这里，原照片不会改动"},
     {"选取基准照片", "照片中只能有一张清晰的正面人脸，宽度不小于100像素"},
     {"开始搜索", "下方日志显示进度，可随时暂停和继续"}},
    "感谢使用 Sortivo！",
    "您的支持让它越来越好",
    "官网 ",
};

// The lines are neither wrapped nor shrunk to fit. In drawInfo the explanations start at x 140 and
// the framed face at x 730, so a longer one would run beneath it.
const PictureTexts english = {
    "Sortivo: sort your photos by face",
    "Pick one photo of a person, find all their photos, copy them into a folder",
    {{"Choose the photo folder", "The folder to search, its subfolders included"},
     {"Choose the output folder",
      "The photos found are copied here; the originals stay as they are"},
     {"Pick a reference photo", "One clear frontal face, at least 100 pixels wide"},
     {"Search and copy", "The log below shows the progress; pause and resume at any time"}},
    "Thank you for using Sortivo!",
    "Your support makes it better",
    "Website ",
};

QImage drawInfo(const PictureTexts &texts) {
    QImage image(960, 560, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A new QImage has undefined pixels, so the background must cover the whole image before
    // anything else is drawn.
    drawBackground(painter, image.rect());

    painter.setPen(ink);
    painter.setFont(font(40, true));
    painter.drawText(QRect(0, 28, 960, 56), Qt::AlignCenter, QString::fromUtf8(texts.title));
    painter.setFont(font(20));
    painter.setPen(QColor(0x4a, 0x55, 0x60));
    painter.drawText(QRect(0, 86, 960, 32), Qt::AlignCenter, QString::fromUtf8(texts.subtitle));
    const int top = 150;
    const int rowHeight = 92;
    for (int i = 0; i < 4; ++i) {
        // Rows start at 150, 242, 334 and 426; the last explanation ends at 498, inside the height
        // of 560. A fifth row would not fit.
        const int y = top + i * rowHeight;
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(QRect(60, y + 8, 60, 60));
        painter.setPen(Qt::white);
        painter.setFont(font(34, true));
        painter.drawText(QRect(60, y + 8, 60, 60), Qt::AlignCenter, QString::number(i + 1));
        painter.setPen(ink);
        painter.setFont(font(28, true));
        painter.drawText(QRect(140, y + 4, 560, 38), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(texts.steps[i][0]));
        painter.setPen(QColor(0x4a, 0x55, 0x60));
        painter.setFont(font(19));
        painter.drawText(QRect(140, y + 42, 600, 30), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(texts.steps[i][1]));
    }
    drawFramedFace(painter, QRect(730, 210, 170, 200));
    return image;
}

QImage drawSupport(const PictureTexts &texts) {
    QImage image(560, 420, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawBackground(painter, image.rect());
    // Centred by hand: (560 - 120) / 2 = 220. The pen is set again right after, since this call
    // leaves it green.
    drawFramedFace(painter, QRect(220, 40, 120, 140));
    painter.setPen(ink);
    painter.setFont(font(34, true));
    painter.drawText(QRect(0, 200, 560, 50), Qt::AlignCenter, QString::fromUtf8(texts.thanks));
    painter.setFont(font(20));
    painter.setPen(QColor(0x4a, 0x55, 0x60));
    painter.drawText(QRect(0, 256, 560, 32), Qt::AlignCenter, QString::fromUtf8(texts.support));
    painter.setPen(accent);
    painter.setFont(font(24, true));
    // Only the host name is shown, without scheme or path, and it comes from the program's
    // settings.
    painter.drawText(
        QRect(0, 320, 560, 40), Qt::AlignCenter,
        QString::fromUtf8(texts.site) + QUrl(QString::fromUtf8(productSiteAddress)).host());
    return image;
}

// The face in its green frame on a photo, on a green tile. Drawn on a 256-pixel
// grid and scaled, so that every size is drawn rather than resampled.
QImage drawIcon(int size) {
    // The alpha channel keeps the corners around the rounded tile transparent; the fill is needed
    // because a new image starts undefined.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are on the 256 grid. At size 48 the factor is 0.1875, so the
    // 224-unit tile becomes 42 pixels with a margin of 3. Dividing by an integer 256 would give 0.
    painter.scale(size / 256.0, size / 256.0);

    QLinearGradient tile(0, 16, 0, 240);
    tile.setColorAt(0, QColor(0x36, 0xb0, 0x6d));
    tile.setColorAt(1, accent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 44, 44);

    // A second photo behind, turned, so the tile reads as a pile of photos.
    painter.save();
    // Moving the origin first and drawing the rectangle symmetrically around it makes the photo
    // turn about its own centre.
    painter.translate(128, 132);
    painter.rotate(-12);
    painter.setBrush(QColor(0xd5, 0xe4, 0xdc));
    painter.drawRoundedRect(QRectF(-70, -80, 140, 160), 10, 10);
    // Without this the front photo and the face would be shifted and turned as well.
    painter.restore();

    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(56, 44, 144, 168), 10, 10);
    painter.setBrush(paper);
    // Leaves a white border of 10 units on all four sides, like a printed photo.
    painter.drawRect(QRectF(66, 54, 124, 148));
    drawFramedFace(painter, QRect(80, 70, 96, 112));
    return image;
}

}  // namespace

int main(int argc, char *argv[]) {
    // Must be set before the application object is built, which picks its platform plugin then. It
    // lets the tool run without a display and overrides a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The chain stops at the first picture that cannot be saved, so later ones are not drawn;
    // files already written stay. The 90 is the JPEG quality.
    bool written = drawInfo(chinese).save(folder + "/info.png") &&
                   drawSupport(chinese).save(folder + "/wechat.jpg", "JPG", 90) &&
                   drawInfo(english).save(folder + "/info_en.png") &&
                   drawSupport(english).save(folder + "/wechat_en.jpg", "JPG", 90);
    for (const int size : {48, 128, 256})
        written = written &&
                  drawIcon(size).save(folder + QStringLiteral("/sortivo-icon-%1.png").arg(size));
    if (!written) std::fprintf(stderr, "draw_pictures: cannot write into %s\n", argv[1]);
    return written ? 0 : 1;
}
