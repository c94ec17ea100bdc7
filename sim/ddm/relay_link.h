#pragma once

// A relay on a Domain Manager's link server: payloads of every connection that presented a good
// token go to the relay, the relay's messages go back on their connection, and a connection
// that ends takes its browses and subscriptions with it. Stop the link server before this is
// destroyed, so that no hook runs into a relay that is gone.
#include <memory>

#include "sim/ddm/link_server.h"
#include "sim/ddm/relay.h"

class LinkedRelay {
  public:
    explicit LinkedRelay(DdmLinkServer& link);
    ~LinkedRelay();
    LinkedRelay(const LinkedRelay&) = delete;
    LinkedRelay& operator=(const LinkedRelay&) = delete;

    DdmRelay& relay() { return *relay_; }

  private:
    DdmLinkServer& link_;
    std::unique_ptr<DdmRelay> relay_;
};
