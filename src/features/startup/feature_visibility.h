#pragma once

#include "domain/ui/optional_feature_value.h"
#include "foundation/async/subscription.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvo {

class AppConfigCubit;

// Shows or replaces a part of a screen by a feature check of the app configuration.
// With a builder, the builder's widget stands there (given the availability and the
// replacement); without one, an unavailable feature shows the replacement when
// given, else hides the child (taking no space). It rebuilds only when the flag of
// its own feature changes; other configuration changes leave it alone.
class FeatureVisibility : public QWidget {
public:
    using Builder = std::function<QWidget*(bool available, QWidget* replacement)>;

    // Takes ownership of `child`, `replacement` and what the builder returns.
    FeatureVisibility(AppConfigCubit& config, OptionalFeatureValue feature, QWidget* child,
                      QWidget* replacement = nullptr, Builder builder = {}, QWidget* parent = nullptr);

    OptionalFeatureValue feature() const { return m_feature; }
    bool isAvailable() const { return m_available; }
    // How often the content was built (once on construction, then once per change of the flag).
    int buildCount() const { return m_buildCount; }

private:
    void build();

    OptionalFeatureValue m_feature;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_replacement;
    Builder m_builder;
    QPointer<QWidget> m_built;
    bool m_available = false;
    int m_buildCount = 0;
    Subscription m_subscription;
};

} // namespace orvo
