# Storing a typed host password: the entry rules and the hash file.
av_test(password_entry_test password_entry_test.cpp)
target_link_libraries(password_entry_test PRIVATE av_password av_config PkgConfig::SODIUM)
