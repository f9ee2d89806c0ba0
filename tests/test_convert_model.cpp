// The model converter refuses weights that do not fit the network exactly and
// never leaves a partial model file behind.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "testfiles.h"

namespace {

const QString weightsDir = QStringLiteral(SORTIVO_WEIGHTS_DIR);

// Applies `change` to the first weight entry named `name`.
QByteArray editWeight(const QByteArray &manifest, const QString &name,
                      const std::function<void(QJsonObject &)> &change) {
    // The Qt JSON getters hand out copies, so the edit goes down through group, weights and weight
    // and must be stored back at each level on the way up. Only the first group is searched; if no
    // entry has the name, the manifest comes back merely re-serialised.
    QJsonArray groups = QJsonDocument::fromJson(manifest).array();
    QJsonObject group = groups[0].toObject();
    QJsonArray weights = group["weights"].toArray();
    for (int i = 0; i < weights.size(); ++i) {
        QJsonObject weight = weights[i].toObject();
        if (weight["name"].toString() != name) continue;
        change(weight);
        weights[i] = weight;
        break;
    }
    group["weights"] = weights;
    groups[0] = group;
    return QJsonDocument(groups).toJson();
}

}  // namespace

class TestConvertModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesWeightsThatDoNotFit_data();
    void refusesWeightsThatDoNotFit();

private:
    // Loaded once by initTestCase, which QtTest runs before the data function that builds its rows
    // from both.
    QByteArray manifest;
    QByteArray bin;
};

void TestConvertModel::initTestCase() {
    manifest = readFile(weightsDir + "/face_recognition_model-weights_manifest.json");
    bin = readFile(weightsDir + "/face_recognition_model.bin");
    QVERIFY2(!manifest.isEmpty() && !bin.isEmpty(), "weights missing: build the model_file target");
}

void TestConvertModel::refusesWeightsThatDoNotFit_data() {
    QTest::addColumn<QByteArray>("manifestBytes");
    QTest::addColumn<QByteArray>("binBytes");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("weight file one byte short")
        << manifest << bin.left(bin.size() - 1) << "fc: weight file ends inside this tensor";
    // The message is searched for as a substring, so the row can stop before the file's own size.
    // The number is tied to the weights in use and changes with them.
    QTest::newRow("weight file one byte long")
        << manifest << bin + QByteArray(1, '\0') << "manifest covers 6444032 of";
    // Both shapes hold 32768 values (128 times 256), so the byte count still fits and only a
    // comparison of the dimensions can catch this.
    QTest::newRow("tensor transposed") << editWeight(manifest, "fc", [](QJsonObject &w) {
        w["shape"] = QJsonArray{128, 256};
    }) << bin << "fc: shape [128, 256], expected [256, 128]";
    QTest::newRow("tensor renamed")
        << editWeight(manifest, "conv64_1/conv2/conv/bias",
                      [](QJsonObject &w) { w["name"] = "conv64_1/conv2/conv/biases"; })
        << bin << "conv64_1/conv2/conv/bias: missing";
    // quantization is an object nested in the entry, so the changed copy has to be put back into
    // it.
    QTest::newRow("16-bit quantisation") << editWeight(manifest, "fc", [](QJsonObject &w) {
        QJsonObject q = w["quantization"].toObject();
        q["dtype"] = "uint16";
        w["quantization"] = q;
    }) << bin << "fc: only 8-bit quantisation";
    // Cutting after 100 bytes leaves the outer array unclosed.
    QTest::newRow("manifest not JSON") << manifest.left(100) << bin << "manifest is not JSON";
}

void TestConvertModel::refusesWeightsThatDoNotFit() {
    QFETCH(QByteArray, manifestBytes);
    QFETCH(QByteArray, binBytes);
    QFETCH(QString, complaint);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString manifestPath = dir.filePath("manifest.json");
    const QString binPath = dir.filePath("weights.bin");
    const QString output = dir.filePath("model.dat");
    QVERIFY(writeFile(manifestPath, manifestBytes));
    QVERIFY(writeFile(binPath, binBytes));
    // An earlier model file must survive a failed conversion untouched.
    QVERIFY(writeFile(output, "earlier model"));

    QProcess converter;
    converter.start(SORTIVO_CONVERT_MODEL, {manifestPath, binPath, output});
    QVERIFY(converter.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(converter.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(converter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(converter.exitCode(), 1);
    QVERIFY2(errors.contains(complaint), qPrintable(errors));
    QCOMPARE(readFile(output), QByteArray("earlier model"));
    // The two inputs and the earlier model make three; a partial file left beside them would be a
    // fourth.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

QTEST_GUILESS_MAIN(TestConvertModel)
#include "test_convert_model.moc"
