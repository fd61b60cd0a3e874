# Completes the Turtle that the framework writes into an LV2 bundle, so that
# the bundle validates against the LV2 vocabularies (lv2_validate):
#
#   cmake -DBUNDLE=Halcyra.lv2 -DPLUGIN_URI=https://... -P CompleteLv2Turtle.cmake
#
# - manifest.ttl: each factory preset's state holds the program number under
#   the property <PLUGIN_URI:Program>, which the framework never declares:
#   declared here as an rdf:Property with a label and its range (no
#   rdfs:comment: AddPresetComments.cmake owns the manifest's comment lines);
# - dsp.ttl: the plug-in is described with doap:name, doap:maintainer and
#   doap:release, whose domain is doap:Project: typed as one too, beside
#   lv2:Plugin;
# - ui.ttl: the UI lists ui:noUserResize (a feature) also as extension data,
#   and opts:interface (extension data) also as an optional feature: each is
#   left only in the list where its vocabulary puts it, so hosts still see
#   the UI's optional ui:noUserResize and its options interface.
#
# Kept as the framework writes it, although the validator reports it: the
# four choice parameters (lv2:Parameter, not ports) carry
# lv2:portProperty lv2:enumeration, whose domain is lv2:Port. JUCE's LV2
# hosting (JUCE 8; the hosts built on it, pluginval among them) reads exactly
# that triple on a patch parameter to show it as a choice with its names and
# steps; without it those hosts show "Stages" or "Type" as a bare number
# from 0 to 3 or 0 to 1.
#
# Runs after the framework has written the bundle, on every link of the LV2
# target. Running it again on its own output changes nothing. It fails when
# the framework's text is not in the layout this step expects, so that a
# changed framework cannot ship the bundle half-completed.
cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "LV2 Turtle: BUNDLE is missing or not a folder: '${BUNDLE}'")
endif()
if(NOT DEFINED PLUGIN_URI OR PLUGIN_URI STREQUAL "")
    message(FATAL_ERROR "LV2 Turtle: PLUGIN_URI is missing")
endif()

# Replaces `from` by `to` in the file once: does nothing when `to` is
# already there (a second run) and fails when neither is.
function(replace_once file from to what)
    file(READ "${BUNDLE}/${file}" text)
    string(FIND "${text}" "${to}" done)
    if(NOT done EQUAL -1)
        return()
    endif()
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "LV2 Turtle: ${BUNDLE}/${file}: cannot find where ${what} goes "
                            "(has the framework changed how it writes the bundle?)")
    endif()
    string(LENGTH "${from}" length)
    string(SUBSTRING "${text}" 0 ${at} before)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 rest)
    file(WRITE "${BUNDLE}/${file}" "${before}${to}${rest}")
endfunction()

# manifest.ttl: the presets' "Program" property, declared once at the end.
set(program "<${PLUGIN_URI}:Program>")
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "state:state [ ${program} " used)
if(used EQUAL -1)
    message(FATAL_ERROR "LV2 Turtle: ${BUNDLE}/manifest.ttl: no preset state with ${program} "
                        "(has the framework changed how it writes presets?)")
endif()
set(declaration "${program}\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n")
string(FIND "${manifest}" "${declaration}" declared)
if(declared EQUAL -1)
    string(STRIP "${manifest}" manifest)
    file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}\n\n${declaration}"
         "\trdfs:label \"Program\" ;\n"
         "\trdfs:range xsd:int .\n")
endif()

# dsp.ttl: the plug-in is also a doap:Project.
replace_once(dsp.ttl "<${PLUGIN_URI}>\n\tui:ui <${PLUGIN_URI}:UI> ;\n\ta lv2:Plugin ;\n"
                     "<${PLUGIN_URI}>\n\tui:ui <${PLUGIN_URI}:UI> ;\n\ta lv2:Plugin , doap:Project ;\n"
                     "the plug-in's type")

# ui.ttl: ui:noUserResize only as a feature, opts:interface only as extension data.
replace_once(ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n"
                    "\t\topts:interface ,\n\t\tui:resize ;\n"
                    "the UI's extension data")
replace_once(ui.ttl "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;\n"
                    "\t\tui:noUserResize ,\n\t\topts:options ;\n"
                    "the UI's optional features")
