/*
 * Keeps one slot of a screen in step with a feature flag. The constructor reads the flag, builds
 * once and then listens; a changed flag runs build() again, which either asks the builder for a
 * new widget or toggles the visibility of the two given ones.
 */
#include "features/startup/feature_visibility.h"

#include "features/startup/app_config_cubit.h"

#include <QVBoxLayout>

namespace orvo {

FeatureVisibility::FeatureVisibility(AppConfigCubit& config, OptionalFeatureValue feature, QWidget* child,
                                     QWidget* replacement, Builder builder, QWidget* parent)
    : QWidget(parent)
    , m_feature(feature)
    , m_child(child)
    , m_replacement(replacement)
    , m_builder(std::move(builder))
    , m_available(config.isFeatureAvailable(feature)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* part : {child, replacement}) {
        if (part) {
            part->setParent(this);
            // Hidden explicitly so that showing the parent does not reveal them. In builder mode
            // build() never shows the child itself.
            part->hide();
        }
    }
    build();
    m_subscription = config.listen([this](const AppConfigState& state) {
        const bool available = AppConfigCubit::isFeatureAvailableIn(state.appConfig, m_feature);
        if (available != m_available) {
            m_available = available;
            build();
        }
    });
}

void FeatureVisibility::build() {
    ++m_buildCount;
    if (m_builder) {
        if (m_built) {
            layout()->removeWidget(m_built);
            // Deleted from the event loop, not here, as the rebuild may run inside a handler of
            // the old widget.
            m_built->deleteLater();
        }
        m_built = m_builder(m_available, m_replacement);
        if (m_built) {
            layout()->addWidget(m_built);
            m_built->show();
        }
        return;
    }
    const bool showReplacement = !m_available && m_replacement;
    if (m_child) {
        // Added to the layout once; later builds only change visibility.
        if (layout()->indexOf(m_child) < 0) {
            layout()->addWidget(m_child);
        }
        // Hidden widgets in a layout take no space.
        m_child->setVisible(m_available);
    }
    if (m_replacement) {
        if (layout()->indexOf(m_replacement) < 0) {
            layout()->addWidget(m_replacement);
        }
        m_replacement->setVisible(showReplacement);
    }
}

} // namespace orvo
