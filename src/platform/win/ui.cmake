# The Windows user interface: UI thread, main window, consent and recording
# prompts. Included by src/platform/CMakeLists.txt in the Windows build.
set(AV_MAKER_NOTICE "Ein Dienst von Ambervolta" CACHE STRING
    "The maker's one-line notice at the foot of the windows")
set(AV_PORTAL_HOST "portal.ambervolta.example" CACHE STRING
    "The host portal's host name on the host settings window's portal button")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/win/ui_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/platform/win/ui_settings.h @ONLY)
target_include_directories(av_platform PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_sources(av_platform PRIVATE
  ui_layout.cpp banner_layout.cpp host_ui.cpp
  win/ui_window.cpp win/ui_banner.cpp win/ui_tray.cpp win/ui_host_settings.cpp win/ui_paint.cpp win/ui_fonts.cpp win/prompt.cpp)
# The host settings commands' dialogs, elevation and error box.
target_sources(av_platform PRIVATE win/hostsettings_win.cpp win/password_dialog.cpp win/access_dialog.cpp win/dialog_class.cpp)
target_link_libraries(av_platform PUBLIC advapi32)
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
# The licence resource is the typeface's licence alone: the copyright line of
# Inter's files and the "License: OFL-1.1" paragraph of Debian's copyright
# file, with that file's leading blanks and " ." empty-line marks taken out.
file(READ ${AV_INTER_LICENSE} _av_copyright)
string(REGEX MATCH "Files: \\*\nCopyright: ([^\n]*)" _av_match "${_av_copyright}")
set(_av_holder "${CMAKE_MATCH_1}")
string(FIND "${_av_copyright}" "\nLicense: OFL-1.1\n" _av_at)
if(_av_at LESS 0 OR _av_holder STREQUAL "")
  message(FATAL_ERROR "${AV_INTER_LICENSE}: no copyright line or no OFL-1.1 paragraph")
endif()
math(EXPR _av_at "${_av_at} + 17")  # the paragraph's first line, after "\nLicense: OFL-1.1"
string(SUBSTRING "${_av_copyright}" ${_av_at} -1 _av_ofl)
string(FIND "${_av_ofl}" "\n\n" _av_end)  # the paragraph ends at the first empty line
if(_av_end GREATER_EQUAL 0)
  string(SUBSTRING "${_av_ofl}" 0 ${_av_end} _av_ofl)
endif()
set(_av_ofl "${_av_ofl}\n")
foreach(_av_twice 1 2)  # two marks in a row share their line break
  string(REPLACE "\n .\n" "\n\n" _av_ofl "${_av_ofl}")
endforeach()
string(REPLACE "\n " "\n" _av_ofl "${_av_ofl}")
string(REGEX REPLACE "^\n" "" _av_ofl "${_av_ofl}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/inter-ofl.txt
     CONTENT "Copyright ${_av_holder}\n\n${_av_ofl}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${AV_INTER_LICENSE})
add_library(av_fonts_rc OBJECT ${CMAKE_SOURCE_DIR}/resources/fonts.rc)
target_include_directories(av_fonts_rc PRIVATE ${AV_INTER_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated/resources)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/resources/fonts.rc APPEND PROPERTY OBJECT_DEPENDS
  ${AV_INTER_DIR}/Inter-Regular.otf ${AV_INTER_DIR}/Inter-SemiBold.otf ${AV_INTER_DIR}/Inter-Bold.otf
  ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/inter-ofl.txt)
