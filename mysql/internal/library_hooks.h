#pragma once

#include <cstddef>

#include <mysql.h>

#include "common/result.h"

// Where the kit relies on the client library past its documented interface:
// one symbol that no header declares, and one behaviour that no document
// promises. They are kept here so that a new library version has one file to
// check; every other file uses only what the library's headers declare. Both
// were tried against Connector/C 3.3.19 and 3.3.20 (Debian 12's libmariadb3
// from mariadb 1:10.11.18 and 1:10.11.19) and, on Windows, Connector/C 3.3.19
// built from Debian's mariadb 1:10.11 source by windows/deps.sh. CMake
// refuses to configure against a library that lacks the symbol
// (cmake/LibraryHooks.cmake).

// Contract: the library exports ma_pvio_register_callback without declaring
// it. A function added there is called with every block that any session
// reads from its connection, after TLS decrypted it, on the thread that
// reads: mode 0, the session, the bytes and the read's result (a failed
// read's -1 arrives converted to a huge length). The library answers 0 once
// the function is added and 1 for no function; it stays added for the
// process, and adding it twice calls it twice.
using ReadHook = void (*)(int mode, MYSQL* m, const unsigned char* buffer, std::size_t length);

Error addReadHook(ReadHook hook);

// Contract: the server capabilities that mariadb_get_infov reports hold the
// flags of the server's greeting from the moment the library has read it, and
// keep them after a login that failed.
bool greetingOffersTls(MYSQL* m);
