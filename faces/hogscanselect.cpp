#include <dlfcn.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <atomic>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "faces/accurateroad.h"
#include "faces/filestamp.h"
#include "faces/hogscan.h"
#include "sortivo/config.h"

namespace sortivo {

HogModule loadHogModule(const QString &modulePath) {
    if (!__builtin_cpu_supports("avx2")) return {};
    // Kept loaded for the program's life: threads keep detectors of its own.
    void *module = ::dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return {};
    HogModule scans;
    scans.dlibScan = reinterpret_cast<HogScan>(::dlsym(module, hogModuleSymbol));
    scans.ownScan = reinterpret_cast<HogScan>(::dlsym(module, hogModuleOwnSymbol));
    scans.ownCheck = reinterpret_cast<HogScanCheck>(::dlsym(module, hogModuleCheckSymbol));
    if (!scans.dlibScan) return {};
    if (!scans.ownScan || !scans.ownCheck) scans.ownScan = nullptr, scans.ownCheck = nullptr;
    return scans;
}

HogScan loadAvx2HogScan(const QString &modulePath) { return loadHogModule(modulePath).dlibScan; }

namespace {

HogModule findHogModule() {
    // A bare name is looked up along the program's library search path: in a
    // build tree that is the run folder; installed programs have none.
    const QString places[] = {QString::fromLatin1(hogModuleFileName),
                              QDir(QStringLiteral(SORTIVO_INSTALLED_MODULE_DIR))
                                  .filePath(QString::fromLatin1(hogModuleFileName))};
    for (const QString &place : places) {
        const HogModule scans = loadHogModule(place);
        if (scans.dlibScan) return scans;
    }
    return {};
}

const HogModule &hogModule() {
    static const HogModule module = findHogModule();
    return module;
}

HogScan checkedScan() {
    return hogModule().dlibScan ? hogModule().dlibScan : sortivo_hog_scan_portable;
}

std::atomic<HogScan> chosenScan{nullptr};
std::atomic<bool> faultForTesting{false};

}  // namespace

HogScan fastestHogScan() {
    const HogScan chosen = chosenScan.load();
    return chosen ? chosen : checkedScan();
}

bool usingAvx2HogScan() { return fastestHogScan() != sortivo_hog_scan_portable; }

bool usingOwnHogScan() { return hogModule().ownScan && fastestHogScan() == hogModule().ownScan; }

void setHogScanFaultForTesting(bool on) { faultForTesting = on; }

bool checkOwnHogScan(const QString &checkImagePath) {
    // One check per image, fault setting and change of the image.
    static std::mutex guard;
    static QString checkedPath;
    static FileStamp checkedStamp;
    static bool checkedFault = false;
    const std::lock_guard<std::mutex> lock(guard);
    const FileStamp stamp = fileStamp(checkImagePath);
    const bool fault = faultForTesting;
    if (chosenScan.load() && checkedStamp.valid() && checkedPath == checkImagePath &&
        checkedStamp == stamp && checkedFault == fault)
        return usingOwnHogScan();
    const HogModule &module = hogModule();
    const char *problem = "gives other faces than dlib's on";
    bool agrees = false;
    if (!module.ownCheck) {
        problem = "is not in the module for";
    } else {
        cv::Mat grey;
        if (!checkImagePath.isEmpty())
            grey = cv::imread(localPath(checkImagePath), cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            problem = "cannot be checked without";
        } else {
            // As findFacesHog scans a photo, so that every level a photo has is checked.
            cv::resize(grey, grey, cv::Size(), accurateUpscale, accurateUpscale, cv::INTER_LINEAR);
            const int result = module.ownCheck(grey.data, grey.cols, grey.rows, grey.step, fault);
            agrees = result == 1;
            if (result < 0) problem = "failed its check on";
        }
    }
    if (!agrees)
        qDebug().noquote() << "Own HOG scan" << problem << checkImagePath << "- using dlib's";
    chosenScan = agrees ? module.ownScan : checkedScan();
    checkedPath = checkImagePath;
    checkedStamp = stamp;
    checkedFault = fault;
    return agrees;
}

}  // namespace sortivo
