#pragma once

#include <memory>

// Owns a C library object and hands it back to the library's release call.
template <auto Release>
struct Releaser {
    void operator()(auto* p) const noexcept { Release(p); }
};
