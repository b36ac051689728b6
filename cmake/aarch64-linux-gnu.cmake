# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain.
# The ARM libraries come from a folder of unpacked Debian packages (made by
# scripts/aarch64_sysroot.sh), passed as -DVANDU_ARM_LIBS=DIR; the C library
# and the C++ runtime are the toolchain's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# try_compile projects see the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANDU_ARM_LIBS)

if(NOT VANDU_ARM_LIBS)
  message(FATAL_ERROR "set VANDU_ARM_LIBS to the unpacked ARM libraries")
endif()
set(CMAKE_FIND_ROOT_PATH ${VANDU_ARM_LIBS} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The shared libraries' own dependencies (libcurl's) are found at link time
# in the same folder.
set(_arm_lib_dirs ${VANDU_ARM_LIBS}/usr/lib/aarch64-linux-gnu ${VANDU_ARM_LIBS}/lib/aarch64-linux-gnu)
foreach(dir ${_arm_lib_dirs})
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
endforeach()
# Tests run the ARM binaries through qemu-aarch64 with the folder as prefix;
# the tools they start run under it through binfmt_misc, with the prefix from
# QEMU_LD_PREFIX, and the tests leave out what an emulator cannot run
# (VANDU_TEST_EMULATOR).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VANDU_ARM_LIBS})
set(VANDU_TEST_ENVIRONMENT "VANDU_TEST_EMULATOR=1" "QEMU_LD_PREFIX=${VANDU_ARM_LIBS}")
