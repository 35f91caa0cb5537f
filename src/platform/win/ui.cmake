# The Windows user interface: UI thread, main window, consent and recording
# prompts. Included by src/platform/CMakeLists.txt in the Windows build.
set(AV_MAKER_NOTICE "Ein Dienst von Ambervolta" CACHE STRING
    "The maker's one-line notice at the foot of the windows")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/win/ui_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/platform/win/ui_settings.h @ONLY)
target_include_directories(av_platform PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_sources(av_platform PRIVATE
  ui_layout.cpp
  win/ui_window.cpp win/ui_paint.cpp win/ui_fonts.cpp win/prompt.cpp)
target_link_libraries(av_platform PUBLIC user32 gdi32)
set(AV_WIN_UI ON)

# The embedded typeface: an object library, so that an executable linking it
# carries the resources (a static library's resources would be dropped).
set(AV_INTER_DIR /usr/share/fonts/opentype/inter CACHE PATH "Folder of the Inter font files (fonts-inter)")
set(AV_INTER_LICENSE /usr/share/doc/fonts-inter/copyright CACHE FILEPATH "Licence text of Inter (fonts-inter)")
foreach(f ${AV_INTER_DIR}/Inter-Regular.otf ${AV_INTER_DIR}/Inter-SemiBold.otf ${AV_INTER_DIR}/Inter-Bold.otf
          ${AV_INTER_LICENSE})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: install the Debian package fonts-inter")
  endif()
endforeach()
configure_file(${AV_INTER_LICENSE} ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/inter-ofl.txt COPYONLY)
add_library(av_fonts_rc OBJECT ${CMAKE_SOURCE_DIR}/resources/fonts.rc)
target_include_directories(av_fonts_rc PRIVATE ${AV_INTER_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated/resources)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/resources/fonts.rc APPEND PROPERTY OBJECT_DEPENDS
  ${AV_INTER_DIR}/Inter-Regular.otf ${AV_INTER_DIR}/Inter-SemiBold.otf ${AV_INTER_DIR}/Inter-Bold.otf
  ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/inter-ofl.txt)
