/*
 * Runs the simulated Domain Manager: loads or fabricates its TLS identities for the configured
 * fault, starts the link server, then the HTTPS side, or a listener that never answers under the
 * Silent fault. The HTTPS side learns the link's port through a callback and counts identifies and
 * logins in counters that httpStats reads. stop halts HTTPS before the link.
 */
#include "sim/ddm/ddm_server.h"

#include "sim/ddm/https_side.h"

namespace {

// Path inside the build's test PKI directory; without it every default file name is empty and
// loading fails with LoadCertificate's error.
std::string TestFile(const char* name) {
#ifdef REFLASHER_DDM_TEST_PKI
    return std::string(REFLASHER_DDM_TEST_PKI) + "/" + name;
#else
    (void)name;
    return {};
#endif
}

}  // namespace

struct DdmServer::Impl {
    DdmOptions options;
    CertAndKey identity;
    CertAndKey other;  // the wrong-key fault's second identity
    std::unique_ptr<DdmLinkServer> link;
    std::unique_ptr<DdmHttpsSide> https;
    DdmHttpCounters counters;

    std::string caFile() const { return options.caFile.empty() ? DefaultCaFile() : options.caFile; }

    bool loadIdentities(std::string* error) {
        const std::string cert = options.certFile.empty() ? DefaultCertFile() : options.certFile;
        const std::string key = options.keyFile.empty() ? DefaultKeyFile() : options.keyFile;
        if (!LoadCertAndKey(cert, key, &identity, error)) return false;
        CertAndKey ca;
        // WrongCa replaces the loaded identity with a fresh key and certificate from a new
        // self-signed CA.
        if (options.fault == DdmFault::WrongCa) {
            // A certificate authority of our own making, which nobody trusts.
            ca.key = NewKey();
            ca.cert = IssueCertificate(ca.key.get(), "untrusted-ddm-ca", nullptr, true);
            identity.key = NewKey();
            identity.cert = IssueCertificate(identity.key.get(), "reflasher-sim-ddm", &ca, false);
        } else if (options.fault == DdmFault::WrongKey) {
            const std::string caKey =
                options.caKeyFile.empty() ? DefaultCaKeyFile() : options.caKeyFile;
            if (!LoadCertAndKey(caFile(), caKey, &ca, error)) return false;
            other.key = NewKey();
            other.cert = IssueCertificate(other.key.get(), "reflasher-sim-ddm", &ca, false);
        } else if (options.sendChain) {
            ca.cert = LoadCertificate(caFile(), error);
            if (!ca.cert) return false;
        }
        // The issuer follows the server's own certificate, as servers that send their chain do.
        if (options.sendChain) {
            // X509_dup gives each chain its own copy because ca is local; under WrongCa the chain
            // carries the self-made CA.
            identity.chain.push_back(X509Ptr(X509_dup(ca.cert.get())));
            if (other.cert) other.chain.push_back(X509Ptr(X509_dup(ca.cert.get())));
        }
        return identity.cert && identity.key;
    }
};

DdmServer::DdmServer(DdmOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

DdmServer::~DdmServer() {
    stop();
}

bool DdmServer::start(std::string* error) {
    Impl& m = *impl_;
    if (!m.loadIdentities(error)) return false;
    const bool wrongKey = m.options.fault == DdmFault::WrongKey;
    // Under WrongKey the link presents the second identity, while the HTTPS side gets both.
    m.link = std::make_unique<DdmLinkServer>(m.options, wrongKey ? m.other : m.identity);
    if (!m.link->start(error)) return false;
    if (m.options.fault == DdmFault::Silent) {
        m.https = MakeSilentListener();
    } else {
        DdmLinkServer* link = m.link.get();
        m.https = MakeDdmHttpsServer(
            m.options, m.identity, wrongKey ? &m.other : nullptr, [link] { return link->port(); },
            &m.counters);
    }
    // The link is already running, so a failed HTTPS start stops it before returning.
    if (!m.https->start(m.options.httpsPort, error)) {
        m.link->stop();
        return false;
    }
    // The port actually bound, which differs from httpsPort when that was 0.
    httpsPort_ = m.https->port();
    return true;
}

void DdmServer::stop() {
    // Either part may be missing when start failed early or never ran.
    if (impl_->https) impl_->https->stop();
    if (impl_->link) impl_->link->stop();
}

std::uint16_t DdmServer::linkPort() const {
    // 0 before start has created the link.
    return impl_->link ? impl_->link->port() : 0;
}

DdmHttpStats DdmServer::httpStats() const {
    DdmHttpStats s;
    s.identifies = impl_->counters.identifies;
    s.loginsAccepted = impl_->counters.loginsAccepted;
    s.loginsRefused = impl_->counters.loginsRefused;
    return s;
}

// Needs start to have created the link.
DdmLinkServer& DdmServer::link() {
    return *impl_->link;
}

std::string DdmServer::DefaultCertFile() {
    return TestFile("server.pem");
}
std::string DdmServer::DefaultKeyFile() {
    return TestFile("server.key");
}
std::string DdmServer::DefaultCaFile() {
    return TestFile("ca.pem");
}
std::string DdmServer::DefaultCaKeyFile() {
    return TestFile("ca.key");
}
