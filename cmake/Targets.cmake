# The few kinds of target that the project has. A folder's sources are found, not listed.

# vorn_add_folders(<folder>...)
# Adds, in order, those of the folders that have a CMakeLists.txt.
function(vorn_add_folders)
  foreach(folder IN LISTS ARGN)
    file(GLOB list_file CONFIGURE_DEPENDS ${folder}/CMakeLists.txt)
    if(list_file)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# vorn_add_layer(<name> DEPENDS <target>...)
# Makes the static library vorn_<name> of this folder's sources, and a part of libVornClient.so.
function(vorn_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" DEPENDS)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cc)
  add_library(vorn_${name} STATIC ${sources})
  target_include_directories(vorn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
                                                 ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(vorn_${name} PUBLIC ${arg_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VORN_LAYERS vorn_${name})
endfunction()

# vorn_add_tests(<name> [TIMEOUT <seconds>] DEPENDS <target>...)
# Makes the program <name>_test of this folder's sources. ctest runs each of its tests in a process
# of its own, under the label <name>, and stops one after TIMEOUT seconds (VORN_TEST_TIMEOUT by
# default).
function(vorn_add_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" DEPENDS)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${VORN_TEST_TIMEOUT})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS *.cc)
  add_executable(${name}_test ${sources})
  # Optimising test bodies takes far longer than running them.
  target_compile_options(${name}_test PRIVATE -O0)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${arg_DEPENDS} vorn_test_main)
  gtest_discover_tests(${name}_test
    TEST_PREFIX ${name}.
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} TIMEOUT ${arg_TIMEOUT}
               ENVIRONMENT TSAN_OPTIONS=atexit_sleep_ms=0)
endfunction()

# vorn_add_java_classes(<target> [HEADERS <folder>] [DEPENDS <target>])
# Compiles the Java sources below this folder against those of DEPENDS, and leaves the folder of
# their classes in the target's property CLASS_PATH.
function(vorn_add_java_classes target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADERS;DEPENDS" "")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.java)
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/classes)
  set(options -Xlint:all -Werror -encoding UTF-8 -d ${classes})
  set(class_path ${classes})
  if(arg_DEPENDS)
    get_target_property(below ${arg_DEPENDS} CLASS_PATH)
    list(APPEND options -cp ${below})
    list(APPEND inputs ${arg_DEPENDS} ${below}.stamp)
    string(APPEND class_path :${below})
  endif()
  if(arg_HEADERS)
    list(APPEND options -h ${arg_HEADERS})
    foreach(source IN LISTS sources)
      file(STRINGS ${source} natives REGEX " native .*\\(" LIMIT_COUNT 1)
      if(natives)
        file(RELATIVE_PATH class ${CMAKE_CURRENT_SOURCE_DIR} ${source})
        string(REPLACE / _ class ${class})
        string(REPLACE .java .h header ${class})
        list(APPEND headers ${arg_HEADERS}/${header})
      endif()
    endforeach()
  endif()

  add_custom_command(
    OUTPUT ${classes}.stamp ${headers}
    COMMAND ${Java_JAVAC_EXECUTABLE} ${options} ${sources}
    COMMAND ${CMAKE_COMMAND} -E touch ${classes}.stamp
    DEPENDS ${sources} ${inputs}
    COMMENT "Compiling the Java classes of ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${classes}.stamp)
  set_target_properties(${target} PROPERTIES CLASS_PATH ${class_path})
endfunction()

set(VORN_TEST_TIMEOUT 180 CACHE STRING "Seconds after which a test is stopped and fails")
