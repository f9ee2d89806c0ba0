// Writes the entries of the catalogue headers (texts/messages.h,
// app/captions.h) as lupdate finds texts: one QT_TRANSLATE_NOOP per entry in
// the catalogue's context "Messages", QT_TRANSLATE_N_NOOP for an entry with a
// count (%n). The headers hold plain UTF-8 arrays so that the compiler, the
// font check and this reader all see the same literal text.
//
// Usage: catalogue_for_lupdate OUTPUT.cpp HEADER...
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <cstdio>

namespace {

bool fail(const QString &message) {
    std::fprintf(stderr, "catalogue_for_lupdate: %s\n", message.toUtf8().constData());
    return false;
}

// `inline constexpr char name[] = "..." "...";`, the adjacent literals kept as
// they are spelled.
bool appendEntries(const QString &path, QString &output) {
    QFile header(path);
    if (!header.open(QIODevice::ReadOnly)) return fail("cannot read " + path);
    const QString source = QString::fromUtf8(header.readAll());
    static const QRegularExpression entry(
        R"re(inline\s+constexpr\s+char\s+(\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    int read = 0;
    for (auto match = entry.globalMatch(source); match.hasNext(); ++read) {
        const QRegularExpressionMatch found = match.next();
        const QString literals = found.captured(2).trimmed();
        const char *marker =
            literals.contains(QLatin1String("%n")) ? "QT_TRANSLATE_N_NOOP" : "QT_TRANSLATE_NOOP";
        output += QStringLiteral("    //: messages::%1\n    %2(\"Messages\", %3),\n")
                      .arg(found.captured(1), QLatin1String(marker), literals);
    }
    // An entry spelled any other way would be left out without a word.
    const int declared = source.count(QRegularExpression(R"(\bconstexpr\s+char\b)"));
    if (read != declared)
        return fail(
            QStringLiteral("read %1 entries, %2 declares %3").arg(read).arg(path).arg(declared));
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: catalogue_for_lupdate OUTPUT.cpp HEADER...\n");
        return 2;
    }
    QString output = QStringLiteral(
        "// Made by catalogue_for_lupdate from the catalogue headers, for lupdate only.\n"
        "const char *const catalogue[] = {\n");
    for (int i = 2; i < argc; ++i)
        if (!appendEntries(QString::fromLocal8Bit(argv[i]), output)) return 1;
    output += QStringLiteral("};\n");
    QFile file(QString::fromLocal8Bit(argv[1]));
    // Rewritten only when it changed, so lupdate's inputs keep their times.
    if (file.open(QIODevice::ReadOnly) && file.readAll() == output.toUtf8()) return 0;
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(output.toUtf8()) < 0) {
        fail("cannot write " + file.fileName());
        return 1;
    }
    return 0;
}
