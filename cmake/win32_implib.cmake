# Script run after linking a Windows module: writes the module-definition file
# with decorated stdcall names (one per name in NAMES, ordinals in list order)
# and rebuilds the module's import library from it with dlltool --kill-at.
#   -DNM -DDLLTOOL -DMODULE -DIMPLIB -DDEF -DNAMES=a,b,c
string(REPLACE "," ";" names "${NAMES}")
execute_process(COMMAND ${NM} --defined-only ${MODULE}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
get_filename_component(module_name "${MODULE}" NAME)
set(def "LIBRARY ${module_name}\nEXPORTS\n")
set(ordinal 1)
foreach(name IN LISTS names)
    # A stdcall function shows up as _name@bytes in the module's symbols.
    string(REGEX MATCH "[0-9a-fA-F]+ T _${name}@([0-9]+)\n" found "${symbols}")
    if(NOT found)
        message(FATAL_ERROR "${module_name}: no stdcall symbol _${name}@<bytes>; is it declared with VOK_CALL?")
    endif()
    string(APPEND def "    ${name}@${CMAKE_MATCH_1} @${ordinal}\n")
    math(EXPR ordinal "${ordinal} + 1")
endforeach()
file(WRITE "${DEF}" "${def}")
file(REMOVE "${IMPLIB}")
execute_process(COMMAND ${DLLTOOL} --kill-at -d ${DEF} -D ${module_name} -l ${IMPLIB}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dlltool could not write ${IMPLIB}")
endif()
