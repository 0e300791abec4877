# Cross build for 32-bit x86 Windows with the mingw-w64 i686 toolchain.
# Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR); a preset may
# replace the emulator with one that also sets WINEPREFIX and WINEDEBUG.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The compilers of the POSIX thread model: GoogleTest needs std::mutex and
# std::condition_variable, which the win32 thread model of this gcc lacks.
# The thread library is linked statically, so no program needs its DLL.
set(VOKDC_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VOKDC_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOKDC_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VOKDC_MINGW_PREFIX}-windres)
set(CMAKE_AR ${VOKDC_MINGW_PREFIX}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${VOKDC_MINGW_PREFIX}-ranlib CACHE FILEPATH "archive indexer")
set(CMAKE_NM ${VOKDC_MINGW_PREFIX}-nm CACHE FILEPATH "symbol lister")
set(CMAKE_OBJDUMP ${VOKDC_MINGW_PREFIX}-objdump CACHE FILEPATH "object dumper")

set(CMAKE_FIND_ROOT_PATH /usr/${VOKDC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
