/*
 * Decides from a file's name, its leading bytes and, for a ZIP, its entry names whether it is a
 * launcher, agrees with its name or contradicts it. The checks run in a fixed order: launcher
 * signs first, then the type the name declares, then the ZIP entries, and last the comparison of
 * both types. The verdict starts as a mismatch, so a return that sets none refuses the file.
 * Whoever adds a check should keep the launcher tests ahead of the comparison, since a launcher
 * whose name and content agree would otherwise be allowed.
 */
#include "features/files/hand_over_check.h"

#include "domain/media/safe_file_extension.h"

#include <QFile>
#include <QMimeDatabase>
#include <QStringList>

#include <zip.h>

#include <memory>

namespace orvo {
namespace {

// True when the type is one of the listed ones or descends from one. Asking through inherits
// instead of comparing names also catches subtypes and aliases that the MIME database knows but
// this list does not spell out.
bool isLauncherType(const QMimeType& type) {
    static const QStringList launchers{
        QStringLiteral("application/x-executable"), QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-pie-executable"), QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"), QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/vnd.microsoft.portable-executable"),
        QStringLiteral("application/vnd.appimage"), QStringLiteral("application/x-iso9660-appimage"),
        // Installer packages and launch descriptors.
        QStringLiteral("application/vnd.debian.binary-package"), QStringLiteral("application/x-rpm"),
        QStringLiteral("application/x-msi"), QStringLiteral("application/vnd.flatpak"),
        QStringLiteral("application/vnd.flatpak.ref"), QStringLiteral("application/vnd.flatpak.repo"),
        QStringLiteral("application/vnd.snap"), QStringLiteral("application/x-java-jnlp-file"),
        QStringLiteral("application/x-mswinurl"),
        // Office documents that carry macros.
        QStringLiteral("application/vnd.ms-word.document.macroenabled.12"),
        QStringLiteral("application/vnd.ms-word.template.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.sheet.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.template.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.addin.macroenabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.presentation.macroenabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.slideshow.macroenabled.12")};
    for (const QString& name : launchers) {
        if (type.inherits(name)) {
            return true;
        }
    }
    return false;
}

// What the entry names of a ZIP reveal. With readable false the other flags are false as well,
// which means that nothing is known, not that the archive lacks these parts.
struct ZipEntries {
    bool readable = false;
    bool javaArchive = false;
    bool officeContentTypes = false;
    bool macros = false; // an office document's macro project
};

// Only the central directory is read; an archive with more entries than a document has
// is judged by its first ones.
ZipEntries zipEntries(const QString& path) {
    ZipEntries found;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return found;
    }
    // The archive was opened just for reading, so it is discarded rather than closed with a write;
    // the guard does this on each way out of the function.
    const std::unique_ptr<zip_t, void (*)(zip_t*)> guard(archive, zip_discard);
    found.readable = true;
    const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(archive, 0), 100000);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The raw flag hands out the stored bytes without libzip guessing a character set; they
        // are then read as UTF-8. The names looked for below are plain ASCII, so another encoding
        // elsewhere in a name does not hide them.
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            continue;
        }
        const QString name = QString::fromUtf8(raw);
        // A manifest counts at its one fixed path, a class file at any depth: "a/b/Main.class" is
        // enough to mark the archive.
        if (name.compare(QStringLiteral("META-INF/MANIFEST.MF"), Qt::CaseInsensitive) == 0 ||
            name.endsWith(QStringLiteral(".class"), Qt::CaseInsensitive)) {
            found.javaArchive = true;
        }
        // This part sits at the root of an Office Open XML package under exactly this name, so the
        // comparison is exact and a copy in a subfolder does not count.
        if (name == QStringLiteral("[Content_Types].xml")) {
            found.officeContentTypes = true;
        }
        // Macros live in a part of their own (word/vbaProject.bin and the like), whatever
        // extension the document was given.
        if (name.section(QLatin1Char('/'), -1)
                .startsWith(QStringLiteral("vbaProject"), Qt::CaseInsensitive)) {
            found.macros = true;
        }
    }
    return found;
}

} // namespace

