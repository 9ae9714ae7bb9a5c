#pragma once

#include "features/visit_path/visit_path_fixture.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QImage>
#include <QPalette>
#include <QTest>

#include <functional>

namespace orvo::test {

// The bundled English texts for as long as the scope lives.
struct TranslatedScope {
    TranslatedScope() { Translations::setInstance(std::make_shared<Translations>(Translations::bundled())); }
    ~TranslatedScope() { Translations::setInstance(nullptr); }
};

inline QString screenshotPath(const QString& name, Brightness brightness) {
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    return QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
        .filePath(name + (brightness == Brightness::light ? QStringLiteral("_light.png")
                                                          : QStringLiteral("_dark.png")));
}

inline void paintWindowTheme(QWidget& window) {
    QPalette palette;
    palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
    palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
}

// Builds the view afresh in each brightness (views take their colours when built) on a
// navigator window and saves it as <name>_light.png and <name>_dark.png.
inline void shootNavigatorLightAndDark(const QString& name, QSize size,
                                       const std::function<void(NavigatorWindow&)>& build) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        NavigatorWindow window(size);
        paintWindowTheme(window.window);
        build(window);
        drainEvents();
        QTest::qWait(350);
        EXPECT_TRUE(window.window.grab().toImage().save(screenshotPath(name, b))) << name.toStdString();
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

inline void shootLightAndDark(const QString& name, QSize size, const std::function<void(QWidget&)>& build) {
    shootNavigatorLightAndDark(name, size, [&](NavigatorWindow& window) {
        // Children of a shown window stay hidden until shown themselves.
        auto* canvas = new QWidget(&window.window);
        canvas->resize(size);
        paintWindowTheme(*canvas);
        build(*canvas);
        canvas->show();
        canvas->raise();
    });
}

// Alice signed in against a stand-in with the visit-path holders, for screens over them.
class VisitPathScreenTest : public VisitPathFixture {
protected:
    VisitPathReminderCubit& reminder() { return m_holders->reminder(); }
    VisitPathHolders& holders() { return *m_holders; }

    TranslatedScope m_translated;
};

} // namespace orvo::test
