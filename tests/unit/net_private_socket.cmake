# Sockets of the network clients and the scanner are kept from child
# processes; real sockets on 127.0.0.1.
if(NOT WIN32)
  av_test(net_private_socket_test net_private_socket_test.cpp)
  target_link_libraries(net_private_socket_test PRIVATE av_net av_netscan)
endif()
