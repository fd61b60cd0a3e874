# The CLAP plug-in, built through clap-juce-extensions (the bridge from the
# framework's plug-in interface to CLAP, with the CLAP headers and clap-helpers
# in its clap-libs/). The bridge is read where it lies and never written: the
# build copies it into the build tree and applies patches/clap-juce-extensions/
# there, once per change of the bridge or of a patch.
#
#   halcyra_add_clap_bridge(DIR)   -> the bridge's targets and
#                                     clap_juce_extensions_plugin()

function(halcyra_add_clap_bridge source)
    foreach(part CMakeLists.txt src/wrapper/clap-juce-wrapper.cpp
                 clap-libs/clap/include/clap/clap.h clap-libs/clap-helpers/include/clap/helpers/plugin.hh)
        if(NOT EXISTS "${source}/${part}")
            message(FATAL_ERROR "HALCYRA_CLAP_DIR=${source} is not clap-juce-extensions with its clap-libs "
                                "(no ${part}); scripts/setup.sh finds or fetches it")
        endif()
    endforeach()

    find_program(HALCYRA_PATCH patch REQUIRED)
    # CONFIGURE_DEPENDS: a patch file added later is applied by the next build too.
    file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/patches/clap-juce-extensions/*.patch")
    list(SORT patches)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${patches} "${source}/src/wrapper/clap-juce-wrapper.cpp")

    # What the copy was made from: the bridge's place and wrapper, and each patch.
    file(SHA256 "${source}/src/wrapper/clap-juce-wrapper.cpp" wrapper_hash)
    set(origin "${source}\nwrapper ${wrapper_hash}\n")
    foreach(p IN LISTS patches)
        file(SHA256 "${p}" hash)
        get_filename_component(name "${p}" NAME)
        string(APPEND origin "${name} ${hash}\n")
    endforeach()

    set(copy "${CMAKE_BINARY_DIR}/clap-juce-extensions")
    set(stamp "${copy}/.halcyra-origin")
    set(previous "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
    endif()
    if(NOT previous STREQUAL origin)
        message(STATUS "CLAP: copying the bridge from ${source} and applying the project's patches")
        file(REMOVE_RECURSE "${copy}")
        # The source may be read-only (a shared checkout); the copy is writable.
        file(COPY "${source}/" DESTINATION "${copy}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
             DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE
             PATTERN ".git" EXCLUDE
             PATTERN ".github" EXCLUDE
             PATTERN "examples" EXCLUDE)
        foreach(p IN LISTS patches)
            execute_process(COMMAND "${HALCYRA_PATCH}" -d "${copy}" -p1 -N -s -f -i "${p}"
                            RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
            if(failed)
                message(FATAL_ERROR "CLAP: ${p} does not apply to the bridge from ${source}:\n${out}")
            endif()
        endforeach()
        file(WRITE "${stamp}" "${origin}")
    endif()

    add_subdirectory("${copy}" "${CMAKE_BINARY_DIR}/clap-juce-extensions-build" EXCLUDE_FROM_ALL)
endfunction()
