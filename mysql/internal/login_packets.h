#pragma once

#include <cstddef>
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

// The login method a whole greeting names, "mysql_native_password" when it
// names none. Nothing while the greeting is still arriving; an empty name
// for a first packet that is no greeting this client reads, or one too long
// to be one.
std::optional<std::string> greetingMethod(std::string_view arrived);

// Follows the server's packets of one login, fed the bytes in the order the
// client library reads them (after TLS, decrypted), and keeps the login
// method the server asked for last: the greeting's, or that of a request to
// switch methods, whose one-byte form asks for "mysql_old_password".
class AskedMethod {
public:
    void feed(std::string_view bytes);
    const std::optional<std::string>& method() const { return method_; }

private:
    void take(std::string_view payload);

    std::string pending_;
    std::size_t skip_ = 0;  // the rest of a packet too long to matter
    bool greeted_ = false;
    std::optional<std::string> method_;
};
