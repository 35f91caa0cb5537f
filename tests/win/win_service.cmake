# Service installation under Wine, with a stand-in service program.
add_executable(win_service_fixture ${CMAKE_CURRENT_SOURCE_DIR}/service_fixture.cpp)
target_link_libraries(win_service_fixture PRIVATE advapi32)
av_win_test(win_service_test ${CMAKE_CURRENT_SOURCE_DIR}/service_test.cpp)
target_link_libraries(win_service_test PRIVATE av_winsvc advapi32)
add_dependencies(win_service_test win_service_fixture)
# Puts the test authority into the prefix's root store (used by the Linux-side
# installation test).
add_executable(win_trust_root ${CMAKE_CURRENT_SOURCE_DIR}/service_trust_root.cpp)
target_link_libraries(win_trust_root PRIVATE crypt32)
# Ends the installed agent's helper like a crash would (Linux-side test).
add_executable(win_end_helper ${CMAKE_CURRENT_SOURCE_DIR}/service_end_helper.cpp)
# The service runtime's dispatcher failure and starting a program as the user.
add_executable(win_elevation_probe ${CMAKE_CURRENT_SOURCE_DIR}/service_elevation_probe.cpp)
av_win_test(win_service_runtime_test ${CMAKE_CURRENT_SOURCE_DIR}/service_runtime_test.cpp)
target_link_libraries(win_service_runtime_test PRIVATE av_winsvc)
add_dependencies(win_service_runtime_test win_elevation_probe)
