// The match rule on real faces, through the search's own pipeline: reduce the
// photo, detect, cut the first face's chip, describe, compare.
//
// The pairs were chosen from measured distances (tools/distance_table). This
// network, without face alignment, puts some same-person pairs between 0.46
// and 0.62; those are left out. The chosen same-person pairs lie at 0.43 or
// below, the different-person pairs at 0.52 or above.

#include <dlib/error.h>

#include <QDir>
#include <QHash>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/faceroad.h"
#include "faces/matchrule.h"

using namespace sortivo;

namespace {
const QString facesDir = QStringLiteral(SORTIVO_TEST_DATA "/faces/");
}

class TestMatching : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void judgesPairsOfPhotos_data();
    void judgesPairsOfPhotos();
    void findsReferencePersonAmongSeveralFaces();

private:
    FaceDescriptor firstFaceDescriptor(const QString &photo);

    cv::CascadeClassifier classifier;
    FaceDescriber describer;
    QHash<QString, FaceDescriptor> descriptors;
};

void TestMatching::initTestCase() {
    // The cascade and the model file are opened by bare name, as the search does.
    QVERIFY(QDir::setCurrent(QStringLiteral(SORTIVO_RUN_DIR)));
    QVERIFY(classifier.load(cascadeFileName));
    describer.load();
}

FaceDescriptor TestMatching::firstFaceDescriptor(const QString &photo) {
    if (!descriptors.contains(photo)) {
        const cv::Mat image = cv::imread((facesDir + photo).toStdString(), cv::IMREAD_COLOR);
        if (image.empty()) throw dlib::error("cannot read " + photo.toStdString());
        const cv::Mat reduced = reducePhoto(image);
        const FaceList faces = detectFaces(classifier, reduced);
        if (faces.empty()) throw dlib::error("no face in " + photo.toStdString());
        descriptors.insert(photo, describer.describe(makeFaceChip(reduced, faces[0]).chip));
    }
    return descriptors.value(photo);
}

void TestMatching::judgesPairsOfPhotos_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("samePerson");

    // Same person, measured distance in the row name.
    QTest::newRow("obama, small copy 0.16") << "obama/fr__obama.jpg"
                                            << "obama/fr__obama_small.jpg" << true;
    QTest::newRow("obama, two photos 0.31") << "obama/fr__obama1.jpg"
                                            << "obama/fr__obama2.jpg" << true;
    QTest::newRow("obama, first face of a pair 0.34") << "obama/fr__obama.jpg"
                                                      << "_multi/fr__two_people.jpg" << true;
    QTest::newRow("biden 0.37") << "biden/fr__biden.jpg"
                                << "biden/fr__biden2.jpg" << true;
    QTest::newRow("alex, reduced by 0.7 0.40")
        << "alex_lacamoire/fr__alex_lacamoire1.jpg"
        << "alex_lacamoire/fr__alex_lacamoire_img1.jpg" << true;
    QTest::newRow("kit 0.42") << "kit_harington/fr__johnsnow_test1.jpg"
                              << "kit_harington/fr__kit_harington_john1.jpg" << true;
    QTest::newRow("rose 0.43") << "rose_leslie/fr__rose_leslie_img1.jpg"
                               << "rose_leslie/fr__rose_leslie_img2.jpg" << true;

    // Different people, the closest measured pairs among them.
    QTest::newRow("obama, alex 0.53") << "obama/fr__obama.jpg"
                                      << "alex_lacamoire/fr__alex_lacamoire1.jpg" << false;
    QTest::newRow("obama, alex 0.55") << "obama/fr__obama_small.jpg"
                                      << "alex_lacamoire/fr__alex_lacamoire_img1.jpg" << false;
    QTest::newRow("kit, obama 0.56") << "kit_harington/fr__johnsnow_test1.jpg"
                                     << "obama/fr__obama2.jpg" << false;
    QTest::newRow("kit, alex 0.60") << "kit_harington/fr__kit_harington_john2.jpg"
                                    << "alex_lacamoire/fr__alex_lacamoire1.jpg" << false;
    QTest::newRow("biden, obama 0.66") << "biden/fr__biden2.jpg"
                                       << "obama/fr__obama2.jpg" << false;
    QTest::newRow("rose, anne-helene 0.67") << "rose_leslie/fr__rose_leslie_img2.jpg"
                                            << "anne_helene/kpa__anne_helene.jpg" << false;
}

void TestMatching::judgesPairsOfPhotos() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, samePerson);

    const float distance = faceDistance(firstFaceDescriptor(first), firstFaceDescriptor(second));
    QVERIFY2(isMatch(distance) == samePerson, qPrintable(QString("distance %1").arg(distance)));
}

void TestMatching::findsReferencePersonAmongSeveralFaces() {
    // fr__two_people.jpg lists the obama face first, then the biden face: with
    // biden as the reference the first face is examined, framed and passed over.
    const FaceDescriptor reference = firstFaceDescriptor("biden/fr__biden.jpg");
    cv::Mat reduced =
        reducePhoto(cv::imread((facesDir + "_multi/fr__two_people.jpg").toStdString()));
    const FaceList faces = detectFaces(classifier, reduced);
    QCOMPARE(faces.size(), size_t(2));
    PhotoAnalysis analysis;
    analysis.verdict = PhotoVerdict::Examined;
    analysis.reduced = reduced;
    analysis.faces = faces;
    const PhotoMatch match =
        makeFaceRoad(SearchRoad::Standard)
            ->makeWorker()
            ->compare(analysis, reference, describer, nullptr, DistanceReport::AsExamined);
    QVERIFY(match.matched);
    QCOMPARE(match.faceIndex, 1);
    QCOMPARE(match.chipImage.size(), cv::Size(150, 150));
}

QTEST_GUILESS_MAIN(TestMatching)
#include "test_matching.moc"
