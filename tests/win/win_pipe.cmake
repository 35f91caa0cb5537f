# The service pipe under Wine: the server loop with stand-in actions (the real
# SendSAS aborts a process under Wine) and the helper's client calls.
av_win_test(win_pipe_test ${CMAKE_CURRENT_SOURCE_DIR}/pipe_test.cpp)
target_link_libraries(win_pipe_test PRIVATE av_winsvc)
# Ctrl+Alt+Del with Wine's placeholder SendSAS, and a fake sas.dll beside the
# test that must not be loaded. Wine prefers its own DLLs; the override makes
# it look beside the program first, as Windows does.
add_library(win_fake_sas SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fake_sas_dll.cpp)
set_target_properties(win_fake_sas PROPERTIES OUTPUT_NAME sas PREFIX "")
target_link_options(win_fake_sas PRIVATE -static)  # no runtime DLL beside it: it must load when asked
av_win_test(win_sas_test ${CMAKE_CURRENT_SOURCE_DIR}/sas_test.cpp)
target_link_libraries(win_sas_test PRIVATE av_winsvc av_platform)
add_dependencies(win_sas_test win_fake_sas)
set_tests_properties(win_sas_test PROPERTIES ENVIRONMENT "WINEDLLOVERRIDES=mscoree,mshtml=;sas=n,b")
