# libcanto.a for 32-bit Windows: the C interface over the engine, built like canto.exe's
# engine (no exceptions, no runtime type information), so programs without a C runtime can
# link it. The MIDI and bank import need the C++ runtime and are left out: their calls
# answer CANTO_ERROR_UNSUPPORTED here.
add_library(canto_api STATIC ${CANTO_ROOT}/lib/canto.cpp ${CANTO_ROOT}/lib/event_queue.cpp
    ${CANTO_ROOT}/lib/canto_no_import.cpp)
target_include_directories(canto_api PUBLIC ${CANTO_ROOT}/include ${CANTO_ROOT})
target_compile_options(canto_api PRIVATE ${CANTO_SMALL_FLAGS})
target_link_libraries(canto_api PUBLIC canto_engine)

set(CANTO_STATIC_ARCHIVE ${CMAKE_BINARY_DIR}/libcanto.a)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/libcanto.mri CONTENT
"CREATE ${CANTO_STATIC_ARCHIVE}
ADDLIB $<TARGET_FILE:canto_api>
ADDLIB $<TARGET_FILE:canto_engine>
SAVE
END
")
add_custom_command(OUTPUT ${CANTO_STATIC_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${CANTO_STATIC_ARCHIVE}
    COMMAND sh -c "${CMAKE_AR} -M < ${CMAKE_BINARY_DIR}/libcanto.mri"
    DEPENDS canto_api canto_engine ${CMAKE_BINARY_DIR}/libcanto.mri
    COMMENT "Merging libcanto.a" VERBATIM)
add_custom_target(canto_static_archive ALL DEPENDS ${CANTO_STATIC_ARCHIVE})
add_library(canto_static STATIC IMPORTED)
set_target_properties(canto_static PROPERTIES IMPORTED_LOCATION ${CANTO_STATIC_ARCHIVE})
add_dependencies(canto_static canto_static_archive)

# What a program without a C runtime links besides: the memory and division routines
# canto.exe carries, and the formatting of the image checker's messages.
add_library(canto_noruntime STATIC ${CANTO_ROOT}/app/win32_runtime.cpp ${CMAKE_CURRENT_SOURCE_DIR}/no_runtime_format.cpp)
set_target_properties(canto_noruntime PROPERTIES OUTPUT_NAME canto_noruntime)
target_compile_options(canto_noruntime PRIVATE -Os -fno-builtin -fno-exceptions -fno-asynchronous-unwind-tables)

# The demo: its own entry point, kernel32 only.
add_executable(canto_demo ${CANTO_ROOT}/examples/win32_demo.c)
target_include_directories(canto_demo PRIVATE ${CANTO_ROOT}/include)
target_compile_options(canto_demo PRIVATE -Os -fno-builtin -fno-asynchronous-unwind-tables)
target_link_options(canto_demo PRIVATE -nostdlib -nostartfiles -Wl,-e,_start -Wl,--gc-sections -s
    -Wl,--subsystem,console)
target_link_libraries(canto_demo PRIVATE canto_static canto_data canto_noruntime kernel32)
