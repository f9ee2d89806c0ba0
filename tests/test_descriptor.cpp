// The descriptor network with the real model file: loading, refusals, and
// agreement with descriptors computed independently from the same weights.

#include <dlib/error.h>
#include <dlib/image_transforms/assign_image.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/serialize.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "faces/facedescriptor.h"

using namespace sortivo;

namespace {

const QString goldenDir = QStringLiteral(SORTIVO_TEST_DATA "/golden");

FaceChip readChip(const QString &path) {
    const cv::Mat image = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
    FaceChip chip;
    if (!image.empty()) dlib::assign_image(chip, dlib::cv_image<dlib::bgr_pixel>(image));
    return chip;
}

// A model file with other weights, made by the converter from the published
// weights with the first convolution's filters scaled by 1.25. The first
// convolution is the first layer that a model file holds.
QString convertWithScaledFirstFilters(const QString &dir) {
    QFile manifestFile(SORTIVO_WEIGHTS_DIR "/face_recognition_model-weights_manifest.json");
    if (!manifestFile.open(QIODevice::ReadOnly)) return {};
    QJsonArray groups = QJsonDocument::fromJson(manifestFile.readAll()).array();
    QJsonObject group = groups[0].toObject();
    QJsonArray weights = group["weights"].toArray();
    QJsonObject first = weights[0].toObject();
    if (first["name"].toString() != "conv32_down/conv/filters") return {};
    QJsonObject quantization = first["quantization"].toObject();
    quantization["scale"] = quantization["scale"].toDouble() * 1.25;
    quantization["min"] = quantization["min"].toDouble() * 1.25;
    first["quantization"] = quantization;
    weights[0] = first;
    group["weights"] = weights;
    groups[0] = group;

    const QString manifest = dir + "/scaled-manifest.json";
    const QString model = dir + "/scaled.dat";
    QFile out(manifest);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QJsonDocument(groups).toJson());
    out.close();
    const int status =
        QProcess::execute(SORTIVO_CONVERT_MODEL,
                          {manifest, SORTIVO_WEIGHTS_DIR "/face_recognition_model.bin", model});
    return status == 0 ? model : QString();
}

bool sameValues(const FaceDescriptor &a, const FaceDescriptor &b) {
    if (a.nr() != b.nr() || a.nc() != b.nc()) return false;
    for (long i = 0; i < a.size(); ++i)
        if (a(i) != b(i)) return false;
    return true;
}

}  // namespace

class TestDescriptor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void describesEveryChipWith128Values();
    void sameChipGivesSameDescriptor();
    void reproducesReferenceDescriptors_data();
    void reproducesReferenceDescriptors();
    void loadReplacesTheWeights();
    void copyDescribesLikeItsSource();
    void refusedLoadKeepsEarlierNetwork_data();
    void refusedLoadKeepsEarlierNetwork();
    void refusesChipOfWrongSize();

private:
    FaceDescriber describer;
    FaceChip obamaChip;
    QTemporaryDir scratch;
    QString scaledModel;
};

void TestDescriptor::initTestCase() {
    // The program opens the model file by bare name in the working folder.
    QVERIFY(QDir::setCurrent(QStringLiteral(SORTIVO_RUN_DIR)));
    QVERIFY2(QFile::exists(modelFileName), "model file missing: build the model_file target");
    QVERIFY(scratch.isValid());
    scaledModel = convertWithScaledFirstFilters(scratch.path());
    QVERIFY2(!scaledModel.isEmpty(), "could not make a model file with other weights");
    obamaChip = readChip(goldenDir + "/fr__obama.ppm");
    QCOMPARE(obamaChip.nr(), 150L);

    // Nothing loaded yet: no descriptor from a network without parameters.
    QVERIFY(!describer.loaded());
    QVERIFY_EXCEPTION_THROWN(describer.describe(obamaChip), dlib::error);

    describer.load();
    QVERIFY(describer.loaded());
}

void TestDescriptor::describesEveryChipWith128Values() {
    const FaceDescriptor descriptor = describer.describe(obamaChip);
    QCOMPARE(descriptor.nr(), 128L);
    QCOMPARE(descriptor.nc(), 1L);
    // A real face gives a finite, roughly unit-length descriptor; an untrained
    // or wrongly filled network gives lengths far away from 1.
    const float length = std::sqrt(dlib::sum(dlib::squared(descriptor)));
    QVERIFY2(std::isfinite(length) && length > 0.5f && length < 2.0f,
             qPrintable(QString::number(length)));
}

void TestDescriptor::sameChipGivesSameDescriptor() {
    const FaceChip other = readChip(goldenDir + "/fr__biden.ppm");
    const FaceDescriptor first = describer.describe(obamaChip);
    // Another chip in between must not leave anything behind in the reused buffers.
    const FaceDescriptor between = describer.describe(other);
    QVERIFY(!sameValues(first, between));
    QVERIFY(sameValues(describer.describe(obamaChip), first));

    describer.load();
    QVERIFY(sameValues(describer.describe(obamaChip), first));
}

void TestDescriptor::loadReplacesTheWeights() {
    const FaceDescriptor real = describer.describe(obamaChip);
    describer.load(scaledModel.toStdString());
    const FaceDescriptor scaled = describer.describe(obamaChip);
    describer.load();
    QVERIFY(!sameValues(scaled, real));
    QVERIFY(sameValues(describer.describe(obamaChip), real));
}

