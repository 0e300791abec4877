# Windows-specific pieces of the build: import libraries for modules whose
# exports use the stdcall convention under plain names.
#
# The linker writes each module's export table with the plain names (from the
# module-definition file or, with --kill-at, from the dllexport attributes),
# but the import library it writes alongside also carries only the plain
# names, while a caller compiled against the headers refers to the decorated
# name (_name@bytes). So after each link the import library is rewritten by
# dlltool from the decorated names found in the module itself: callers link
# against _name@bytes and the loader looks up the plain name.

# The binutils of the compiler's own target, e.g. i686-w64-mingw32-dlltool.
get_filename_component(_vokdc_cc_name "${CMAKE_C_COMPILER}" NAME)
string(REGEX REPLACE "-gcc.*$" "" _vokdc_target "${_vokdc_cc_name}")
find_program(VOKDC_DLLTOOL NAMES ${_vokdc_target}-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
if(NOT CMAKE_NM)
    find_program(CMAKE_NM NAMES ${_vokdc_target}-nm i686-w64-mingw32-nm nm REQUIRED)
endif()

# vokdc_stdcall_import_library(<target> <names...>)
# Rewrites the import library of the shared library <target> after each link
# so that it maps the decorated stdcall names of <names> to the plain exports.
# The ordinals follow the order of <names> (1..N).
function(vokdc_stdcall_import_library target)
    list(JOIN ARGN "," names)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            -DNM=${CMAKE_NM}
            -DDLLTOOL=${VOKDC_DLLTOOL}
            -DMODULE=$<TARGET_FILE:${target}>
            -DIMPLIB=$<TARGET_LINKER_FILE:${target}>
            -DDEF=${CMAKE_CURRENT_BINARY_DIR}/${target}.implib.def
            -DNAMES=${names}
            -P ${PROJECT_SOURCE_DIR}/cmake/win32_implib.cmake
        VERBATIM)
endfunction()
