# Rules for the Zig macOS build (cmake/toolchain-macos.cmake), read after
# CMake's Darwin defaults: modules are linked -shared, not -bundle.
set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-shared")
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
