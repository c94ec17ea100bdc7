#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// One browse of the Dante network for units, as `discover` and `update --all` run it.

struct BrowsedUnit {
    std::string name;  // the Dante device name, UTF-8 as the network gave it (not yet printable)
    std::uint64_t manufacturer = 0;
    std::uint64_t model = 0;
    bool buildModel = false;  // the maker and model of this build
};

// Starts the Dante runtime, runs `beforeBrowse` (when given; false gives up with
// kExitCancelled, it says why), browses `network` for at most `seconds` (ending sooner once
// the DNS-SD service's first answers are in and no unit came for half a second, unless
// `fullBrowse`), runs `afterBrowse` (when given)
// while the runtime still runs, and stops it. `units` gets the units of the build's model (one
// per name, compared without case) and those of other models (one per name), in the order
// found. Returns 0 when the browse ran; kExitCancelled with the reason on `err` when nothing
// could be browsed (the Dante side did not start or stayed busy, no such network and no
// Domain Manager in use, the DNS-SD service not running, a failed browse).
int BrowseUnits(const std::string& network, unsigned seconds, bool fullBrowse, bool verbose,
                std::vector<BrowsedUnit>* units, std::ostream& err,
                const std::function<void()>& afterBrowse = {},
                const std::function<bool()>& beforeBrowse = {});

// The maker's id as text when it is printable ("VornaE"), else as 16 hex digits.
std::string MakerIdText(std::uint64_t id);
