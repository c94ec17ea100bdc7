/*
 * Computes the pin text of a certificate's public key: SHA-256 over its DER public-key encoding,
 * Base64-encoded and prefixed with kKeyFingerprintPrefix. The PEM form parses the first
 * certificate in the text and reuses the same path.
 */
#include "domains/tls/key_fingerprint.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <memory>

std::string KeyFingerprintOf(X509* cert) {
    if (cert == nullptr) return {};
    // get0 takes no reference, so `key` is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) return {};
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(key, &der);
    if (derLength <= 0) return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(derLength), digest);
    // The DER buffer that i2d_PUBKEY allocated is freed once it has been hashed.
    OPENSSL_free(der);
    // A 32-byte digest needs 4*((32+2)/3)+1 = 45 bytes: 44 Base64 characters plus the NUL that
    // EVP_EncodeBlock writes. `n` is 44.
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return kKeyFingerprintPrefix + std::string(reinterpret_cast<char*>(base64), n);
}

std::string KeyFingerprintOfPem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return {};
    // If no certificate parses, `cert` is null and KeyFingerprintOf returns an empty string.
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    return KeyFingerprintOf(cert.get());
}
