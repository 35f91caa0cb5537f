// Boost.JSON is used header-only; its implementation is compiled here, once,
// for every component that links av_protocol.
#include <boost/json/src.hpp>
