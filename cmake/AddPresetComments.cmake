# Gives every factory preset in an LV2 bundle's manifest.ttl its one-line
# description as rdfs:comment, right after the preset's rdfs:label.
#
#   cmake -DMANIFEST=Halcyra.lv2/manifest.ttl -DCOMMENTS=preset-comments.txt -P AddPresetComments.cmake
#
# Runs after the framework has written the manifest, on every link of the LV2
# target. Running it again on its own output changes nothing. It fails when a
# preset has no description or a description names no preset, so a renamed
# program cannot ship without its comment.
cmake_minimum_required(VERSION 3.22)

foreach(var MANIFEST COMMENTS)
    if(NOT DEFINED ${var} OR NOT EXISTS "${${var}}")
        message(FATAL_ERROR "preset comments: ${var} is missing or not a file: '${${var}}'")
    endif()
endforeach()

# name -> comment, from "name<TAB>comment" lines; '#' starts a remark line.
file(STRINGS "${COMMENTS}" rows ENCODING UTF-8)
set(names "")
foreach(row IN LISTS rows)
    if(row MATCHES "^#" OR row STREQUAL "")
        continue()
    endif()
    if(NOT row MATCHES "^([^\t]+)\t([^\t]+)$")
        message(FATAL_ERROR "preset comments: ${COMMENTS}: not 'name<TAB>comment': '${row}'")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(comment "${CMAKE_MATCH_2}")
    if(comment MATCHES "[\"\\\\]")
        message(FATAL_ERROR "preset comments: the description of '${name}' holds a quote or backslash")
    endif()
    if(DEFINED "comment_of_${name}")
        message(FATAL_ERROR "preset comments: '${name}' is described twice")
    endif()
    set("comment_of_${name}" "${comment}")
    list(APPEND names "${name}")
endforeach()

file(READ "${MANIFEST}" original)
# Earlier comments go first, so that the result is the same however often this runs.
string(REGEX REPLACE "\trdfs:comment \"[^\"\n]*\" ;\n" "" ttl "${original}")

# The framework writes each preset as
#   <URI:presetN>
#   	a pset:Preset ;
#   	lv2:appliesTo <URI> ;
#   	rdfs:label "NAME" ;
#   	state:state [ ... ] .
# Turtle is full of semicolons, which CMake takes for list separators, so the
# text is walked with string positions rather than split into lists.
set(preset_head "\ta pset:Preset ;\n")
set(labelled_head "${preset_head}\tlv2:appliesTo <[^>\n]*> ;\n\trdfs:label \"([^\"\n]*)\" ;\n")
string(LENGTH "${ttl}" full_length)
string(REPLACE "${preset_head}" "" without_presets "${ttl}")
string(LENGTH "${without_presets}" stripped_length)
string(LENGTH "${preset_head}" head_length)
math(EXPR preset_count "(${full_length} - ${stripped_length}) / ${head_length}")

set(out "")
set(rest "${ttl}")
set(seen "")
while(rest MATCHES "${labelled_head}")
    set(block "${CMAKE_MATCH_0}")
    set(name "${CMAKE_MATCH_1}")
    if(NOT DEFINED "comment_of_${name}")
        message(FATAL_ERROR "preset comments: no description for the preset '${name}' in ${COMMENTS}")
    endif()
    string(FIND "${rest}" "${block}" at)
    string(LENGTH "${block}" block_length)
    math(EXPR after "${at} + ${block_length}")
    string(SUBSTRING "${rest}" 0 ${after} done)
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(APPEND out "${done}\trdfs:comment \"${comment_of_${name}}\" ;\n")
    list(APPEND seen "${name}")
endwhile()
string(APPEND out "${rest}")

list(LENGTH seen labelled_count)
if(preset_count EQUAL 0 OR NOT preset_count EQUAL labelled_count)
    message(FATAL_ERROR "preset comments: ${MANIFEST}: ${preset_count} presets, ${labelled_count} in the expected "
                        "layout (has the framework changed how it writes presets?)")
endif()

foreach(name IN LISTS names)
    if(NOT name IN_LIST seen)
        message(FATAL_ERROR "preset comments: '${name}' in ${COMMENTS} is not a preset of ${MANIFEST}")
    endif()
endforeach()

if(NOT out STREQUAL original)
    file(WRITE "${MANIFEST}" "${out}")
endif()
