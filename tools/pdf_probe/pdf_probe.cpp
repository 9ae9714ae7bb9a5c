// Opens one untrusted PDF in a process of its own under a CPU-time and memory bound, so a
// document whose structure loops or swells costs this process only.
//
// `orvo_pdf_probe FILE` checks the document: prints "ok <pages> <width> <height>" (the first
// page's size in points) and exits 0 when it opens and its first page renders; exits
// non-zero otherwise.
//
// `orvo_pdf_probe --serve SECONDS FILE` draws the document for a viewer, which then never
// parses it itself: prints "ok <pages>" and one "<width> <height>" line per page (points),
// then answers each request line "<page> <width> <height>" (pixels) read from its input with
// "img <page> <width> <height>" and the picture's bytes (ARGB32, premultiplied, rows packed),
// or "fail <page>". Each page may take SECONDS of CPU time: past it the process ends, as it
// does past its memory bound, and the viewer sees it end.
#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QSizeF>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr rlim_t kAddressSpace = rlim_t(1536) * 1024 * 1024;
// No request draws more than this many pixels (the viewer asks for less).
constexpr qint64 kMaxPixels = 4096LL * 4096;

void bound(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

// The CPU seconds this process has used so far, rounded up.
rlim_t usedSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
}

bool writeAll(const char* data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size;
}

int check(const char* path) {
    QPdfDocument document;
    if (document.load(QString::fromLocal8Bit(path)) != QPdfDocument::Error::None ||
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

int serve(rlim_t pageSeconds, const char* path) {
    QPdfDocument document;
    if (document.load(QString::fromLocal8Bit(path)) != QPdfDocument::Error::None ||
        document.pageCount() < 1) {
        return 2;
    }
    const int pages = document.pageCount();
    std::printf("ok %d\n", pages);
    for (int page = 0; page < pages; ++page) {
        const QSizeF points = document.pagePointSize(page);
        std::printf("%.2f %.2f\n", points.width(), points.height());
    }
    std::fflush(stdout);
    char line[128];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        int page = -1;
        int width = 0;
        int height = 0;
        if (std::sscanf(line, "%d %d %d", &page, &width, &height) != 3 || page < 0 || page >= pages ||
            width < 1 || height < 1 || qint64(width) * height > kMaxPixels) {
            return 4;
        }
        // This page's share of CPU time, counted from what the earlier pages used.
        bound(RLIMIT_CPU, usedSeconds() + pageSeconds, RLIM_INFINITY);
        QImage image = document.render(page, QSize(width, height));
        if (image.isNull()) {
            std::printf("fail %d\n", page);
            std::fflush(stdout);
            continue;
        }
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        std::printf("img %d %d %d\n", page, image.width(), image.height());
        for (int y = 0; y < image.height(); ++y) {
            if (!writeAll(reinterpret_cast<const char*>(image.constScanLine(y)), size_t(image.width()) * 4)) {
                return 5;
            }
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool serving = argc == 4 && std::strcmp(argv[1], "--serve") == 0;
    if (argc != 2 && !serving) {
        std::fputs("usage: orvo_pdf_probe [--serve SECONDS] FILE\n", stderr);
        return 64;
    }
    const rlim_t pageSeconds = serving ? rlim_t(std::clamp(std::atoi(argv[2]), 1, 600)) : 10;
    // Serving, the soft bound moves on page by page; SIGXCPU ends the process.
    bound(RLIMIT_CPU, pageSeconds, serving ? RLIM_INFINITY : pageSeconds + 1);
    bound(RLIMIT_AS, kAddressSpace, kAddressSpace);
    bound(RLIMIT_CORE, 0, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return serving ? serve(pageSeconds, argv[3]) : check(argv[1]);
}
