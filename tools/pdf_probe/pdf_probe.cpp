// Opens one untrusted PDF in a process of its own under a CPU-time and memory bound, so a
// document whose structure loops or swells costs this process only. Prints
// "ok <pages> <width> <height>" (the first page's size in points) and exits 0 when the
// document opens and its first page renders; exits non-zero otherwise.
#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QSizeF>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

void bound(int resource, rlim_t value) {
    const rlimit limit{value, value};
    setrlimit(resource, &limit);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvo_pdf_probe FILE\n", stderr);
        return 64;
    }
    bound(RLIMIT_CPU, 10);
    bound(RLIMIT_AS, rlim_t(1536) * 1024 * 1024);
    bound(RLIMIT_CORE, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QPdfDocument document;
    if (document.load(QString::fromLocal8Bit(argv[1])) != QPdfDocument::Error::None ||
        document.pageCount() < 1) {
        return 2;
    }
    const QSizeF points = document.pagePointSize(0);
    if (points.width() <= 0 || points.height() <= 0) {
        return 2;
    }
    // Rendered small: a page that cannot be drawn fails here, not in the viewer.
    const double scale = 256.0 / std::max(points.width(), points.height());
    const QImage page = document.render(0, (points * scale).toSize().expandedTo(QSize(1, 1)));
    if (page.isNull()) {
        return 3;
    }
    std::printf("ok %d %.2f %.2f\n", document.pageCount(), points.width(), points.height());
    std::fflush(stdout);
    return 0;
}
