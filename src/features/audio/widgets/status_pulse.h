#pragma once

#include <QVariantAnimation>

namespace orvo {

// The status strips' pulse: 0 to 1 and back in a second each way, for as long as it runs;
// `restart` begins again going up.
class StatusPulse : public QVariantAnimation {
    Q_OBJECT
public:
    explicit StatusPulse(QObject* parent = nullptr);
    void restart();
};

} // namespace orvo
