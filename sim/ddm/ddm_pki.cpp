/*
 * Holds the simulated Domain Manager's certificates and keys in owning OpenSSL pointers: loads
 * them from PEM files, makes P-256 keys, issues X.509 certificates, installs an identity on a
 * context or one connection, and prints a certificate as PEM. A throwaway CA comes from issuing
 * with a null issuer and isCa set; leaf certificates then name that CertAndKey as their issuer.
 */
#include "sim/ddm/ddm_pki.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Issuer and subject are set in the context; an extension OpenSSL cannot build from the text is
// skipped without error.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

X509Ptr LoadCertificate(const std::string& certFile, std::string* error) {
    X509Ptr cert;
    std::unique_ptr<FILE, FileCloser> c(std::fopen(certFile.c_str(), "r"));
    if (c) cert.reset(PEM_read_X509(c.get(), nullptr, nullptr, nullptr));
    if (!cert) *error = "no certificate in " + certFile;
    return cert;
}

// The certificate is read first and the key only after it loads; on a key failure out->cert stays
// set.
bool LoadCertAndKey(const std::string& certFile, const std::string& keyFile, CertAndKey* out,
                    std::string* error) {
    out->cert = LoadCertificate(certFile, error);
    if (!out->cert) return false;
    std::unique_ptr<FILE, FileCloser> k(std::fopen(keyFile.c_str(), "r"));
    if (k) out->key.reset(PEM_read_PrivateKey(k.get(), nullptr, nullptr, nullptr));
    if (!out->key) {
        *error = "no private key in " + keyFile;
        return false;
    }
    return true;
}

KeyPtr NewKey() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr IssueCertificate(EVP_PKEY* key, const std::string& commonName, const CertAndKey* issuer,
                         bool isCa) {
    X509Ptr cert(X509_new());
    // Version field 2 means X.509 v3, since the numbering starts at 0.
    X509_set_version(cert.get(), 2);
    // Serial numbers count up across the process: 1001 for the first certificate, 1002 for the
    // next.
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    // Valid from one hour before now until 365 days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // With no issuer the certificate names itself as issuer and is signed with its own key.
    X509* issuerCert = issuer ? issuer->cert.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    AddExtension(cert.get(), issuerCert, NID_basic_constraints,
                 isCa ? "critical,CA:TRUE" : "CA:FALSE");
    if (isCa) AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    EVP_PKEY* signer = issuer ? issuer->key.get() : key;
    // Null when signing fails.
    if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

bool UseIdentity(SSL_CTX* ctx, const CertAndKey& id) {
    if (SSL_CTX_use_certificate(ctx, id.cert.get()) != 1) return false;
    if (SSL_CTX_use_PrivateKey(ctx, id.key.get()) != 1) return false;
    // Chain certificates follow the leaf in vector order.
    for (const X509Ptr& issuer : id.chain)
        if (SSL_CTX_add1_chain_cert(ctx, issuer.get()) != 1) return false;
    return true;
}

bool UseIdentity(SSL* ssl, const CertAndKey& id) {
    if (SSL_use_certificate(ssl, id.cert.get()) != 1) return false;
    if (SSL_use_PrivateKey(ssl, id.key.get()) != 1) return false;
    // Replaces the chain the context set for the first identity.
    if (SSL_clear_chain_certs(ssl) != 1) return false;
    for (const X509Ptr& issuer : id.chain)
        if (SSL_add1_chain_cert(ssl, issuer.get()) != 1) return false;
    return true;
}

// The PEM text is copied out before the BIO is freed, since data points into the BIO's memory.
std::string CertPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}
