#include "texts/messages.h"

#include <QCoreApplication>

namespace sortivo {

namespace messages {

namespace {

// The one context of the catalogue in the translation files.
constexpr char catalogueContext[] = "Messages";

}  // namespace

QString text(const char *utf8) { return QCoreApplication::translate(catalogueContext, utf8); }

QString text(const char *utf8, int count) {
    return QCoreApplication::translate(catalogueContext, utf8, nullptr, count);
}

}  // namespace messages

}  // namespace sortivo
