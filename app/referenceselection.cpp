// Choosing the reference photo in the window: ask for the file, let the
// shared reference module count, frame and store its face, and show the result.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "reference/referencephoto.h"
#include "run/folders.h"
#include "run/frontdesk.h"
#include "run/searchengine.h"
#include "texts/messages.h"
#include "ui_widget.h"

using namespace sortivo;

using messages::text;

void Widget::takeRoadFromControl() {
    chosenRoad =
        makeFaceRoad(accurateControl->isChecked() ? SearchRoad::Accurate : SearchRoad::Standard);
}

void Widget::offerLastReference() {
    const ReferenceFace stored = lastStoredReferenceFace(chosenRoad);
    if (!stored.valid()) return;
    referenceFace = stored;
    referenceFaceCount = 1;
    showReferencePreview(stored.image);
    appendLog(text(messages::lastReferenceOffered) + storedFacePath(*chosenRoad));
}

void Widget::accurateModeToggled(bool on) {
    if (searching) {
        // The running search keeps its road: the control goes back.
        const QSignalBlocker blocker(accurateControl);
        accurateControl->setChecked(!on);
        return showHintWithoutWaiting(text(messages::accurateDuringSearch));
    }
    QSettings().setValue(QString::fromLatin1(settingKeys::accurateMode), on);
    takeRoadFromControl();
    // The face of the other road is not this road's: none until it is analysed again.
    referenceFace = ReferenceFace();
    warmUpEngine();
    if (referencePhoto.isEmpty()) {
        referenceFaceCount = 0;
        return offerLastReference();
    }
    // A start must never compare with a face the other road analysed.
    if (!furtherReferencePhotos.isEmpty())
        analysePersonPhotos(QStringList(referencePhoto) + furtherReferencePhotos);
    else if (!referencePhoto.isEmpty())
        analyseReferencePhoto(referencePhoto);
}

void Widget::on_btn_image_clicked() {
    // A new face would change whom the running search looks for halfway.
    if (searching) return showHintWithoutWaiting(text(messages::referenceDuringSearch));

    // Several photos of one person may be chosen at once.
    const QStringList fileNames = QFileDialog::getOpenFileNames(
        this, text(messages::referenceDialogCaption), referenceDialogStart(),
        text(messages::referenceDialogFilter).arg(chosenRoad->referenceNameFilters().join(' ')));
    if (fileNames.isEmpty()) return;
    const QString &fileName = fileNames.first();
    QSettings().setValue(QString::fromLatin1(settingKeys::referenceFolder),
                         QFileInfo(fileName).absolutePath());
    referencePhoto = fileName;
    furtherReferencePhotos = fileNames.mid(1);
    if (fileNames.size() > 1) return analysePersonPhotos(fileNames);
    analyseReferencePhoto(fileName);
}

void Widget::analysePersonPhotos(const QStringList &fileNames) {
    personPhotosPending = fileNames.mid(1);
    personSoFar = ReferenceFace();
    personChips.clear();
    // Stored together once all are analysed: a refused one never leaves a
    // stored face of the others half-made.
    analyseReferencePhoto(fileNames.first(), false);
}

void Widget::analyseReferencePhoto(const QString &fileName, bool storeFace) {
    const std::shared_ptr<FaceRoad> road = chosenRoad;
    const QString storedFace = storeFace ? storedFacePath(*road) : QString();
    // A large photo takes seconds at full size: the window keeps drawing
    // meanwhile, and takes no input but quit and close until the photo is done.
    // Focus rests on the window meanwhile, never on quit by accident.
    focusBeforeAnalysis = focusWidget();
    setFocus(Qt::OtherFocusReason);
    offDuringAnalysis.clear();
    for (QWidget *input : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (input == ui->btn_quit || !input->isEnabled()) continue;
        input->setEnabled(false);
        offDuringAnalysis << input;
    }
    analysingReference = true;
    // The controls are off meanwhile: the status line and the cursor say why.
    statusBeforeAnalysis = ui->labelProgress->text();
    ui->labelProgress->setText(text(messages::analysingReference));
    setCursor(Qt::BusyCursor);
    SearchEngine *runner = engine.get();
    QMetaObject::invokeMethod(
        runner,
        [runner, fileName, road, storedFace, folder = dataFolder] {
            runner->analyseReference(fileName, road, storedFace, folder);
        },
        Qt::QueuedConnection);
}

