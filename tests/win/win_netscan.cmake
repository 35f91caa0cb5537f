# The scan driver as a Windows program, for scans under Wine from inside a
# namespace network (ICMP through IcmpSendEcho, "arp -a").
add_executable(netscan_cli_win ${CMAKE_SOURCE_DIR}/bench/netscan_cli.cpp)
target_link_libraries(netscan_cli_win PRIVATE av_netscan)

# Deployment through the real PowerShell runner with a stand-in executable.
add_executable(netscan_powershell_standin netscan_powershell_standin.cpp)
target_link_libraries(netscan_powershell_standin PRIVATE av_netscan PkgConfig::SODIUM)
target_link_options(netscan_powershell_standin PRIVATE -municode)
av_win_test(netscan_deploy_test netscan_deploy_test.cpp)
target_link_libraries(netscan_deploy_test PRIVATE av_netscan)
add_dependencies(netscan_deploy_test netscan_powershell_standin)
