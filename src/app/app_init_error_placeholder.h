#pragma once

#include "app/app_initialization_cubit.h"

#include <QWidget>

#include <functional>

namespace orvo {

class Navigator;

// The start-up failure screen: the failure's text (or the report-sent confirmation),
// Restart, Reset and Restart when the failed step offered a reset, and Send report
// when translations are loaded. Texts fall back to built-in English.
class AppInitErrorPlaceholder : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> restart;
        std::function<void()> resetAndRestart; // after "Are you sure?" said yes
        std::function<void()> sendReport;
    };
    AppInitErrorPlaceholder(const AppInitializationState& state, Navigator* navigator, Actions actions,
                            QWidget* parent = nullptr);

private:
    QString text(const QString& key, const QString& fallback) const;
    I18nDelegate m_i18n;
};

} // namespace orvo
