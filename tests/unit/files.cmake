# Incoming file names, the receiver, listings, and the transfers of a session
# against the stand-in desktop.
if(NOT WIN32)
  av_test(files_test files_names_test.cpp files_transfer_test.cpp)
  target_link_libraries(files_test PRIVATE av_files av_client av_platform)
endif()
