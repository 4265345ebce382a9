# Resources of the program made at build time: the English translation, compiled from every
# .ts file under src/gui, and the fonts, taken from the system's font packages
# (fonts-open-sans; the timecode font is DejaVu Sans Mono from fonts-dejavu-core).
file(GLOB_RECURSE VANTOR_GUI_TS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.ts)
set(VANTOR_GUI_QM ${CMAKE_CURRENT_BINARY_DIR}/translation_en.qm)
add_custom_command(OUTPUT ${VANTOR_GUI_QM}
  COMMAND Qt5::lrelease -silent ${VANTOR_GUI_TS} -qm ${VANTOR_GUI_QM}
  DEPENDS ${VANTOR_GUI_TS}
  COMMENT "English translation of the windowed program")

find_file(VANTOR_FONT_REGULAR OpenSans-Regular.ttf PATHS /usr/share/fonts/truetype/open-sans NO_DEFAULT_PATH)
find_file(VANTOR_FONT_BOLD OpenSans-Bold.ttf PATHS /usr/share/fonts/truetype/open-sans NO_DEFAULT_PATH)
find_file(VANTOR_FONT_TIMECODE DejaVuSansMono.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH)
foreach(font VANTOR_FONT_REGULAR VANTOR_FONT_BOLD VANTOR_FONT_TIMECODE)
  if(NOT ${font})
    message(FATAL_ERROR "${font} not found: install fonts-open-sans and fonts-dejavu-core (scripts/deps)")
  endif()
endforeach()

set(VANTOR_GUI_GENERATED_QRC ${CMAKE_CURRENT_BINARY_DIR}/generated_resources.qrc)
file(WRITE ${VANTOR_GUI_GENERATED_QRC}.in "<!DOCTYPE RCC>
<RCC version=\"1.0\">
  <qresource prefix=\"/\">
    <file alias=\"translation_en.qm\">${VANTOR_GUI_QM}</file>
    <file alias=\"fonts/OpenSans-Regular.ttf\">${VANTOR_FONT_REGULAR}</file>
    <file alias=\"fonts/OpenSans-Bold.ttf\">${VANTOR_FONT_BOLD}</file>
    <file alias=\"fonts/TimeCode-OpenSans.ttf\">${VANTOR_FONT_TIMECODE}</file>
  </qresource>
</RCC>
")
configure_file(${VANTOR_GUI_GENERATED_QRC}.in ${VANTOR_GUI_GENERATED_QRC} COPYONLY)
set(VANTOR_GUI_GENERATED_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated_resources.cpp)
add_custom_command(OUTPUT ${VANTOR_GUI_GENERATED_CPP}
  COMMAND Qt5::rcc --name vantor_generated -o ${VANTOR_GUI_GENERATED_CPP} ${VANTOR_GUI_GENERATED_QRC}
  DEPENDS ${VANTOR_GUI_GENERATED_QRC} ${VANTOR_GUI_QM} ${VANTOR_FONT_REGULAR} ${VANTOR_FONT_BOLD} ${VANTOR_FONT_TIMECODE})
set_source_files_properties(${VANTOR_GUI_GENERATED_CPP} PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
target_sources(vantor PRIVATE ${VANTOR_GUI_GENERATED_CPP})
