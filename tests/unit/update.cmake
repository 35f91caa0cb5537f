# Self-update: manifest, verification, download, status, and the service's
# updater against the dev server with the test's own key pair.
if(NOT WIN32)
  av_test(update_test update_test.cpp)
  target_link_libraries(update_test PRIVATE av_update av_winsvc av_sign_release)
  av_test(update_verify_test update_verify_test.cpp)
  target_link_libraries(update_verify_test PRIVATE av_update av_winsvc av_devserver av_sign_release av_config av_boost av_protocol)
  av_test(update_limits_test update_limits_test.cpp)
  target_link_libraries(update_limits_test PRIVATE av_update av_winsvc av_devserver av_sign_release PkgConfig::SODIUM)
  # Two downloads of 200 MiB: the plain build runs it; under the sanitizers it
  # takes minutes and its memory figure means nothing.
  set_tests_properties(update_limits_test PROPERTIES LABELS large)
endif()
if(NOT WIN32)
  av_test(update_worker_test update_worker_test.cpp)
  target_link_libraries(update_worker_test PRIVATE av_update av_winsvc av_devserver av_sign_release av_client)
endif()
