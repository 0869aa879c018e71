// Boost.URL, compiled into the core instead of loaded from its library (docs/start-up.md).
//
// One of its 1.81 sources includes <iostream> unused, whose initialiser would build the C++
// locale before main at every start; marked as seen, it stays out (a stream used here would
// not compile).
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
