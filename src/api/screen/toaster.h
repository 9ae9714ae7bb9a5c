#pragma once

#include "domain/ui/interface_enums.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <optional>

namespace orvo {

struct ToastOptions {
    std::chrono::milliseconds duration{3000};
    std::optional<QString> title;
    QMap<QString, QString> translationParams;
    // True: the message and title are translation keys.
    bool useTranslate = true;
};

// Shows a toast over the current screen; the UI kit provides it.
class Toaster {
public:
    virtual ~Toaster() = default;
    virtual void showFlushbarToast(FlushbarType type, const QString& message,
                                   const ToastOptions& options = {}) = 0;
};

} // namespace orvo
