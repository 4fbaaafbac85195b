# The layers depend one way: host/ includes only host/, tokens/ only host/
# and tokens/, expand/ nothing from tools/ or portable/, portable/ only
# host/ and portable/. Run as
#   cmake -DROOT=<source dir> -P check_layers.cmake
# and fails with every include that points the wrong way.
if(NOT ROOT)
    message(FATAL_ERROR "ROOT (the source directory) is not set")
endif()

# folder -> the folders its includes must not name
set(forbidden_host expand tokens tools portable)
set(forbidden_tokens expand tools portable)
set(forbidden_expand tools portable)
set(forbidden_portable expand tokens tools)

set(findings "")
set(scanned 0)
foreach(layer host tokens expand portable)
    file(GLOB sources "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.def")
    foreach(src IN LISTS sources)
        math(EXPR scanned "${scanned} + 1")
        file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            foreach(above IN LISTS forbidden_${layer})
                if(line MATCHES "\"${above}/")
                    file(RELATIVE_PATH rel "${ROOT}" "${src}")
                    string(STRIP "${line}" line)
                    string(APPEND findings "\n  ${rel}: ${line} (${layer}/ must not include ${above}/)")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(scanned LESS 20)
    message(FATAL_ERROR "only ${scanned} sources found under ${ROOT}: wrong ROOT?")
endif()
if(findings)
    message(FATAL_ERROR "includes against the direction of the layers:${findings}")
endif()
message(STATUS "layers: ${scanned} sources, every include points down")
