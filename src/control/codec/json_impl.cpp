// Boost.JSON is header-only: its out-of-line parts are compiled here, once
// for the whole program.
#include <boost/json/src.hpp>
