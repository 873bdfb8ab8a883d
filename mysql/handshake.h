#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the server's first packets say, read from bytes that have arrived but
// that the client library has not taken yet, so the kit can decide before the
// library answers them.

enum class TlsOffer {
    undecided,    // too few bytes yet
    offered,
    notOffered,   // also a greeting this client cannot read
    serverError,  // the server refused before greeting; the library reports it
};

TlsOffer tlsOffer(std::string_view arrived);

// The login method a server's request to switch methods names.
std::optional<std::string> switchRequestMethod(std::string_view arrived);
