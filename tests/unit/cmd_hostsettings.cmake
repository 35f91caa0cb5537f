# The elevated host settings commands with the system replaced: rights,
# elevation, dialogs and message boxes (the dialogs run against the dev
# server's rules on Linux).
if(NOT WIN32)
  av_test(cmd_hostsettings_test cmd_hostsettings_test.cpp)
  target_link_libraries(cmd_hostsettings_test PRIVATE av_cmd av_devserver av_net PkgConfig::SODIUM)
  target_compile_definitions(cmd_hostsettings_test PRIVATE CERTS_DIR="${CMAKE_SOURCE_DIR}/tests/certs")
endif()
