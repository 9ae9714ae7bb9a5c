#pragma once

#include "features/demo/lookup_mixin.h"

#include <QWidget>

class MemberPanel : public QWidget, private LookupMixin {
public:
    explicit MemberPanel(DemoCubit& cubit);
    void save();

private:
    DemoCubit& m_cubit;
};
