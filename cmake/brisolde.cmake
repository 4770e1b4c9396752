# Build rules shared by every module of the library.

find_path(PD_INCLUDE_DIR m_pd.h
  HINTS ${PD_INCLUDE_DIR} ENV PD_INCLUDE_DIR
  PATH_SUFFIXES pd puredata
  PATHS /usr/include /usr/local/include /opt/homebrew/include
        "/Applications/Pd.app/Contents/Resources/src" "C:/Program Files/Pd/src")
if(NOT PD_INCLUDE_DIR)
  message(FATAL_ERROR "m_pd.h not found: install the Pd development headers (Debian: puredata-dev) or set PD_INCLUDE_DIR")
endif()

# The host's extension for a loadable module on each platform.
if(WIN32)
  set(BRISOLDE_EXT ".dll")
elseif(APPLE)
  set(BRISOLDE_EXT ".pd_darwin")
else()
  set(BRISOLDE_EXT ".pd_linux")
endif()
# macOS: one fat module for Intel and Apple silicon Macs, which Pd 0.51 and
# later look for as .d_fat. Set CMAKE_OSX_ARCHITECTURES to one architecture
# for a thin .pd_darwin instead.
# (The defaults are set in the top CMakeLists.txt, before the compilers.)
if(APPLE)
  list(LENGTH CMAKE_OSX_ARCHITECTURES brisolde_narch)
  if(brisolde_narch GREATER 1)
    set(BRISOLDE_EXT ".d_fat")
  endif()
endif()
if(DEFINED BRISOLDE_EXT_OVERRIDE)
  set(BRISOLDE_EXT ${BRISOLDE_EXT_OVERRIDE})
endif()

