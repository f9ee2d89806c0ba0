#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "faces/hogscan.h"
#include "sortivo/config.h"

namespace sortivo {

HogScan loadAvx2HogScan(const QString &modulePath) {
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    // Kept loaded for the program's life: threads keep detectors of its own.
    void *module = ::dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    return reinterpret_cast<HogScan>(::dlsym(module, hogModuleSymbol));
}

namespace {

HogScan chooseHogScan() {
    // A bare name is looked up along the program's library search path: in a
    // build tree that is the run folder; installed programs have none.
    const QString places[] = {QString::fromLatin1(hogModuleFileName),
                              QDir(QStringLiteral(SORTIVO_INSTALLED_MODULE_DIR))
                                  .filePath(QString::fromLatin1(hogModuleFileName))};
    for (const QString &place : places)
        if (const HogScan scan = loadAvx2HogScan(place)) return scan;
    return sortivo_hog_scan_portable;
}

}  // namespace

HogScan fastestHogScan() {
    static const HogScan chosen = chooseHogScan();
    return chosen;
}

bool usingAvx2HogScan() { return fastestHogScan() != sortivo_hog_scan_portable; }

}  // namespace sortivo
