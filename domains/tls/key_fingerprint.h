#pragma once

#include <openssl/x509.h>

#include <string>

// The fingerprint by which a Domain Manager's key is known and pinned: "sha256//" followed by
// the Base64 text of the SHA-256 digest of the DER-encoded public key of a certificate. The
// same text is libcurl's pinned-public-key form.
inline constexpr const char* kKeyFingerprintPrefix = "sha256//";

// Empty when the certificate has no readable public key.
std::string KeyFingerprintOf(X509* cert);
// The same for a certificate in PEM text; empty when the text holds no certificate.
std::string KeyFingerprintOfPem(const std::string& pem);
