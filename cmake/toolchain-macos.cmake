# macOS, one architecture per build tree (x86_64 or arm64), built on Linux with
# Zig's C/C++ compiler (clang with Zig's own macOS headers and linker, no Apple
# SDK): the modules are Mach-O dynamic libraries for macOS 11 and later, the
# host's functions left to the loader, libSystem the only library, the C++
# runtime linked in. scripts/cross.sh joins the two into fat .d_fat modules
# with llvm-lipo. On a Mac, build without this file (see the README).
#
#   -DBRISOLDE_ZIG=<path of zig> -DBRISOLDE_MACOS_ARCH=x86_64|arm64
set(CMAKE_SYSTEM_NAME Darwin)
set(BRISOLDE_MACOS_ARCH "arm64" CACHE STRING "macOS architecture of this build: x86_64 or arm64")
set(BRISOLDE_ZIG "zig" CACHE FILEPATH "the zig compiler")
set(CMAKE_SYSTEM_PROCESSOR ${BRISOLDE_MACOS_ARCH})
# Zig 0.11 knows macOS 11 and later: its oldest headers are those of 11.
if(BRISOLDE_MACOS_ARCH STREQUAL "arm64")
  set(brisolde_zig_target aarch64-macos.11.0)
else()
  set(brisolde_zig_target x86_64-macos.11.0)
endif()
set(CMAKE_C_COMPILER ${BRISOLDE_ZIG} cc -target ${brisolde_zig_target})
set(CMAKE_CXX_COMPILER ${BRISOLDE_ZIG} c++ -target ${brisolde_zig_target})
find_program(BRISOLDE_LLVM_AR NAMES llvm-ar llvm-ar-16 llvm-ar-15 llvm-ar-14 REQUIRED)
find_program(BRISOLDE_LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-16 llvm-ranlib-15 llvm-ranlib-14 REQUIRED)
set(CMAKE_AR ${BRISOLDE_LLVM_AR} CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRISOLDE_LLVM_RANLIB} CACHE FILEPATH "")
# No SDK, no deployment-target flag: the target names both.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Zig's linker makes no MH_BUNDLE: a loadable module is a -shared library,
# which the host's dlopen() takes as well.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake)
