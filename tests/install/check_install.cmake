# Installs the build into a scratch prefix, then builds a user's program
# against it twice: with find_package(vokdc) and with pkg-config. Run with
# -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCC=...
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# find_package
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/install/consumer" -B "${WORK_DIR}/cmake-consumer"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-consumer")
run("${WORK_DIR}/cmake-consumer/consumer")
message(STATUS "find_package consumer: ${last_output}")

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdir LIST_DIRECTORIES true "${prefix}/lib*/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(${PKG_CONFIG} --cflags vokdc)
string(STRIP "${last_output}" cflags)
run(${PKG_CONFIG} --libs vokdc)
string(STRIP "${last_output}" libs)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
run(${CC} ${cflags} "${SOURCE_DIR}/tests/install/consumer/main.c" -o "${WORK_DIR}/pc-consumer" ${libs})
string(REPLACE "-L" "" libdir "${libs}")
list(GET libdir 0 libdir)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run("${WORK_DIR}/pc-consumer")
message(STATUS "pkg-config consumer: ${last_output}")
