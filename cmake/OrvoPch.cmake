# Precompiled headers: Qt, the standard library, QCoro and JSON are parsed once per
# build instead of once per source. Three headers, each built once by its owner and
# reused by every target of its kind (REUSE_FROM), so the compile flags of the owner
# and of its users must agree (they do: the same compiler options, Qt and -fPIC);
# macro definitions of a user that the header lacks are fine.
#   orvo_pch_core     the layers without widgets (foundation up to auth)
#   orvo_pch_widgets  the kit, the features and the app (adds Qt Gui and Widgets)
#   orvo_test_main    the test executables (adds GoogleTest, QTest, the test support)

# clang's precompiled-header arguments (behind -Xclang) are absolute and ccache does not
# rebase them; with this on, the top-level CMakeLists runs compiles through
# cmake/ccache_relative_pch.py, which makes them relative, so a build in another folder
# (a fresh clone, another worktree) still hits the cache. Headers from the source tree
# are named through an include folder (<support/test_support.h>), never by absolute
# path. scripts/test turns it on.
option(ORVO_PCH "Precompile the Qt, standard library and test headers" OFF)

# clang stamps a precompiled header with its inputs' times, which a copy from the
# compiler cache would fail; ccache hashes the header's content instead. Every user
# compiles with -pthread (libsecret's flags, through the foundation), which clang
# requires of the header too.
set(ORVO_PCH_OPTIONS "SHELL:-Xclang -fno-pch-timestamp" -pthread)

set(ORVO_PCH_CORE_HEADERS
    <algorithm> <array> <chrono> <cstdint> <exception> <functional> <map> <memory> <optional>
    <stdexcept> <string> <utility> <variant> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap>
    <QObject> <QPointer> <QRegularExpression> <QString> <QStringList> <QTimer> <QUrl> <QUuid>
    <QVariant>
    <QCoro/QCoroTask> <nlohmann/json.hpp>)
set(ORVO_PCH_WIDGETS_HEADERS
    <QApplication> <QColor> <QHBoxLayout> <QImage> <QLabel> <QMouseEvent> <QPainter>
    <QPainterPath> <QPushButton> <QToolButton> <QVBoxLayout> <QWidget>)

if(ORVO_PCH)
  add_library(orvo_pch_core OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch/pch_anchor.cpp")
  target_link_libraries(orvo_pch_core PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(orvo_pch_core PRIVATE ${ORVO_PCH_CORE_HEADERS})
  target_compile_options(orvo_pch_core PRIVATE ${ORVO_PCH_OPTIONS})
  set_target_properties(orvo_pch_core PROPERTIES AUTOMOC OFF)
  orvo_warnings(orvo_pch_core)

  add_library(orvo_pch_widgets OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch/pch_anchor.cpp")
  target_link_libraries(orvo_pch_widgets PRIVATE Qt6::Widgets QCoro6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(orvo_pch_widgets PRIVATE ${ORVO_PCH_CORE_HEADERS} ${ORVO_PCH_WIDGETS_HEADERS})
  target_compile_options(orvo_pch_widgets PRIVATE ${ORVO_PCH_OPTIONS})
  set_target_properties(orvo_pch_widgets PROPERTIES AUTOMOC OFF)
  orvo_warnings(orvo_pch_widgets)
endif()

# orvo_use_pch(<target> <core|widgets|tests>)
function(orvo_use_pch target kind)
  if(NOT ORVO_PCH)
    return()
  endif()
  if(kind STREQUAL "tests")
    target_precompile_headers(${target} REUSE_FROM orvo_test_main)
  else()
    target_precompile_headers(${target} REUSE_FROM orvo_pch_${kind})
  endif()
  set_target_properties(${target} PROPERTIES ORVO_PCH ${kind})
endfunction()

# The header kind of a layer: widgets when it links widgets itself or through a layer.
function(orvo_pch_kind_of out)
  set(kind core)
  foreach(link IN LISTS ARGN)
    if(link STREQUAL "Qt6::Widgets")
      set(kind widgets)
    elseif(TARGET ${link} AND NOT link MATCHES "::")
      get_target_property(linked ${link} ORVO_PCH)
      if(linked STREQUAL "widgets")
        set(kind widgets)
      endif()
    endif()
  endforeach()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()
