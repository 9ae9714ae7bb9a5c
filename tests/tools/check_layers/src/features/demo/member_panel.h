#pragma once

// Planted: an engine include in a widget's header.
#include "engine/chat_manager.h"
#include "features/demo/chat_actions.h"
#include "features/demo/lookup_mixin.h"

#include <QWidget>

class MemberPanel : public QWidget, private LookupMixin {
public:
    explicit MemberPanel(DemoCubit& cubit);
    void save();
    void start();
    void archive();
    void pin();
    QString title() const;

private:
    DemoCubit& m_cubit;
};
