#pragma once

// The key fingerprint the simulated Domain Manager presents with its default certificate, as
// the program reports a server's identity ("" when the files do not load).
#include <string>

#include "domains/tls/key_fingerprint.h"
#include "sim/ddm/ddm_pki.h"
#include "sim/ddm/ddm_server.h"

inline std::string ServerFingerprint() {
    CertAndKey id;
    std::string error;
    if (!LoadCertAndKey(DdmServer::DefaultCertFile(), DdmServer::DefaultKeyFile(), &id, &error))
        return {};
    return KeyFingerprintOf(id.cert.get());
}
