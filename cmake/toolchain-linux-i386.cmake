# Linux i386 (32-bit x86), built on an x86-64 Debian machine: with the i686
# cross compiler when it is installed, else with the native compiler in -m32
# mode (multilib). SSE arithmetic comes from cmake/brisolde.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
find_program(BRISOLDE_I686_CXX i686-linux-gnu-g++)
if(BRISOLDE_I686_CXX)
  set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
else()
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
  set(CMAKE_C_FLAGS_INIT -m32)
  set(CMAKE_CXX_FLAGS_INIT -m32)
  set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
  set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
endif()
set(BRISOLDE_EXT_OVERRIDE .l_i386 CACHE STRING "")
