# Cross-compiling for 64-bit Windows with Debian's mingw-w64, POSIX-threads
# variant (std::thread and std::mutex need it).
#
# VOCIX_WINDOWS_DEPS: the folder the cross-built libraries are installed in
# (windows/build-deps.sh prints it); libraries, headers, CMake packages and
# pkg-config files are looked up there and in mingw-w64's own tree only, never
# in the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOCIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOCIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOCIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOCIX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VOCIX_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VOCIX_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile() projects read this file again; they need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOCIX_WINDOWS_DEPS)
if(NOT VOCIX_WINDOWS_DEPS AND DEFINED ENV{VOCIX_WINDOWS_DEPS})
  set(VOCIX_WINDOWS_DEPS "$ENV{VOCIX_WINDOWS_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VOCIX_MINGW_TRIPLE})
if(VOCIX_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VOCIX_WINDOWS_DEPS}")
  set(ENV{PKG_CONFIG_LIBDIR} "${VOCIX_WINDOWS_DEPS}/lib/pkgconfig:/usr/${VOCIX_MINGW_TRIPLE}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VOCIX_MINGW_TRIPLE}/lib/pkgconfig")
endif()
# The .pc files name absolute paths already.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for Windows run here under Wine (the tests, try_run checks),
# through the script that gives Wine its settings.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
