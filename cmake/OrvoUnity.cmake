# Unity builds: with ORVO_UNITY on (scripts/test turns it on), the sources of a layer, a
# test executable or the stand-in compile in batches of up to ORVO_UNITY_BATCH, so the
# headers, templates and inline functions they share are parsed and optimised once per
# batch instead of once per source; that is most of a cold build's CPU.
#
# A batch is one translation unit, so the file-local names of its sources meet there.
# cmake/unity_groups.py forms the batches so that no two sources sharing a file-local
# name land in one (a redefinition would fail; an overload could quietly take the other
# file's call), and compiles alone or last the sources whose file-local names a header
# declares too (see the script). A source it misreads fails to compile in its batch:
# list it in ORVO_UNITY_ALONE, which compiles it on its own. Sources with compile
# options, definitions or include folders of their own always compile on their own.
# Batches are formed when CMake configures (CI configures every run); after giving a
# source a new file-local name in an existing unity build folder, run CMake again.
#
# The batch files are written here rather than by CMake's UNITY_BUILD, whose files name
# each source by its absolute path: they would differ in every clone, and CI, which
# builds in a fresh clone, would miss the compiler cache for every batch. These name
# each source relative to the batch file, which is the same in every clone.
option(ORVO_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(ORVO_UNITY_BATCH 8 CACHE STRING "Most sources in one unity batch")

# Sources that compile on their own in a unity build (paths from the source root).
set(ORVO_UNITY_ALONE
    # The notification daemon mock's header opens namespace orvo::testing, which hides
    # ::testing from the sources after it in a batch.
    tests/app/in_app_notification_provider_test.cpp
    tests/features/shell/app_notifications_manager_test.cpp
    tests/foundation/platform/desktop_notifier_test.cpp
    # domain/contacts/contact_load_reason.h and api/apis/contacts_api.h both define
    # ContactLoadReason, so these, which include the first, never meet the second.
    src/app/contact_tabs.cpp
    src/features/contacts/detail_rows.cpp
    tests/features/contacts/detail_rows_test.cpp)

if(ORVO_UNITY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

# orvo_unity(<target>): batches the target's sources once every folder has set their
# properties (at the end of the top-level CMakeLists.txt), all targets in one pass.
function(orvo_unity target)
  if(NOT ORVO_UNITY)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ORVO_UNITY_TARGETS)
  if(NOT targets)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvo_unity_batches)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVO_UNITY_TARGETS ${target})
endfunction()

function(orvo_unity_batches)
  get_property(targets GLOBAL PROPERTY ORVO_UNITY_TARGETS)
  set(listing "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
      set(own_settings FALSE)
      foreach(property GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                       SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
        get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(own_settings TRUE)
        endif()
      endforeach()
      if(NOT own_settings AND NOT relative IN_LIST ORVO_UNITY_ALONE)
        string(APPEND listing "${target} ${path}\n")
      endif()
    endforeach()
  endforeach()
  set(listing_file "${PROJECT_BINARY_DIR}/unity_sources.txt")
  file(WRITE "${listing_file}" "${listing}")
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py" ${ORVO_UNITY_BATCH}
            "${PROJECT_SOURCE_DIR}" "${listing_file}"
    OUTPUT_VARIABLE lines RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/unity_groups.py failed")
  endif()
  string(STRIP "${lines}" lines)
  string(REPLACE "\n" ";" lines "${lines}")
  set(batches)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^(.*) ([^ ]+)$" matched "${line}")
    list(APPEND members_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
    list(APPEND batches ${CMAKE_MATCH_2})
  endforeach()
  list(REMOVE_DUPLICATES batches)
  # A batch of one is written too: a source shared by targets of one folder is marked a
  # header there once another target batches it, so left to compile on its own it would
  # silently drop out of the target where it stands alone.
  foreach(batch IN LISTS batches)
    string(REGEX REPLACE "_[0-9]+$" "" target "${batch}")
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(unity_dir "${binary_dir}/unity")
    set(content "// Generated: a unity batch of ${target} (cmake/OrvoUnity.cmake).\n")
    foreach(path IN LISTS members_${batch})
      file(RELATIVE_PATH relative "${unity_dir}" "${path}")
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(file "${unity_dir}/${batch}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
    set_source_files_properties(${members_${batch}} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    set_source_files_properties("${file}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE "${file}")
  endforeach()
endfunction()

# A listed source that no longer exists is a stale entry.
foreach(alone IN LISTS ORVO_UNITY_ALONE)
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${alone}")
    message(WARNING "ORVO_UNITY_ALONE names ${alone}, which does not exist")
  endif()
endforeach()

# orvo_unity_protobuf(<target>): with ORVO_UNITY on, the target's generated .pb.cc files
# compile as one batch. Each declares its file tables under the same two file-local names,
# renamed per file here; everything else protoc writes into a .pb.cc is named after its
# .proto file. The batch names the files relative to itself, like the other batches.
function(orvo_unity_protobuf target)
  if(NOT ORVO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(unity_dir "${binary_dir}/unity")
  # The protobuf headers come first, so the renaming reaches the .pb.cc files only.
  string(CONCAT content "// Generated: a unity batch of ${target} (cmake/OrvoUnity.cmake).\n"
                "#include <google/protobuf/generated_message_reflection.h>\n")
  set(index 0)
  set(members)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.pb\\.cc$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${binary_dir}" NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH relative "${unity_dir}" "${path}")
    string(APPEND content "#define schemas orvo_schemas_${index}\n"
                          "#define file_default_instances orvo_file_default_instances_${index}\n"
                          "#include \"${relative}\"\n"
                          "#undef schemas\n#undef file_default_instances\n")
    list(APPEND members "${path}")
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT members)
    return()
  endif()
  set(file "${unity_dir}/${target}_0.cpp")
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
  # Still sources of the target, so protoc writes them before the batch compiles.
  set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE "${file}")
endfunction()
