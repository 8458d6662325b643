// The one translation unit that compiles Asio's TLS layer (OpenSSL).
#include <boost/asio/ssl/impl/src.hpp>
