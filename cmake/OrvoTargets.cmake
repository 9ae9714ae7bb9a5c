# Helpers shared by every project target.

# Warnings as errors on our own code only (never on third-party sources).
function(orvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The client's code puts each function in a section of its own, which the linker places in
# the recorded function order (orvo_client_linking). The tests' own code keeps one section.
function(orvo_function_sections target)
  if(ORVO_FUNCTION_ORDER)
    target_compile_options(${target} PRIVATE -ffunction-sections)
  endif()
endfunction()

# orvo_layer(<name> <folder> LINKS <targets...>)
# One static library per layer; its sources are every .cpp/.h under the folder.
function(orvo_layer name folder)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
  add_library(${name} STATIC ${sources})
  # Its own include root: a folder in the build tree holding one link, to the layer's source
  # folder, at the path its includes name ("features/calls/..."). A layer sees its own root and
  # those of the layers it links, so an include of a layer above it is not found.
  set(root "${PROJECT_BINARY_DIR}/include_roots/${name}")
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY "${root}/${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${name} PUBLIC "${root}")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  orvo_warnings(${name})
  orvo_function_sections(${name})
  orvo_pch_kind_of(kind ${ARG_LINKS})
  orvo_use_pch(${name} ${kind})
  orvo_unity(${name})
endfunction()

# The tests' own code (test executables and their support) is built without optimisation:
# it is a thin layer over the layers under test, which keep the release flags, and
# optimising it was close to half of what a cold build spent on the tests. Its users share
# the tests' precompiled header, which must be built with the same flags (tests/).
set(ORVO_TEST_CODE_OPTIONS -O0)
function(orvo_test_code target)
  target_compile_options(${target} PRIVATE ${ORVO_TEST_CODE_OPTIONS})
  orvo_use_pch(${target} tests)
endfunction()

# orvo_test(<name> <folder> LINKS <targets...>)
# One GoogleTest executable per layer or feature, sharing the Qt test main.
function(orvo_test name folder)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
  # Binaries that show screens load the client's faces before their tests run.
  if(folder MATCHES "^(ui|app|features/.*)$")
    list(APPEND sources "${PROJECT_SOURCE_DIR}/tests/support/screen_fonts.cpp")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE orvo_test_main ${ARG_LINKS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  orvo_warnings(${name})
  orvo_test_code(${name})
  orvo_unity(${name})
  # NO_PRETTY_VALUES: a parameter without a printer would put its raw bytes (pointers
  # among them, different in every process) into the test's name.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# orvo_bench(<name> <source> LINKS <targets...>)
function(orvo_bench name source)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(${name} ${source})
  # QCoro and JSON because the shared precompiled header includes them, even for a
  # benchmark over Qt Core alone.
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LINKS} Qt6::Core QCoro6::Core
                        nlohmann_json::nlohmann_json)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
  orvo_warnings(${name})
  # A benchmark without a Qt meta-object of its own needs no moc: without this each one
  # compiles an empty moc file against its precompiled header (about a CPU-second each).
  # Its source is read again whenever it changes, so one that gains a Q_OBJECT gets moc;
  # a benchmark that adds a source of its own with one turns AUTOMOC on itself.
  set(path "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  file(READ "${path}" text)
  if(NOT text MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  # The precompiled header wants -pthread, which a benchmark on Qt Core alone lacks.
  if(ORVO_PCH)
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  # A benchmark over widgets shares the widgets' header: the core one leaves it parsing
  # Qt Gui and Widgets again in every benchmark that shows a window.
  orvo_pch_kind_of(kind ${ARG_LINKS})
  orvo_use_pch(${name} ${kind})
  # Each benchmark runs once under ctest as a smoke; figures are measured by hand.
  add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0 --benchmark_repetitions=1)
  # Several smokes take tens of seconds: a fresh clone has no timing data for ctest to
  # order by, so they are marked costly and start first instead of ending the run alone.
  # A case that skips with an error ends the program with 0: its report's mark fails the smoke.
  set_tests_properties(${name}_smoke PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS bench COST 30
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# How the client executables link: only the libraries they take something from are
# loaded at start, identical functions are kept once, and the libraries that the loader
# binds most symbols to (counted with LD_DEBUG=bindings) are named first. The loader
# looks each symbol up through the libraries in the order the executable names them, so
# with C, C++ and Qt Core near the end most lookups first tried some twenty others.
# Named while --as-needed is on, a library the executable does not use is still left out.
function(orvo_client_linking target)
  target_link_options(${target} PRIVATE LINKER:--as-needed LINKER:-O1)
  if(ORVO_HAS_LLD)
    target_link_options(${target} PRIVATE LINKER:--icf=safe)
  endif()
  # The recorded function order (top-level CMakeLists.txt); names that no longer exist are
  # skipped without a word.
  orvo_function_sections(${target})
  if(ORVO_HAS_LLD AND ORVO_FUNCTION_ORDER AND NOT ORVO_FUNCTION_ORDER_PROFILE AND ORVO_FUNCTION_ORDER_FOUND)
    target_link_options(${target} PRIVATE "LINKER:--symbol-ordering-file=${ORVO_FUNCTION_ORDER_FILE}"
                        LINKER:--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${ORVO_FUNCTION_ORDER_FILE}")
  endif()
  target_link_options(${target} PRIVATE
    "$<TARGET_LINKER_FILE:Qt6::Core>" -lc -lcrypto -lprotobuf -lstdc++ "$<TARGET_LINKER_FILE:Qt6::Gui>"
    -lglib-2.0 -licuuc "$<TARGET_LINKER_FILE:Qt6::Widgets>" "$<TARGET_LINKER_FILE:Qt6::Network>"
    "$<TARGET_LINKER_FILE:Qt6::DBus>")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/OrvoPch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/OrvoUnity.cmake)
