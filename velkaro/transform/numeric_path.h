// Which form the public numerical functions run. Both forms are built in
// every build: the fast path (namespace velkaro::fast) and the straightforward
// code that is its oracle (velkaro::reference), so that the tests compare
// them bit for bit whichever form a build runs. VELKARO_STRAIGHTFORWARD makes
// the public functions run the straightforward one.
#pragma once

namespace velkaro {

namespace fast {}
namespace reference {}

#if defined(VELKARO_STRAIGHTFORWARD)
namespace selected = reference;
#else
namespace selected = fast;
#endif

}  // namespace velkaro
