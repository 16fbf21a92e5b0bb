# Build helpers that keep the layering of src/ honest.
#
# Every folder of src/ is one library. Its sources see only the headers of the
# folders it declares (and, transitively, theirs): each library gets an include
# directory of its own holding links to exactly those folders, so an include that
# crosses the layering upwards does not compile.

set(BRISDAL_LAYERS_DIR ${CMAKE_BINARY_DIR}/layers)

# A module is a folder of src/, perhaps nested (engine/manager); its targets and layer
# directories are named with "_" for "/" (brisdal_engine_manager).
function(brisdal_id module out)
  string(REPLACE "/" "_" id ${module})
  set(${out} ${id} PARENT_SCOPE)
endfunction()

# The transitive closure of a module's declared dependencies, itself included.
function(brisdal_closure module out)
  set(result ${module})
  foreach(dep IN LISTS BRISDAL_DEPS_${module})
    brisdal_closure(${dep} sub)
    list(APPEND result ${sub})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Creates <layers>/<name>/ with a link to src/<m> for every module in the list.
function(brisdal_layer_dir name modules out)
  brisdal_id(${name} id)
  set(dir ${BRISDAL_LAYERS_DIR}/${id})
  file(MAKE_DIRECTORY ${dir})
  foreach(m IN LISTS modules)
    if(NOT EXISTS ${dir}/${m})
      get_filename_component(parent ${dir}/${m} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${m} ${dir}/${m} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# brisdal_module(<name> [DEPS <module>...] [LIBS <target>...])
# Library brisdal_<id> from every .cc under src/<name>, except platform folders
# that are not this build's and a main.cc, which is the folder's executable's entry.
function(brisdal_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  set(BRISDAL_DEPS_${name} ${ARG_DEPS} CACHE INTERNAL "")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cc)
  # Matched below src/ only: the checkout's own path may hold a folder named for a
  # platform (a worktree called windows).
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "(^|/)linux/")
  else()
    list(FILTER sources EXCLUDE REGEX "(^|/)windows/")
  endif()
  list(FILTER sources EXCLUDE REGEX "^${name}/main\\.cc$")
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
  brisdal_closure(${name} modules)
  brisdal_layer_dir(${name} "${modules}" include_dir)
  brisdal_id(${name} id)
  # A folder of headers only (records, interfaces) is an interface library.
  if(sources)
    add_library(brisdal_${id} STATIC ${sources})
    target_include_directories(brisdal_${id} PRIVATE ${include_dir})
    set(scope PUBLIC)
  else()
    add_library(brisdal_${id} INTERFACE)
    set(scope INTERFACE)
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    brisdal_id(${dep} dep_id)
    target_link_libraries(brisdal_${id} ${scope} brisdal_${dep_id})
  endforeach()
  target_link_libraries(brisdal_${id} ${scope} ${ARG_LIBS})
endfunction()

# brisdal_executable(<name> MODULE <module>)
# The program <name> from src/<module>/main.cc, built on its module's library.
function(brisdal_executable name)
  cmake_parse_arguments(ARG "" "MODULE" "" ${ARGN})
  brisdal_closure(${ARG_MODULE} modules)
  brisdal_layer_dir(${ARG_MODULE} "${modules}" include_dir)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/${ARG_MODULE}/main.cc)
  target_include_directories(${name} PRIVATE ${include_dir})
  brisdal_id(${ARG_MODULE} id)
  target_link_libraries(${name} PRIVATE brisdal_${id})
endfunction()

# What every test may use from tests/testutil; tests/<area>/testing/<platform>/ holds a
# test helper's platform half.
set(BRISDAL_TESTUTIL_SOURCES ${PROJECT_SOURCE_DIR}/tests/testutil/unique_dir.cc)
if(WIN32)
  set(BRISDAL_TESTUTIL_PLATFORM windows)
else()
  set(BRISDAL_TESTUTIL_PLATFORM linux)
endif()

# brisdal_test(<name> MODULE <module> LABEL <label> SOURCES <file>...)
# One GoogleTest executable whose tests carry the ctest label. It sees the headers
# of its module's layer and of tests/testutil.
function(brisdal_test name)
  cmake_parse_arguments(ARG "" "MODULE;LABEL" "SOURCES;LIBS" ${ARGN})
  brisdal_closure(${ARG_MODULE} modules)
  brisdal_layer_dir(${ARG_MODULE} "${modules}" include_dir)
  add_executable(${name} ${ARG_SOURCES} ${BRISDAL_TESTUTIL_SOURCES})
  target_include_directories(${name} PRIVATE ${include_dir} ${PROJECT_SOURCE_DIR}/tests)
  brisdal_id(${ARG_MODULE} id)
  target_link_libraries(${name} PRIVATE brisdal_${id} ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()

# brisdal_bench(<suite> MODULE <module> SOURCES <file>...)
# bench_<suite>, run by `./dev bench <suite>`.
function(brisdal_bench suite)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;LIBS" ${ARGN})
  brisdal_closure(${ARG_MODULE} modules)
  brisdal_layer_dir(${ARG_MODULE} "${modules}" include_dir)
  add_executable(bench_${suite} ${ARG_SOURCES})
  set_target_properties(bench_${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(bench_${suite} PRIVATE ${include_dir} ${PROJECT_SOURCE_DIR}/bench)
  brisdal_id(${ARG_MODULE} id)
  target_link_libraries(bench_${suite} PRIVATE brisdal_${id} ${ARG_LIBS} benchmark::benchmark)
endfunction()
