#pragma once

// The system's own socket declarations (sockets, name lookup, socket
// options), for the .cpp files that call the system themselves; net/socket.h
// keeps them out of every file that only uses its calls. Winsock's headers
// must come before <windows.h>.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif
