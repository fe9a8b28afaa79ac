# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 -dev packages installed through
# multiarch (dpkg --add-architecture arm64).
#
#   cmake -S . -B build/aarch64 --toolchain cmake/aarch64-linux-gnu.cmake \
#         -DQV_AARCH64_ROOT=<folder with arm64 packages unpacked by dpkg-deb -x>
#
# QV_AARCH64_ROOT holds the arm64 packages that cannot be co-installed with
# their amd64 twins (libbiometric); scripts/aarch64-root.sh fills it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: arm64 libraries live beside the build machine's in /usr, under
# lib/aarch64-linux-gnu, so there is no separate sysroot to re-root into.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

set(QV_AARCH64_ROOT "" CACHE PATH "Unpacked arm64 packages that multiarch cannot install")
# try_compile re-reads this file in the same process: hand it the folder too,
# or it would reset the pkg-config path below.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_AARCH64_ROOT)

# Only the arm64 .pc files, never the build machine's.
set(_qv_pc_libdir "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
if(QV_AARCH64_ROOT)
  set(_qv_pc_libdir "${QV_AARCH64_ROOT}/pkgconfig:${_qv_pc_libdir}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${_qv_pc_libdir}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Tests and the tools they start run under user-mode emulation. No -L
# /usr/aarch64-linux-gnu: that prefix would pair the cross package's loader
# with the multiarch libc found through ld.so.cache, and two glibc builds mixed
# that way hang in pthread_create. The multiarch libc6:arm64 and
# libstdc++6:arm64 give one consistent set.
find_program(QV_QEMU_AARCH64 qemu-aarch64)
if(QV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QV_QEMU_AARCH64}")
endif()