void TestDescriptor::copyDescribesLikeItsSource() {
    const FaceDescriptor real = describer.describe(obamaChip);
    FaceDescriber other;
    other.load(scaledModel.toStdString());
    const FaceDescriptor scaled = other.describe(obamaChip);

    // The copy holds the source's weights, whichever they are, and keeps them
    // when the source loads others.
    FaceDescriber copy;
    copy.copyNetworkOf(describer);
    QVERIFY(copy.loaded());
    QVERIFY(sameValues(copy.describe(obamaChip), real));
    copy.copyNetworkOf(other);
    QVERIFY(sameValues(copy.describe(obamaChip), scaled));
    other.load();
    QVERIFY(sameValues(copy.describe(obamaChip), scaled));
    QVERIFY(sameValues(other.describe(obamaChip), real));

    // A copy of a network never loaded refuses as its source does.
    FaceDescriber empty;
    copy.copyNetworkOf(empty);
    QVERIFY(!copy.loaded());
    QVERIFY_EXCEPTION_THROWN(copy.describe(obamaChip), dlib::error);
}

void TestDescriptor::reproducesReferenceDescriptors_data() {
    QTest::addColumn<QString>("chipFile");
    QTest::addColumn<QJsonArray>("expected");

    QFile file(goldenDir + "/descriptors.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll())["descriptors"].toArray();
    QVERIFY(entries.size() >= 4);
    for (const QJsonValue &entry : entries) {
        const QString chip = entry["chip"].toString();
        QTest::newRow(qPrintable(chip)) << chip << entry["descriptor"].toArray();
    }
}

void TestDescriptor::reproducesReferenceDescriptors() {
    QFETCH(QString, chipFile);
    QFETCH(QJsonArray, expected);

    const FaceChip chip = readChip(goldenDir + "/" + chipFile);
    QCOMPARE(chip.nr(), 150L);
    QCOMPARE(chip.nc(), 150L);
    const FaceDescriptor descriptor = describer.describe(chip);
    QCOMPARE(expected.size(), 128);
    QCOMPARE(descriptor.nr(), 128L);
    for (int i = 0; i < 128; ++i) {
        const double want = expected[i].toDouble();
        if (std::abs(descriptor(i) - want) > 1e-4)
            QFAIL(qPrintable(QString("value %1: got %2, expected %3")
                                 .arg(i)
                                 .arg(descriptor(i), 0, 'g', 9)
                                 .arg(want, 0, 'g', 9)));
    }
}

void TestDescriptor::refusedLoadKeepsEarlierNetwork_data() {
    QTest::addColumn<QString>("fileName");

    const auto write = [this](const QString &name, const QByteArray &bytes) {
        const QString path = scratch.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
        return path;
    };
    QFile model(modelFileName);
    QVERIFY(model.open(QIODevice::ReadOnly));
    const QByteArray modelBytes = model.readAll();
    QVERIFY(modelBytes.size() > 1000000);

    QTest::newRow("missing") << scratch.filePath("absent.dat");
    QTest::newRow("empty") << write("empty.dat", QByteArray());
    QTest::newRow("text") << write("text.dat", "not a network\n");
    QFile photo(goldenDir + "/fr__obama.ppm");
    QVERIFY(photo.open(QIODevice::ReadOnly));
    QTest::newRow("image") << write("image.dat", photo.readAll());
    // Cut in the middle: a model file is read from the input layer on, so the
    // read replaces the first layers, here with other weights, before it fails.
    QFile scaled(scaledModel);
    QVERIFY(scaled.open(QIODevice::ReadOnly));
    const QByteArray scaledBytes = scaled.readAll();
    QTest::newRow("truncated model")
        << write("truncated.dat", scaledBytes.left(scaledBytes.size() / 2));
    {
        // A valid dlib file holding something other than a network.
        const QString path = scratch.filePath("matrix.dat");
        dlib::serialize(path.toStdString()) << dlib::matrix<float>(dlib::ones_matrix<float>(4, 4));
        QTest::newRow("other dlib object") << path;
    }
}

void TestDescriptor::refusedLoadKeepsEarlierNetwork() {
    QFETCH(QString, fileName);
    QVERIFY(!fileName.isEmpty());

    const FaceDescriptor before = describer.describe(obamaChip);
    try {
        describer.load(fileName.toStdString());
        QFAIL("the file was accepted");
    } catch (const dlib::serialization_error &e) {
        QVERIFY2(QString(e.what()).contains(fileName), e.what());
    }
    QVERIFY(describer.loaded());
    QVERIFY(sameValues(describer.describe(obamaChip), before));
}

void TestDescriptor::refusesChipOfWrongSize() {
    // One case only: dlib aborts the process at its second dlib::fatal_error.
    FaceChip chip(149, 150);
    for (auto &pixel : chip) pixel = dlib::rgb_pixel(128, 128, 128);
    try {
        describer.describe(chip);
        QFAIL("a 149 x 150 chip was accepted");
    } catch (const dlib::fatal_error &e) {
        QVERIFY2(QString(e.what()).contains("149 rows and 150 columns"), e.what());
    }
    // The network is still usable afterwards.
    QCOMPARE(describer.describe(obamaChip).nr(), 128L);
}

QTEST_GUILESS_MAIN(TestDescriptor)
#include "test_descriptor.moc"
