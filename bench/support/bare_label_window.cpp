// The peer of the client start-up benchmark: a bare Qt Widgets window with one label.
// Writes "first-paint" on standard output when the label is first painted, then runs
// until it is ended.
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <cstdio>

namespace {

class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Sign in"));
    FirstPaint probe;
    label.installEventFilter(&probe);
    label.resize(1200, 800);
    label.show();
    return QApplication::exec();
}
