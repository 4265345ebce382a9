# Helpers shared by every folder's CMakeLists.txt.

# Shared libraries resolve every symbol at link time, except under clang's sanitizers, whose
# runtime only the executables carry.
if(VANTOR_FUZZING)
  set(VANTOR_NO_UNDEFINED "")
else()
  set(VANTOR_NO_UNDEFINED -Wl,--no-undefined)
endif()

# vantor_add_subdirectories(dir...): adds each folder that has a CMakeLists.txt.
function(vantor_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vantor_hidden(target): private symbols of a plug-in stay inside it.
function(vantor_hidden target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# vantor_plugin(name SOURCES ... LIBS ...): a plug-in shared library exporting only its C entry points.
function(vantor_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  vantor_hidden(${name})
  target_link_libraries(${name} PRIVATE ${P_LIBS} tavrel_storage)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL ${VANTOR_NO_UNDEFINED})
endfunction()

# Independent reference files read by the tests; a worktree elsewhere points this at them.
set(VANTOR_REFERENCE_DIR "${PROJECT_SOURCE_DIR}/../shared/reference" CACHE PATH "Reference files for the tests")

# vantor_test(name SOURCES ... LIBS ...): a GoogleTest executable registered with ctest.
function(vantor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTOR_REFERENCE_DIR="${VANTOR_REFERENCE_DIR}")
  # Listing a sanitized Qt test program can take seconds on a loaded two-core machine.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1")
endfunction()
