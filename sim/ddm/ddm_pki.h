#pragma once

// Certificates and keys of the simulated Domain Manager, held in memory: read from PEM files,
// or made on the spot for the faults that need a certificate the updater must refuse.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct CertAndKey {
    X509Ptr cert;
    KeyPtr key;
    // Sent after `cert` in the handshake, in this order (its issuers); empty: `cert` alone.
    std::vector<X509Ptr> chain;
};

// Presents `id` (certificate, key and chain) on every connection of `ctx`. False when OpenSSL
// refuses one of them.
bool UseIdentity(SSL_CTX* ctx, const CertAndKey& id);
// The same for one connection (chosen per handshake).
bool UseIdentity(SSL* ssl, const CertAndKey& id);

// False, with the reason, when a file cannot be read or holds no certificate or key.
bool LoadCertAndKey(const std::string& certFile, const std::string& keyFile, CertAndKey* out,
                    std::string* error);
// Null, with the reason, when the file cannot be read or holds no certificate.
X509Ptr LoadCertificate(const std::string& certFile, std::string* error);
// A fresh P-256 key.
KeyPtr NewKey();
// A certificate for `key` named `commonName`, signed by `issuer` (null: self-signed CA).
X509Ptr IssueCertificate(EVP_PKEY* key, const std::string& commonName, const CertAndKey* issuer,
                         bool isCa);
std::string CertPem(X509* cert);
