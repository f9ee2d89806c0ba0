/*
 * Tests the road from a picked photo to a stored face: the size read from the file header, the
 * choice of a single usable face, the green frames drawn on the photo, and the chip written to
 * disk. Helpers build files whose headers lie about their size, so refusals can be tested without
 * huge pictures. The detector is loaded once at the start and shared by the tests that need real
 * detection; others pass a fake, a failing or an empty one. Most tests work in their own temporary
 * folder and compare both the returned result and what lies on disk afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "faces/facechip.h"
#include "faces/faceroad.h"
#include "reference/referencephoto.h"
#include "testfiles.h"
#include "texts/messages.h"

using namespace sortivo;

using Outcome = ReferencePhoto::Outcome;
// Makes the enum a type that QVariant can carry, which addColumn and QFETCH need for the data
// tables below.
Q_DECLARE_METATYPE(Outcome)

namespace {

// The stored face as the window's reference selection writes it: the face cut
// from the photo after it was shown (its bytes reordered to red-green-blue),
// stretched to 150 x 150 and written in true colours.
bool saveReferenceChip(const cv::Mat &markedPhotoRgb, const cv::Rect &face,
                       const std::string &path) {
    // The resize writes into a matrix of its own. The cropped rectangle is only a view on the
    // photo's pixels, so the later channel swap leaves the photo as it was.
    cv::Mat chip;
    cv::resize(markedPhotoRgb(face), chip, cv::Size(faceChipSize, faceChipSize), 0, 0,
               cv::INTER_LINEAR);
    // imwrite takes its channels as blue-green-red, so the bytes are turned back first; otherwise
    // red and blue would be exchanged in the file.
    cv::cvtColor(chip, chip, cv::COLOR_RGB2BGR);
    return cv::imwrite(path, chip);
}

// The macro must expand to a string literal, because it is joined with "/faces" at compile time.
const QString faces = QStringLiteral(SORTIVO_TEST_DATA "/faces");

// The extension, with its dot, selects the format. The bytes are copied into the returned array
// because the vector ends with this function.
QByteArray encoded(const char *extension, const cv::Mat &image) {
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// Overwrites sizeof(T) bytes in place, so the type of the value decides the width of the field: a
// quint32 at 16 fills bytes 16 to 19. The field must lie wholly inside the array, or the
// replacement would lengthen it and shift the layout.
template <typename T>
void putBigEndian(QByteArray &bytes, int at, T value) {
    char raw[sizeof(T)];
    qToBigEndian(value, raw);
    bytes.replace(at, int(sizeof(T)), raw, int(sizeof(T)));
}

// The same in-place overwrite for BMP fields, which are stored with the lowest byte first.
template <typename T>
void putLittleEndian(QByteArray &bytes, int at, T value) {
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    bytes.replace(at, int(sizeof(T)), raw, int(sizeof(T)));
}

cv::Mat smallImage() { return cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 80, 120)); }

// A real, small PNG whose header then claims another size, with a valid CRC so
// that a reader believes it.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // The picture is encoded first and patched afterwards, so everything except the size and its
    // checksum stays as a real encoder wrote it.
    QByteArray png = encoded(".png", smallImage());
    // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, checksum
    // 4. With fewer, the writes below would fall outside.
    if (png.size() < 33) return {};
    // Signature (8), IHDR length (4) and type (4), then width and height.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    // A PNG checksum covers the chunk type and its data but not the length, here bytes 12 to 28.
    // It has to be computed after both sizes are in place and is then written to bytes 29 to 32.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(png.constData() + 12), 4 + 13);
    putBigEndian(png, 29, quint32(crc));
    return png;
}

// A real, small baseline JPEG whose frame header then claims another size.
QByteArray jpegClaiming(quint16 width, quint16 height) {
    QByteArray jpeg = encoded(".jpg", smallImage());
    // FF C0 marks the frame header of a baseline JPEG. A progressive one uses another marker, so
    // this works on what the encoder writes by default.
    const int frame = jpeg.indexOf("\xFF\xC0");
    // The last byte written below is frame + 8, so nine bytes must follow from the marker on.
    if (frame < 0 || jpeg.size() < frame + 9) return {};
    // Marker (2), length (2), precision (1), then height and width.
    putBigEndian(jpeg, frame + 5, height);
    // JPEG puts the height before the width, the reverse of PNG and BMP.
    putBigEndian(jpeg, frame + 7, width);
    return jpeg;
}

// A real, small BMP whose information header then claims another size; a
// negative height stands for rows stored top down.
QByteArray bmpClaiming(qint32 width, qint32 height) {
    QByteArray bmp = encoded(".bmp", smallImage());
    // The height field takes bytes 22 to 25, so 26 bytes are the least that can be patched.
    if (bmp.size() < 26) return {};
    putLittleEndian(bmp, 18, width);
    putLittleEndian(bmp, 22, height);
    return bmp;
}

// The oldest BMP form: a 12-byte information header with 16-bit sizes.
QByteArray coreBmpHeader(quint16 width, quint16 height) {
    // 14 bytes of file header and 12 of information header make 26. No pixels follow, as only the
    // header is read in the test that uses it.
    QByteArray bmp(26, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLittleEndian(bmp, 2, quint32(bmp.size()));
    // Offset of the pixel data, which would begin right where the headers end, so it equals the
    // file size.
    putLittleEndian(bmp, 10, quint32(bmp.size()));
    // The length of the information header is what tells a reader this form from the newer ones,
    // and with it that the sizes are 16 bits wide.
    putLittleEndian(bmp, 14, quint32(12));
    putLittleEndian(bmp, 18, width);
    // With a two-byte width at 18 the height starts at 20, not at 22 as in the newer form.
    putLittleEndian(bmp, 20, height);
    putLittleEndian(bmp, 22, quint16(1));
    putLittleEndian(bmp, 24, quint16(24));
    return bmp;
}

QByteArray withBrokenPngCrc(QByteArray png) {
    // Byte 29 is the first of the IHDR checksum. An exclusive or with a value other than zero
    // changes it whatever it was, so the checksum can no longer match. The array is passed by
    // value and the caller's bytes stay intact.
    png[29] = char(png[29] ^ 0x55);
    return png;
}

// Tells whether anyone opened a FIFO for reading while it watched: a writer
// can open it without waiting only then. Opening it also ends the reader's
// wait, so a fault shows as a failed check instead of a hang.
class FifoWatch {
public:
    // The thread starts in the constructor's body, when the path and both flags are already set
    // up, since it uses them at once.
    explicit FifoWatch(const QString &fifo) : path(QFile::encodeName(fifo)) {
        watcher = std::thread([this] {
            while (!stop) {
                // On a FIFO without a reader, a non-blocking open for writing fails immediately
                // instead of waiting, so a descriptor of zero or more means that a reader is
                // there.
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    // Once set, the flag is not cleared again, so it still tells of a reader that
                    // has gone by the time it is asked.
                    opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~FifoWatch() {
        // The flag must be set before the join, or the loop would never end. The join itself is
        // needed because destroying a thread that is still joinable terminates the program, also
        // when a failed check leaves the test early.
        stop = true;
        watcher.join();
    }
    bool wasOpened() const { return opened; }

private:
    QByteArray path;
    // Atomic, because the test's thread and the watching thread both use these flags without a
    // lock.
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread watcher;
};

// A file that cannot be decoded gives an empty matrix and so a size of 0 x 0, which fails the
// comparison with the chip size.
QSize decodedSize(const QString &path) {
    const cv::Mat image = cv::imread(localPath(path), cv::IMREAD_COLOR);
    return QSize(image.cols, image.rows);
}

// Compares exactly, without tolerance. That works because the photos checked here are never passed
// through a lossy format after framing. Pure green reads the same in blue-green-red and
// red-green-blue order.
bool isFrameGreen(const cv::Mat &photo, cv::Point point) {
    return photo.at<cv::Vec3b>(point) == cv::Vec3b(0, 255, 0);
}

}  // namespace

// How a test case makes the path it passes.
enum class Source { Fixture, LinkToFixture, Bytes, Fifo, LinkToFifo, Folder, Device, Missing };
Q_DECLARE_METATYPE(Source)

class TestReferencePhoto : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others. A slot ending in _data fills the table for
    // the slot of the same name, which then runs once for each row.
    void initTestCase();

    void readsHeaderSizeOfRealPhotos_data();
    void readsHeaderSizeOfRealPhotos();
    void readsClaimedHeaderSize_data();
    void readsClaimedHeaderSize();

    void choosesReferencePhoto_data();
    void choosesReferencePhoto();
    void framesOnlyUsableFaces_data();
    void framesOnlyUsableFaces();
    void detectorMissingOrFailing();
    void storedFaceHasTheWindowsBytes_data();
    void storedFaceHasTheWindowsBytes();
    void faceNotStored_data();
    void faceNotStored();
    void tooLargeTextNamesTheLimit();
    void storedFaceIsOwnerOnly_data();
    void storedFaceIsOwnerOnly();
    void chipKeptInMemoryWhenNoPathGiven();

private:
    // Filled by initTestCase and then only passed on by the tests.
    DetectFaces detect;
};

// If this fails, Qt Test skips the test functions, so none of them runs with an empty detector by
// mistake.
void TestReferencePhoto::initTestCase() {
    // The cascade from the working folder, as a search on the standard road loads it.
    auto road = std::shared_ptr<FaceRoad>(makeFaceRoad(SearchRoad::Standard));
    // The lambda holds its own share of the road, which keeps the loaded detector alive after this
    // function returns. If loading fails, detect stays empty and the check below reports it.
    if (road->loadDetector(QString()))
        detect = [road](const cv::Mat &photo) { return road->findReferenceFaces(photo); };
    QVERIFY2(detect, "the face cascade must lie in the working folder");
}

void TestReferencePhoto::readsHeaderSizeOfRealPhotos_data() {
    QTest::addColumn<QString>("fixture");
    QTest::newRow("baseline JPEG with rotation tag") << "obama/fr__obama.jpg";
    QTest::newRow("progressive JPEG") << "obama/fr__obama1.jpg";
    QTest::newRow("grey JPEG") << "_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg";
    QTest::newRow("PNG with alpha") << "alex_lacamoire/fr__alex-lacamoire.png";
}

// The header gives the stored size, before any rotation tag is applied.
void TestReferencePhoto::readsHeaderSizeOfRealPhotos() {
    QFETCH(QString, fixture);
    const QString path = faces + "/" + fixture;
    // The rotation tag must be left out here: a photo tagged with a quarter turn would otherwise
    // decode with width and height exchanged and not match its header.
    const cv::Mat decoded =
        cv::imread(localPath(path), cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    // Without this check a missing fixture would show up as a wrong header size instead of as a
    // failed decode.
    QVERIFY(!decoded.empty());
    QCOMPARE(readHeaderPixelSize(path), QSize(decoded.cols, decoded.rows));
}

void TestReferencePhoto::readsClaimedHeaderSize_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QSize>("expected");  // invalid: the header cannot be read

    // 20000 and 15000 both fit in 16 unsigned bits, so the same size can be claimed in the JPEG
    // and the oldest BMP form too.
    QTest::newRow("PNG") << pngClaiming(20000, 15000) << QSize(20000, 15000);
    QTest::newRow("JPEG") << jpegClaiming(20000, 15000) << QSize(20000, 15000);
    QTest::newRow("BMP") << bmpClaiming(20000, 15000) << QSize(20000, 15000);
    // The sign of the height only tells the row order, so -15000 has to come back as 15000.
    QTest::newRow("BMP stored top down") << bmpClaiming(20000, -15000) << QSize(20000, 15000);
    QTest::newRow("oldest BMP form") << coreBmpHeader(20000, 15000) << QSize(20000, 15000);
    // cv::Mat takes rows first and QSize takes the width first, so 30 rows by 50 columns are
    // expected as 50 x 30. The pixels are left unset, as only the size matters.
    QTest::newRow("real BMP") << encoded(".bmp", cv::Mat(30, 50, CV_8UC3)) << QSize(50, 30);
    // The sizes themselves are well formed here; the checksum alone makes the header count as
    // unreadable.
    QTest::newRow("PNG with a broken checksum")
        << withBrokenPngCrc(pngClaiming(20000, 15000)) << QSize();
    QTest::newRow("BMP of no width") << bmpClaiming(0, 15000) << QSize();
    QTest::newRow("JPEG start only") << QByteArray("\xFF\xD8\xFF\xE0", 4) << QSize();
    QTest::newRow("JPEG cut before its frame header")
        << readFile(faces + "/obama/fr__obama.jpg").left(100) << QSize();
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
    // The header does state a size, 16 x 16, yet none is expected for this format.
    QTest::newRow("GIF") << QByteArray("GIF89a\x10\x00\x10\x00", 10) << QSize();
    QTest::newRow("text") << QByteArray("this is not a picture\n") << QSize();
    QTest::newRow("empty") << QByteArray() << QSize();
}

void TestReferencePhoto::readsClaimedHeaderSize() {
    QFETCH(QByteArray, content);
    QFETCH(QSize, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The name has no extension, so the format can only be recognised from the content.
    const QString path = tmp.filePath("photo");
    QVERIFY(writeFile(path, content));
    QCOMPARE(readHeaderPixelSize(path), expected);
}

void TestReferencePhoto::choosesReferencePhoto_data() {
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Outcome>("expected");
    QTest::addColumn<int>("usableFaces");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<QSize>("claimedSize");  // checked when valid

    const QString none;
    const QByteArray noBytes;
    // A default QSize is -1 x -1 and thus invalid, which tells the test to skip the size
    // comparison for that row.
    const QSize unchecked;
    QTest::newRow("one face") << Source::Fixture << "obama/fr__obama_small.jpg" << noBytes
                              << Outcome::Accepted << 1 << true << QSize(320, 240);
    QTest::newRow("one face in a PNG") << Source::Fixture << "alex_lacamoire/fr__alex-lacamoire.png"
                                       << noBytes << Outcome::Accepted << 1 << true << unchecked;
    QTest::newRow("link to a photo") << Source::LinkToFixture << "obama/fr__obama_small.jpg"
                                     << noBytes << Outcome::Accepted << 1 << true << unchecked;
    QTest::newRow("two faces") << Source::Fixture << "_multi/fr__two_people.jpg" << noBytes
                               << Outcome::TooManyFaces << 2 << true << unchecked;
    QTest::newRow("no face") << Source::Fixture << "_noface/dlib__dogs.jpg" << noBytes
                             << Outcome::NoUsableFace << 0 << true << unchecked;
    QTest::newRow("only faces under 100 pixels")
        << Source::Fixture << "_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg" << noBytes
        << Outcome::NoUsableFace << 0 << true << unchecked;

    QTest::newRow("FIFO") << Source::Fifo << none << noBytes << Outcome::NotAFile << 0 << false
                          << unchecked;
    QTest::newRow("link to a FIFO")
        << Source::LinkToFifo << none << noBytes << Outcome::NotAFile << 0 << false << unchecked;
    QTest::newRow("folder") << Source::Folder << none << noBytes << Outcome::NotAFile << 0 << false
                            << unchecked;
    QTest::newRow("device") << Source::Device << none << noBytes << Outcome::NotAFile << 0 << false
                            << unchecked;

    // A path where nothing exists is expected as NoUsableFace, neither as NotAFile nor as
    // Unreadable.
    QTest::newRow("missing file") << Source::Missing << none << noBytes << Outcome::NoUsableFace
                                  << 0 << false << unchecked;
    // Named as unreadable, never as a photo without faces.
    QTest::newRow("text named .jpg") << Source::Bytes << none << QByteArray("not a picture\n")
                                     << Outcome::Unreadable << 0 << false << unchecked;
    QTest::newRow("empty file") << Source::Bytes << none << QByteArray() << Outcome::Unreadable << 0
                                << false << unchecked;
    QTest::newRow("truncated JPEG")
        << Source::Bytes << none << readFile(faces + "/biden/fr__biden.jpg").left(600)
        << Outcome::Unreadable << 0 << false << unchecked;
    // A complete picture, written by OpenCV itself, in a format whose header is not read. The
    // expected result is Unreadable, whatever the name claims.
    QTest::newRow("TIFF named .jpg")
        << Source::Bytes << none << encoded(".tiff", cv::Mat(30, 50, CV_8UC3))
        << Outcome::Unreadable << 0 << false << QSize();

    // 20000 x 15000 is 300 million pixels. The claimed size is expected in the result although
    // nothing was decoded.
    QTest::newRow("PNG claiming 20000x15000")
        << Source::Bytes << none << pngClaiming(20000, 15000) << Outcome::TooLarge << 0 << false
        << QSize(20000, 15000);
    QTest::newRow("JPEG claiming 20000x15000")
        << Source::Bytes << none << jpegClaiming(20000, 15000) << Outcome::TooLarge << 0 << false
        << QSize(20000, 15000);
    // A negative height must not slip under the limit as a negative pixel count; the result
    // reports it as 15000.
    QTest::newRow("BMP claiming 20000x15000")
        << Source::Bytes << none << bmpClaiming(20000, -15000) << Outcome::TooLarge << 0 << false
        << QSize(20000, 15000);
    // 10000 x 5001 is 50,010,000 pixels, while the row below claims exactly 50,000,000. The pair
    // fixes on which side of the comparison the limit itself falls.
    QTest::newRow("PNG claiming one row over the limit")
        << Source::Bytes << none << pngClaiming(10000, 5001) << Outcome::TooLarge << 0 << false
        << QSize(10000, 5001);
    // Exactly at the limit the decoder is tried; these bytes hold no picture.
    QTest::newRow("PNG claiming the limit")
        << Source::Bytes << none << pngClaiming(10000, 5000) << Outcome::Unreadable << 0 << false
        << QSize(10000, 5000);
}

void TestReferencePhoto::choosesReferencePhoto() {
    QFETCH(Source, source);
    QFETCH(QString, fixture);
    QFETCH(QByteArray, content);
    QFETCH(Outcome, expected);
    QFETCH(int, usableFaces);
    QFETCH(bool, decoded);
    QFETCH(QSize, claimedSize);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString storedFace = tmp.filePath("work/myface.jpg");
    // Text instead of a picture, so an untouched file and a newly written chip cannot be taken for
    // each other.
    const QByteArray olderFace("the face chosen before");
    QVERIFY(writeFile(storedFace, olderFace));

    // The default path lies in the fresh folder. The link, bytes and folder cases create something
    // there; the missing case leaves it empty.
    QString path = tmp.filePath("reference.jpg");
    std::unique_ptr<FifoWatch> fifoWatch;
    switch (source) {
        case Source::Fixture:
            path = faces + "/" + fixture;
            break;
        case Source::LinkToFixture:
            QVERIFY(QFile::link(faces + "/" + fixture, path));
            break;
        case Source::Bytes:
            QVERIFY(writeFile(path, content));
            break;
        case Source::Fifo:
        case Source::LinkToFifo: {
            const QString fifo = tmp.filePath("p.jpg");
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
            if (source == Source::Fifo)
                path = fifo;
            else
                QVERIFY(QFile::link(fifo, path));
            // The watch has to run before the photo is chosen. If the FIFO were opened for
            // reading, the watcher would open the other end and release the call.
            fifoWatch = std::make_unique<FifoWatch>(fifo);
            break;
        }
        case Source::Folder:
            QVERIFY(QDir().mkpath(path));
            break;
        case Source::Device:
            path = QStringLiteral("/dev/null");
            break;
        case Source::Missing:
            break;
    }

    const ReferencePhoto result = chooseReferencePhoto(path, detect, storedFace);

    // Asked first, so that an opened FIFO is named as the cause and not hidden behind a wrong
    // outcome.
    if (fifoWatch) QVERIFY2(!fifoWatch->wasOpened(), "the FIFO was opened");
    QCOMPARE(result.outcome, expected);
    QCOMPARE(result.usableFaceCount, usableFaces);
    // The framed photo doubles as the sign of a successful decode: refused files leave it empty,
    // while photos with no face or too many still return it.
    QCOMPARE(!result.framedPhoto.empty(), decoded);
    // Holds for the grey photo and the PNG with alpha too, so code that shows or crops the result
    // can count on three 8-bit channels.
    if (decoded) QCOMPARE(result.framedPhoto.type(), CV_8UC3);
    if (claimedSize.isValid()) QCOMPARE(result.pixelSize, claimedSize);
    if (expected == Outcome::Accepted) {
        QCOMPARE(decodedSize(storedFace), QSize(faceChipSize, faceChipSize));
        QVERIFY(result.storedFace.width >= minReferenceFaceWidth);
    } else {
        // Every outcome but Accepted must leave the face chosen earlier byte for byte as it was.
        QCOMPARE(readFile(storedFace), olderFace);
    }
}

void TestReferencePhoto::framesOnlyUsableFaces_data() {
    QTest::addColumn<QVector<QRect>>("detected");
    QTest::addColumn<Outcome>("expected");
    QTest::addColumn<QVector<bool>>("framed");  // for each detected rectangle

    // One pixel below and exactly at the smallest usable width, to catch a comparison that is off
    // by one. The rectangles do not overlap and all lie within the 400 x 300 photo, so a frame
    // around one cannot colour the corner of another.
    const QRect narrow(20, 20, 99, 99);
    const QRect justWide(200, 40, 100, 120);
    const QRect wide(60, 160, 150, 100);
    QTest::newRow("nothing") << QVector<QRect>{} << Outcome::NoUsableFace << QVector<bool>{};
    QTest::newRow("99 pixels wide")
        << QVector<QRect>{narrow} << Outcome::NoUsableFace << QVector<bool>{false};
    QTest::newRow("100 pixels wide")
        << QVector<QRect>{justWide} << Outcome::Accepted << QVector<bool>{true};
    QTest::newRow("a narrow face beside a usable one")
        << QVector<QRect>{narrow, justWide} << Outcome::Accepted << QVector<bool>{false, true};
    QTest::newRow("two usable faces") << QVector<QRect>{wide, narrow, justWide}
                                      << Outcome::TooManyFaces << QVector<bool>{true, false, true};
}

// With a detector that reports given rectangles on a plain grey photo.
void TestReferencePhoto::framesOnlyUsableFaces() {
    QFETCH(QVector<QRect>, detected);
    QFETCH(Outcome, expected);
    QFETCH(QVector<bool>, framed);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const cv::Vec3b grey(128, 128, 128);
    const QString path = tmp.filePath("grey.png");
    QVERIFY(cv::imwrite(localPath(path), cv::Mat(300, 400, CV_8UC3, cv::Scalar(grey))));
    FaceList reported;
    for (const QRect &rect : detected)
        reported.emplace_back(rect.x(), rect.y(), rect.width(), rect.height());
    int calls = 0;
    // Counts its calls and reports faces only for a photo of the original size. If the photo were
    // scaled before detection, the rows with a usable face would fail.
    const DetectFaces fake = [&](const cv::Mat &photo) {
        ++calls;
        return photo.size() == cv::Size(400, 300) ? reported : FaceList{};
    };

    const ReferencePhoto result = chooseReferencePhoto(path, fake, tmp.filePath("myface.jpg"));

    QCOMPARE(calls, 1);
    QCOMPARE(result.outcome, expected);
    // The count covers usable faces only: in the last row three rectangles are reported, but 2 is
    // expected.
    QCOMPARE(result.usableFaceCount, int(framed.count(true)));
    for (int i = 0; i < detected.size(); ++i) {
        // The upper left corner lies on the frame's line, so its colour tells whether this
        // rectangle was framed. Narrow faces must stay unmarked even beside usable ones.
        const cv::Point corner(detected[i].x(), detected[i].y());
        QVERIFY2(isFrameGreen(result.framedPhoto, corner) == framed[i],
                 qPrintable(QString::number(i)));
        if (framed[i] && expected == Outcome::Accepted)
            QCOMPARE(result.storedFace, reported[size_t(i)]);
    }
    // A frame is a thick line on the rectangle's edge: the middle stays as it was.
    QCOMPARE(result.framedPhoto.at<cv::Vec3b>(290, 395), grey);
    // The line must cover two pixels on both sides of the left edge and must not reach ten. For
    // the face at (200, 40), the points at x 198 and 202 in row 50 are green, those at 190 and 210
    // still grey.
    if (expected == Outcome::Accepted) {
        const cv::Rect &face = result.storedFace;
        QVERIFY(isFrameGreen(result.framedPhoto, {face.x - 2, face.y + 10}));
        QVERIFY(isFrameGreen(result.framedPhoto, {face.x + 2, face.y + 10}));
        QCOMPARE(result.framedPhoto.at<cv::Vec3b>(face.y + 10, face.x + 10), grey);
        QCOMPARE(result.framedPhoto.at<cv::Vec3b>(face.y + 10, face.x - 10), grey);
    }
}

void TestReferencePhoto::detectorMissingOrFailing() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString storedFace = tmp.filePath("myface.jpg");
    QVERIFY(writeFile(storedFace, "older"));
    const QString photo = faces + "/obama/fr__obama_small.jpg";

    // An empty detector is reported as an outcome of its own, without a photo, so it is not
    // mistaken for a photo without faces.
    const ReferencePhoto noCascade = chooseReferencePhoto(photo, DetectFaces(), storedFace);
    QCOMPARE(noCascade.outcome, Outcome::DetectorMissing);
    QVERIFY(noCascade.framedPhoto.empty());

    // The return type must be written out, because a body that only throws would be deduced as
    // returning void.
    const DetectFaces throwing = [](const cv::Mat &) -> FaceList {
        throw cv::Exception(cv::Error::StsNoMem, "out of memory", "detect", __FILE__, __LINE__);
    };
    // An exception from the detector must not leave the call. It ends as NoUsableFace, and the
    // decoded photo is still returned for showing.
    const ReferencePhoto failed = chooseReferencePhoto(photo, throwing, storedFace);
    QCOMPARE(failed.outcome, Outcome::NoUsableFace);
    QCOMPARE(failed.usableFaceCount, 0);
    QVERIFY(!failed.framedPhoto.empty());

    // The file is judged before the cascade is wanted.
    QCOMPARE(chooseReferencePhoto(tmp.path(), DetectFaces(), storedFace).outcome,
             Outcome::NotAFile);
    // Checked after all three calls, so none of them may have touched the stored face.
    QCOMPARE(readFile(storedFace), QByteArray("older"));
}

void TestReferencePhoto::storedFaceHasTheWindowsBytes_data() {
    QTest::addColumn<QString>("fixture");
    QTest::newRow("small JPEG") << "obama/fr__obama_small.jpg";
    QTest::newRow("JPEG with rotation tag") << "anne_helene/kpa__anne_helene.jpg";
    QTest::newRow("PNG with alpha") << "alex_lacamoire/fr__alex-lacamoire.png";
    QTest::newRow("colour-rich JPEG") << "_multi/fr__kit_with_rose.jpg";
}

// The window stored the chip from the framed photo after showing had turned it
// red-green-blue; the result must not change by a byte.
void TestReferencePhoto::storedFaceHasTheWindowsBytes() {
    QFETCH(QString, fixture);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString stored = tmp.filePath("myface.jpg");

    const ReferencePhoto result = chooseReferencePhoto(faces + "/" + fixture, detect, stored);
    QCOMPARE(result.outcome, Outcome::Accepted);

    // The photo already carries its frame, whose line reaches into the face rectangle. The chip
    // cut here therefore has green at its edges, and the stored one must have the same.
    cv::Mat shownPhoto;
    cv::cvtColor(result.framedPhoto, shownPhoto, cv::COLOR_BGR2RGB);
    const QString windowStored = tmp.filePath("window.jpg");
    QVERIFY(saveReferenceChip(shownPhoto, result.storedFace, localPath(windowStored)));
    // JPEG is lossy, but equal pixels and equal settings give equal bytes. Any difference in
    // cropping, scaling, channel order or quality would therefore show.
    QCOMPARE(readFile(stored), readFile(windowStored));
    // Guards against two empty reads, which would also compare as equal.
    QVERIFY(!readFile(stored).isEmpty());
}

void TestReferencePhoto::faceNotStored_data() {
    QTest::addColumn<QString>("storedFace");  // relative to the temporary folder
    QTest::newRow("folder missing") << "missing/myface.jpg";
    QTest::newRow("a folder of that name") << "myface.jpg";
}

void TestReferencePhoto::faceNotStored() {
    QFETCH(QString, storedFace);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Made for both rows, though only the second one aims at it. A folder under the target's name
    // stops the chip from being stored there.
    QVERIFY(QDir(tmp.path()).mkpath("myface.jpg"));

    const ReferencePhoto result = chooseReferencePhoto(faces + "/obama/fr__obama_small.jpg", detect,
                                                       tmp.filePath(storedFace));

    // Failing to store does not undo the judgement: the one usable face is still counted and the
    // framed photo is returned.
    QCOMPARE(result.outcome, Outcome::NotStored);
    QCOMPARE(result.usableFaceCount, 1);
    QVERIFY(!result.framedPhoto.empty());
    // The missing folder must not be created on the way, and the folder standing in the file's
    // place must not be removed.
    QVERIFY(!QFileInfo::exists(tmp.filePath("missing")));
    QVERIFY(QFileInfo(tmp.filePath("myface.jpg")).isDir());
}

void TestReferencePhoto::tooLargeTextNamesTheLimit() {
    // The text counts in units of ten thousand pixels (万). A limit of 50,000,000 gives "5000万像素",
    // so changing the constant without the message fails here.
    const QString limit = QString::number(maxReferencePixels / 10000) + QStringLiteral("万像素");
    QVERIFY2(messages::text(messages::referenceTooLarge).contains(limit), qPrintable(limit));
}

void TestReferencePhoto::storedFaceIsOwnerOnly_data() {
    QTest::addColumn<bool>("earlierFace");  // a face stored before, readable by all
    QTest::newRow("no face stored before") << false;
    QTest::newRow("an earlier face readable by all") << true;
}

// A picture of a person's face: nobody but its owner reads it, whatever the umask.
void TestReferencePhoto::storedFaceIsOwnerOnly() {
    QFETCH(bool, earlierFace);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString stored = tmp.filePath("myface.jpg");
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    constexpr QFileDevice::Permissions openToAll =
        ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (earlierFace) {
        QVERIFY(writeFile(stored, "earlier face"));
        QVERIFY(QFile::setPermissions(stored, openToAll));
        // Tightened where it lies, before anything replaces it.
        keepStoredFacePrivate(stored);
        // Qt may also report flags for the current user. Masking with openToAll leaves only the
        // owner, group and others bits to compare.
        QCOMPARE(QFile::permissions(stored) & openToAll, ownerOnly);
        // Opened up again, so that the replacement below starts from a readable file and has to
        // set the rights itself.
        QVERIFY(QFile::setPermissions(stored, openToAll));
    }
    // Under this mask an ordinarily created file could be read by all, so owner-only rights cannot
    // come from the environment. The mask belongs to the whole process and is restored before the
    // checks, since a failed check returns at once.
    const mode_t savedMask = ::umask(022);
    const ReferencePhoto result =
        chooseReferencePhoto(faces + "/obama/fr__obama_small.jpg", detect, stored);
    ::umask(savedMask);
    QCOMPARE(result.outcome, Outcome::Accepted);
    QCOMPARE(QFile::permissions(stored) & openToAll, ownerOnly);
    // Shows that the file was really replaced; tightening the rights of the old one would not be
    // enough.
    QVERIFY(readFile(stored) != "earlier face");
    // Nothing left beside it from the replacement.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"myface.jpg"});
}

// The command line keeps the chip until its checks pass, then stores it: the
// same bytes as a face stored at once.
void TestReferencePhoto::chipKeptInMemoryWhenNoPathGiven() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString photo = faces + "/obama/fr__obama_small.jpg";
    // An empty path means that nothing is stored, and the outcome is still Accepted. The chip is
    // handed over in the result for the caller to store later.
    const ReferencePhoto kept = chooseReferencePhoto(photo, detect, QString());
    QCOMPARE(kept.outcome, Outcome::Accepted);
    QCOMPARE(kept.faceChip.rows, faceChipSize);
    QCOMPARE(kept.faceChip.cols, faceChipSize);
    QVERIFY(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(storeReferenceFace(kept.faceChip, tmp.filePath("later.jpg")));
    QVERIFY(chooseReferencePhoto(photo, detect, tmp.filePath("atonce.jpg")).outcome ==
            Outcome::Accepted);
    // Both ways must use the same encoding, or a face stored later would differ from one stored at
    // once.
    QCOMPARE(readFile(tmp.filePath("later.jpg")), readFile(tmp.filePath("atonce.jpg")));
    // An empty chip is refused with false, and no file may be left behind under the target's name.
    QVERIFY(!storeReferenceFace(cv::Mat(), tmp.filePath("empty.jpg")));
    QVERIFY(!QFileInfo::exists(tmp.filePath("empty.jpg")));
}

// Starts a QCoreApplication instead of a GUI one, so the tests run without a display. The moc
// output is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestReferencePhoto)
#include "test_referencephoto.moc"
