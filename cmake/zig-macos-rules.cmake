# Link rules of the macOS build on Linux (cmake/toolchain-macos.cmake), read
# after CMake's Darwin defaults: a module is a -dylib made by ld64.lld, whose
# options come as they are (LINKER: options need no -Wl, there).
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_SHARED_MODULE
    "${BRISOLDE_LD64} -arch ${BRISOLDE_MACOS_ARCH} -platform_version macos ${BRISOLDE_MACOS_MIN} ${BRISOLDE_MACOS_MIN} -dylib <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES> ${BRISOLDE_LIBSYSTEM}")
  set(CMAKE_${lang}_LINKER_WRAPPER_FLAG "")
  unset(CMAKE_${lang}_LINKER_WRAPPER_FLAG_SEP)
endforeach()
