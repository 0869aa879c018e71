// Boost.URL, compiled into the core instead of linked from its library.
//
// One of its 1.81 sources includes <iostream> without using it. In the library, that include
// puts the standard streams' initialiser among the static constructors, and it builds the
// whole C++ locale before main at every start of `corvane`, a link that a rule decides
// included. Marking the header as already seen keeps it out; nothing here writes to a
// standard stream, so the compiler would refuse any use of one.
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
