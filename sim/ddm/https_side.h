#pragma once

// The HTTPS side of the simulated Domain Manager (cpp-httplib), and the listener that plays a
// silent one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/ddm/ddm_options.h"
#include "sim/ddm/ddm_pki.h"

struct DdmHttpCounters {
    std::atomic<std::uint32_t> identifies{0};
    std::atomic<std::uint32_t> loginsAccepted{0};
    std::atomic<std::uint32_t> loginsRefused{0};
};

class DdmHttpsSide {
  public:
    virtual ~DdmHttpsSide() = default;
    virtual bool start(std::uint16_t port, std::string* error) = 0;
    virtual std::uint16_t port() const = 0;
    virtual void stop() = 0;
};

// `primary` is presented to the first connection; with `other` set, every later connection
// gets `other` (the wrong-key fault). `servicePort` is read when a login is answered.
std::unique_ptr<DdmHttpsSide> MakeDdmHttpsServer(const DdmOptions& options,
                                                 const CertAndKey& primary, const CertAndKey* other,
                                                 std::function<std::uint16_t()> servicePort,
                                                 DdmHttpCounters* counters);
// Accepts TCP connections and never reads or writes a byte.
std::unique_ptr<DdmHttpsSide> MakeSilentListener();
