# Network scan: records and network texts, answer parsers, the SMB/NTLM
# exchange, and the engine with substituted operations.
av_test(netscan_test
  netscan_records_test.cpp netscan_parse_test.cpp netscan_smb_test.cpp netscan_engine_test.cpp
  netscan_captured_test.cpp netscan_sock_test.cpp netscan_deploy_test.cpp netscan_target_test.cpp)
target_link_libraries(netscan_test PRIVATE av_netscan)
# The restore step of a deployment with a shell script for PowerShell (under
# Wine the stand-in of tests/win takes its place).
if(NOT WIN32)
  target_sources(netscan_test PRIVATE netscan_restore_posix_test.cpp)
endif()
# Answers captured from the servers of the namespace test network, kept as
# fuzz seeds.
target_compile_definitions(netscan_test PRIVATE AV_NETSCAN_CAPTURED="${CMAKE_SOURCE_DIR}/fuzz/corpus"
  AV_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/powershell")
