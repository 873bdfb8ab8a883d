#include "mysql/internal/trust_store.h"

// Schannel verifies against the Windows certificate store by itself.
std::optional<TrustStore> hostTrustStore() { return TrustStore{}; }