// Fills the extension first, then the content type, then the verdict, so an early return still
// carries what was learned up to there. A file that cannot be opened comes back as a mismatch with
// an empty content type, even if its name is that of a launcher.
HandOverCheck checkHandOver(const QString& path, const QString& fileName) {
    static const QStringList launcherExtensions{
        QStringLiteral("desktop"), QStringLiteral("sh"), QStringLiteral("jar"), QStringLiteral("exe"),
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("appimage"), QStringLiteral("run"),
        QStringLiteral("bin"),
        // Installers and launch descriptors: opening one installs or starts a program.
        QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("msi"), QStringLiteral("snap"),
        QStringLiteral("flatpak"), QStringLiteral("flatpakref"), QStringLiteral("flatpakrepo"),
        QStringLiteral("jnlp"), QStringLiteral("url"), QStringLiteral("webloc"),
        // Office documents with macros.
        QStringLiteral("docm"), QStringLiteral("dotm"), QStringLiteral("xlsm"), QStringLiteral("xltm"),
        QStringLiteral("xlam"), QStringLiteral("pptm"), QStringLiteral("potm"), QStringLiteral("ppsm"),
        QStringLiteral("ppam")};
    HandOverCheck check;
    check.extension = safeFileExtension(fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return check;
    }
    // The start of the file is enough to recognise its type and keeps large files cheap. A ZIP
    // keeps its entry list at the end, which is why zipEntries opens the path again instead of
    // using these bytes.
    const QByteArray head = file.read(64 * 1024);
    file.close();
    const QMimeDatabase types;
    const QMimeType content = types.mimeTypeForData(head);
    check.contentType = content.name();
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, the E of ELF would become part of the escape. The length of 4 covers the 0x7F
    // byte and the three letters.
    const bool launcherBytes = head.startsWith("#!") || head.startsWith(QByteArray("\x7F"
                                                                                   "ELF",
                                                                                   4));
    // One sign is enough, whatever the others say: "photo.png" that starts with "#!" is a launcher
    // by its bytes, and "notes.sh" holding plain prose is one by its name. The extensions are
    // compared exactly, so entries in the list must be lower case and without a dot.
    if (launcherExtensions.contains(check.extension) || launcherBytes || isLauncherType(content)) {
        check.verdict = HandOverCheck::Verdict::launcher;
        return check;
    }
    // Looks up the type by extension alone, with a made-up name, so the content has no influence
    // on what the name declares.
    const QMimeType declared =
        check.extension.isEmpty()
            ? QMimeType()
            : types.mimeTypeForFile(QStringLiteral("x.") + check.extension, QMimeDatabase::MatchExtension);
    // A name without an extension, or with one the database does not know, promises nothing that
    // the content could be checked against. It stays a mismatch, and a ZIP under such a name is
    // not opened for its entries.
    if (!declared.isValid() || declared.isDefault()) {
        return check;
    }
    if (content.inherits(QStringLiteral("application/zip"))) {
        const ZipEntries entries = zipEntries(path);
        if (entries.javaArchive) {
            // The leading bytes may have shown no more than a plain ZIP, so the type is replaced
            // by the one that led to the verdict. This applies under any declared type:
            // "photos.zip" with a class file inside ends here.
            check.contentType = QStringLiteral("application/x-java-archive");
            check.verdict = HandOverCheck::Verdict::launcher;
            return check;
        }
        if (entries.macros && entries.officeContentTypes) {
            check.contentType = QStringLiteral("application/vnd.ms-office.vbaProject");
            check.verdict = HandOverCheck::Verdict::launcher;
            return check;
        }
        // An office document is a ZIP with its own list of parts; a bare archive is not one.
        const bool office = declared.name().startsWith(QStringLiteral("application/vnd.openxmlformats")) ||
                            declared.name().startsWith(QStringLiteral("application/vnd.oasis.opendocument"));
        // A .docx must be readable as a ZIP and contain the content types part; for OpenDocument
        // being readable is enough, since that format has no such part. Without this test a bare
        // ZIP renamed to .docx would pass below, because the declared type descends from the ZIP
        // type.
        if (office && !(entries.readable && (entries.officeContentTypes ||
                                             declared.name().contains(QStringLiteral("opendocument"))))) {
            return check;
        }
    }
    // Bytes without any mark of a type (application/octet-stream) say nothing against the name.
    const bool agrees = content.isDefault() || content == declared || declared.inherits(content.name()) ||
                        content.inherits(declared.name());
    // Kinship in either direction counts as agreement. A .csv whose bytes look like plain text is
    // allowed, since text/csv descends from text/plain; plain text named .png is a mismatch, since
    // neither type descends from the other.
    check.verdict = agrees ? HandOverCheck::Verdict::allowed : HandOverCheck::Verdict::mismatch;
    return check;
}

} // namespace orvo