# Rounding is part of the interface: no contracted multiply-add, no fast math,
# and SSE arithmetic on 32-bit x86 so every build computes the same bits.
set(BRISOLDE_FP_FLAGS -ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR
   (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
  list(APPEND BRISOLDE_FP_FLAGS -msse2 -mfpmath=sse)
endif()
# The 32-bit Windows host may call a module with its stack aligned to 4 bytes
# only; SSE spills need 16.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND BRISOLDE_FP_FLAGS -mstackrealign)
endif()
# M_PI and friends: glibc shows them in strict C++ modes, mingw-w64 only when asked.
if(WIN32)
  add_compile_definitions(_USE_MATH_DEFINES)
endif()
# The host's registration API takes its methods through generic function pointers.
set(BRISOLDE_WARN_FLAGS -Wall -Wextra -Wno-cast-function-type)
set(BRISOLDE_SAN_FLAGS)
if(BRISOLDE_TSAN)
  set(BRISOLDE_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(BRISOLDE_SANITIZE)
  # GCC leaves out-of-range float-to-int conversions out of "undefined": ask for them.
  set(BRISOLDE_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
endif()

# Clang warns on the host's own CLASS_MAINSIGNALIN macro (a null pointer subtraction).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND BRISOLDE_WARN_FLAGS -Wno-null-pointer-subtraction)
endif()

# How a loadable module reaches the host's functions: left to the loader on
# macOS (where only `setup`, its setup function, is exported), from the host's
# dll through an import library on Windows (pd.dll, or pd64.dll for a Pd64
# module; with the C++ runtime linked in), from the executable on Linux.
function(brisolde_link_host target setup floatsize)
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-undefined,dynamic_lookup" "LINKER:-exported_symbol,_${setup}")
  elseif(WIN32)
    # No link date in the header: the same sources give the same file.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ "LINKER:--no-insert-timestamp")
    if(floatsize EQUAL 64)
      set(given PD64_IMPORT_LIB)
      set(made brisolde_pd64_import)
    else()
      set(given PD_IMPORT_LIB)
      set(made brisolde_pd_import)
    endif()
    if(DEFINED ${given})
      target_link_libraries(${target} PRIVATE ${${given}})
    else()
      target_link_libraries(${target} PRIVATE ${made})
    endif()
  endif()
endfunction()

# Host-free code shared by several modules and by the unit tests.
function(brisolde_kernel name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/common)
  target_compile_options(${name} PRIVATE ${BRISOLDE_FP_FLAGS} ${BRISOLDE_WARN_FLAGS} ${BRISOLDE_SAN_FLAGS})
  target_link_options(${name} INTERFACE ${BRISOLDE_SAN_FLAGS})
  set_property(GLOBAL APPEND PROPERTY BRISOLDE_KERNELS ${name})
  foreach(src ${ARGN})
    set_property(GLOBAL APPEND PROPERTY BRISOLDE_LIBRARY_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
endfunction()

# The name Pd64 (the host whose floats and samples are doubles, 0.55 on)
# loads a module under: <os>-<cpu>-64 in the package manager's words.
set(BRISOLDE_PD64_EXT "")
if(WIN32)
  set(brisolde_os windows)
  set(brisolde_sys .dll)
elseif(APPLE)
  set(brisolde_os darwin)
  set(brisolde_sys .so)
else()
  set(brisolde_os linux)
  set(brisolde_sys .so)
endif()
if(APPLE AND BRISOLDE_EXT STREQUAL ".d_fat")
  set(brisolde_cpu fat)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(brisolde_cpu amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64|amd64)$")
  set(brisolde_cpu i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(brisolde_cpu arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(brisolde_cpu armv7)
endif()
if(DEFINED brisolde_cpu)
  set(BRISOLDE_PD64_EXT ".${brisolde_os}-${brisolde_cpu}-64${brisolde_sys}")
endif()
if(BRISOLDE_PD64 AND NOT BRISOLDE_PD64_EXT AND NOT WIN32)
  message(WARNING "no Pd64 module name known for ${CMAKE_SYSTEM_PROCESSOR}: Pd64 modules not built")
endif()

# One loadable module of an object: target, file suffix, and float size.
function(brisolde_module target object suffix floatsize)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${object}" SUFFIX "${suffix}"
    LIBRARY_OUTPUT_DIRECTORY ${BRISOLDE_OUT}
    RUNTIME_OUTPUT_DIRECTORY ${BRISOLDE_OUT}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(cfg Debug Release RelWithDebInfo MinSizeRel)
    string(TOUPPER ${cfg} CFG)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY_${CFG} ${BRISOLDE_OUT} RUNTIME_OUTPUT_DIRECTORY_${CFG} ${BRISOLDE_OUT})
  endforeach()
  target_include_directories(${target} PRIVATE ${PD_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/common)
  target_compile_definitions(${target} PRIVATE PD_FLOATSIZE=${floatsize})
  target_compile_options(${target} PRIVATE ${BRISOLDE_FP_FLAGS} ${BRISOLDE_WARN_FLAGS} ${BRISOLDE_SAN_FLAGS}
    -fno-exceptions -fno-rtti)
  target_link_options(${target} PRIVATE ${BRISOLDE_SAN_FLAGS})
  if(ARG_LIBS)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  endif()
  string(REPLACE "~" "_tilde" setup "${object}_setup")
  brisolde_link_host(${target} ${setup} ${floatsize})
endfunction()

# brisolde_object(<object name> SOURCES ... [LIBS ...] [HELP <patch>])
# One loadable module per object, named after it, exporting only its setup
# function; with BRISOLDE_PD64 a second one for Pd64 beside it. The kernels
# compute in floats for both, so both link the same kernel libraries.
function(brisolde_object object)
  cmake_parse_arguments(ARG "" "HELP" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "~" "_tilde" target "${object}")
  brisolde_module(obj_${target} ${object} ${BRISOLDE_EXT} 32 SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  if(BRISOLDE_PD64 AND BRISOLDE_PD64_EXT)
    brisolde_module(obj64_${target} ${object} ${BRISOLDE_PD64_EXT} 64 SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY BRISOLDE_TARGETS64 obj64_${target})
  endif()
  if(ARG_HELP)
    configure_file(${ARG_HELP} ${BRISOLDE_OUT}/${ARG_HELP} COPYONLY)
  endif()
  set_property(GLOBAL APPEND PROPERTY BRISOLDE_OBJECTS ${object})
  foreach(src ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY BRISOLDE_LIBRARY_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BRISOLDE_LIBRARY_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# libbrisolde.a: every object and kernel in one archive for a host that
# compiles the library in (plugdata's way), brisolde_setup() registering them
# all. Its objects are linked into one and everything but the setup functions
# made local, so that nothing of it can meet a symbol of the host or of another
# library; a consumer gets the floating-point flag the library's headers need.
function(brisolde_static_library)
  get_property(sources GLOBAL PROPERTY BRISOLDE_LIBRARY_SOURCES)
  get_property(dirs GLOBAL PROPERTY BRISOLDE_LIBRARY_DIRS)
  get_property(objects GLOBAL PROPERTY BRISOLDE_OBJECTS)
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES dirs)
  add_library(brisolde STATIC ${PROJECT_SOURCE_DIR}/common/library.cpp ${sources})
  set_target_properties(brisolde PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_include_directories(brisolde PRIVATE ${PD_INCLUDE_DIR} ${dirs} ${PROJECT_SOURCE_DIR}/common)
  target_include_directories(brisolde INTERFACE ${PROJECT_SOURCE_DIR}/common)
  target_compile_definitions(brisolde PRIVATE PD_FLOATSIZE=32)
  # Whatever the including project's flags: no fast math here.
  target_compile_options(brisolde PRIVATE ${BRISOLDE_FP_FLAGS} -fno-fast-math ${BRISOLDE_WARN_FLAGS}
    ${BRISOLDE_SAN_FLAGS} -fno-exceptions -fno-rtti)
  # Inline variables as weak symbols, not GNU's unique ones, which stay global.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(brisolde PRIVATE -fno-gnu-unique)
  endif()
  target_compile_options(brisolde INTERFACE -ffp-contract=off)
  target_link_libraries(brisolde INTERFACE m)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/brisolde-globals.txt)
  set(names brisolde_setup)
  foreach(o ${objects})
    string(REPLACE "~" "_tilde" setup "${o}_setup")
    list(APPEND names ${setup})
  endforeach()
  list(JOIN names "\n" text)
  file(WRITE ${keep} "${text}\n")
  if(NOT APPLE AND NOT WIN32 AND CMAKE_OBJCOPY)
    set(one ${CMAKE_CURRENT_BINARY_DIR}/brisolde-one.o)
    # (The archive as compiled is kept beside, as the other platforms ship it,
    # for the test of its names: tests/static/check.sh.)
    add_custom_command(TARGET brisolde POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brisolde> ${CMAKE_CURRENT_BINARY_DIR}/brisolde-compiled.a
      COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -o ${one} -Wl,--whole-archive $<TARGET_FILE:brisolde>
        -Wl,--no-whole-archive
      COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${keep} ${one}
      COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:brisolde>
      COMMAND ${CMAKE_AR} qc $<TARGET_FILE:brisolde> ${one}
      COMMAND ${CMAKE_RANLIB} $<TARGET_FILE:brisolde>
      COMMENT "libbrisolde.a: one object, only the setup functions global" VERBATIM)
  else()
    message(STATUS "libbrisolde.a: its symbols are left as compiled on this platform")
  endif()
endfunction()

# Windows: an import library of the host's dll, made with dlltool from a list
# of its functions and data (a .def file): the interface target <name>. Pd64's
# pd64.dll has the same list but for class_new64, which its m_pd.h calls in
# place of class_new.
function(brisolde_pd_import_library name def dll)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool dlltool)
  endif()
  if(dll STREQUAL "pd64.dll")
    file(READ ${def} list)
    string(REGEX REPLACE "\n([ \t]*)class_new\n" "\n\\1class_new64\n" list "${list}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    # Rewritten only when it changes: a new date would relink every module.
    file(WRITE ${def}.new "${list}")
    configure_file(${def}.new ${def} COPYONLY)
  endif()
  set(implib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.dll.a)
  add_custom_command(OUTPUT ${implib}
    # (Named from its own folder: dlltool makes symbols of the name, and a
    # build folder's path would land in the modules.)
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll} --output-lib lib${name}.dll.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${def} VERBATIM)
  add_custom_target(${name}_lib DEPENDS ${implib})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${implib})
  add_dependencies(${name} ${name}_lib)
endfunction()

# The ones the modules link against, from the list of what they may use
# (unless PD_IMPORT_LIB or PD64_IMPORT_LIB names one, e.g. the host's own
# bin/pd.lib).
if(WIN32 AND NOT DEFINED PD_IMPORT_LIB AND NOT TARGET brisolde_pd_import)
  brisolde_pd_import_library(brisolde_pd_import ${CMAKE_CURRENT_LIST_DIR}/pd-imports.def pd.dll)
endif()
if(WIN32 AND BRISOLDE_PD64 AND BRISOLDE_PD64_EXT AND NOT DEFINED PD64_IMPORT_LIB AND NOT TARGET brisolde_pd64_import)
  brisolde_pd_import_library(brisolde_pd64_import ${CMAKE_CURRENT_LIST_DIR}/pd-imports.def pd64.dll)
endif()