void Widget::showReferenceAnalysis(const ReferenceAnalysis &result) {
    analysingReference = false;
    unsetCursor();
    // A paused search's numbers still hold; a finished search's went with its log.
    ui->labelProgress->setText(
        session.phase() == SearchSession::Phase::Paused ? statusBeforeAnalysis : QString());
    showingOutcome = true;
    const auto shown = qScopeGuard([this] { showingOutcome = false; });
    for (const QPointer<QWidget> &input : offDuringAnalysis)
        if (input) input->setEnabled(true);
    offDuringAnalysis.clear();
    if (focusBeforeAnalysis) focusBeforeAnalysis->setFocus(Qt::OtherFocusReason);
    // Quit and close do not wait for the photo's outcome to be shown; the
    // photo is still finished, as its stored face must never be left half-written.
    if (quitRequested) return;

    if (!furtherReferencePhotos.isEmpty()) return takePersonPhoto(result);
    const FaceRoad &road = *result.road;
    const QString storedFace = storedFacePath(road);
    const QString &fileName = result.fileName;
    // A search must never run with an older face than the one just chosen.
    referenceFace = ReferenceFace();
    if (result.failure == ReferenceAnalysis::Failure::PhotoMissing) {
        referenceFaceCount = 0;
        return showHint(text(messages::referenceMissing) + printableText(fileName));
    }
    if (result.failure == ReferenceAnalysis::Failure::DetectorMissing) {
        referenceFaceCount = 0;
        return showHint(referenceRefusalText(ReferencePhoto::Outcome::DetectorMissing, road,
                                             fileName, storedFace));
    }
    const ReferencePhoto &chosen = result.photo;
    showReferencePreview(chosen.framedPhoto);
    referenceFaceCount = chosen.usableFaceCount;
    ui->textBrowser->clear();
    for (const QString &line : referenceLogLines(fileName, chosen)) appendLog(line);

    // Analysed on the road chosen now: the control was not switched meanwhile
    // (it is off while a photo is analysed).
    if (chosen.outcome == ReferencePhoto::Outcome::Accepted && result.road == chosenRoad) {
        referenceFace = result.face;
        // Faces of a person chosen earlier from several photos are not this one's.
        removeFurtherFaces(storedFace, 1);
        return;
    }
    if (chosen.outcome == ReferencePhoto::Outcome::NotStored) referenceFaceCount = 0;
    showHint(referenceRefusalText(chosen, road, fileName, storedFace,
                                  text(messages::tryAccurateControl)));
}

// One of several photos of one person: its lines, or its refusal named in the
// log; after the last one the person is the faces accepted, stored together.
void Widget::takePersonPhoto(const ReferenceAnalysis &result) {
    const FaceRoad &road = *result.road;
    const QString storedFace = storedFacePath(road);
    const bool first = personPhotosPending.size() == furtherReferencePhotos.size();
    if (first) {
        // A search must never run with an older face than the ones just chosen.
        referenceFace = ReferenceFace();
        referenceFaceCount = 0;
        ui->textBrowser->clear();
    }
    const ReferencePhoto &chosen = result.photo;
    if (result.failure == ReferenceAnalysis::Failure::DetectorMissing) {
        personPhotosPending.clear();
        personChips.clear();
        personSoFar = ReferenceFace();
        return showHint(referenceRefusalText(ReferencePhoto::Outcome::DetectorMissing, road,
                                             result.fileName, storedFace));
    }
    for (const QString &line : referenceLogLines(result.fileName, chosen)) appendLog(line);
    if (chosen.outcome == ReferencePhoto::Outcome::Accepted && result.face.valid() &&
        result.road == chosenRoad) {
        if (!personSoFar.valid()) {
            personSoFar = result.face;
            showReferencePreview(chosen.framedPhoto);
        } else {
            personSoFar.furtherFaces.push_back(result.face);
        }
        personChips.push_back(chosen.faceChip);
    } else {
        const QString why = referenceRefusalText(chosen, road, result.fileName, storedFace,
                                                 text(messages::tryAccurateControl));
        appendLog(text(messages::referenceLeftOut).arg(result.fileName, why));
    }
    if (!personPhotosPending.isEmpty()) {
        const QString next = personPhotosPending.takeFirst();
        return analyseReferencePhoto(next, false);
    }

    const ReferenceFace person = personSoFar;
    const std::vector<cv::Mat> chips = personChips;
    personSoFar = ReferenceFace();
    personChips.clear();
    if (!person.valid()) return showHint(text(messages::noReferenceAccepted));
    if (!QDir().mkpath(QFileInfo(storedFace).absolutePath()) ||
        !storePersonFaces(chips, storedFace))
        return showHint(text(messages::referenceFaceNotStored) + storedFace);
    referenceFace = person;
    referenceFaceCount = 1;
}

void Widget::showReferencePreview(const cv::Mat &framedPhoto) {
    // Showing reorders the bytes in place; the caller's photo stays as it is.
    cv::Mat shown = framedPhoto.clone();
    previewImage = matToQImage(shown);
    showPicture(previewImage, shown);
}
