# Fails when an object file of the module carries static constructors or
# destructors (.ctors/.dtors/.init_array/.fini_array sections), which a
# module without the C runtime's start-up code would never run.
#   -DOBJDUMP=<objdump> -DOBJECTS=a.obj,b.obj,...
string(REPLACE "," ";" objects "${OBJECTS}")
set(bad "")
foreach(obj IN LISTS objects)
    execute_process(COMMAND ${OBJDUMP} -h ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} could not read ${obj}")
    endif()
    if(out MATCHES "[ \t]\\.(ctors|dtors|init_array|fini_array)[.0-9]*[ \t]")
        string(APPEND bad "  ${obj}\n")
    endif()
endforeach()
list(LENGTH objects n)
if(bad)
    message(FATAL_ERROR "objects with load-time constructors:\n${bad}")
endif()
message(STATUS "${n} objects checked: none needs load-time set-up")
