# macOS, one architecture per build tree (x86_64 or arm64), built on Linux
# without an Apple SDK: compiled with Zig's C/C++ compiler (clang with Zig's
# macOS headers), linked with LLVM's ld64.lld against Zig's stubs of
# libSystem. The modules are Mach-O dynamic libraries for macOS 11 and later
# (Zig 0.11's oldest headers) that export their setup function only, leave
# the host's functions to the loader, take the C library from libSystem and
# need no C++ runtime; ld64.lld signs the arm64 ones ad hoc, as Apple silicon
# requires. scripts/cross/build.sh joins the two into fat .d_fat modules. On a Mac,
# build without this file (see docs/platforms.md).
#
#   -DBRISOLDE_ZIG=<path of zig> -DBRISOLDE_MACOS_ARCH=x86_64|arm64
set(CMAKE_SYSTEM_NAME Darwin)
set(BRISOLDE_MACOS_ARCH "arm64" CACHE STRING "macOS architecture of this build: x86_64 or arm64")
set(BRISOLDE_ZIG "zig" CACHE FILEPATH "the zig compiler")
set(BRISOLDE_MACOS_MIN "11.0" CACHE STRING "oldest macOS the modules run on")
set(CMAKE_SYSTEM_PROCESSOR ${BRISOLDE_MACOS_ARCH})
if(BRISOLDE_MACOS_ARCH STREQUAL "arm64")
  set(brisolde_zig_target aarch64-macos.${BRISOLDE_MACOS_MIN})
else()
  set(brisolde_zig_target x86_64-macos.${BRISOLDE_MACOS_MIN})
endif()
set(CMAKE_C_COMPILER ${BRISOLDE_ZIG} cc -target ${brisolde_zig_target})
set(CMAKE_CXX_COMPILER ${BRISOLDE_ZIG} c++ -target ${brisolde_zig_target})
find_program(BRISOLDE_LLVM_AR NAMES llvm-ar llvm-ar-16 llvm-ar-15 llvm-ar-14 REQUIRED)
find_program(BRISOLDE_LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-16 llvm-ranlib-15 llvm-ranlib-14 REQUIRED)
find_program(BRISOLDE_LD64 NAMES ld64.lld ld64.lld-16 ld64.lld-15 ld64.lld-14 REQUIRED)
set(CMAKE_AR ${BRISOLDE_LLVM_AR} CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRISOLDE_LLVM_RANLIB} CACHE FILEPATH "")
# Zig's own linker would link its compiler runtime in, with C library
# functions of its own, all exported: ld64.lld links what the objects name.
get_filename_component(brisolde_zig_dir ${BRISOLDE_ZIG} DIRECTORY)
set(BRISOLDE_LIBSYSTEM ${brisolde_zig_dir}/lib/libc/darwin/libSystem.11.tbd CACHE FILEPATH "libSystem's stubs")
# No SDK, no deployment-target flag: the target names both.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake)
