# Linux armhf (32-bit Raspberry Pi OS and other ARMv7 boards, hard float).
# Debian's armhf compiler does scalar float arithmetic on the VFP unit, IEEE
# single precision with denormals; it never moves float arithmetic onto NEON,
# which would flush them, unless fast-math allowed it (it never does here).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(BRISOLDE_EXT_OVERRIDE .l_arm CACHE STRING "")
