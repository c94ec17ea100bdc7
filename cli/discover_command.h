#pragma once

#include <iosfwd>

// reflasher-cli discover [--network NAME] [--seconds N] [--json] [--versions [--conmon-port P]]
//   Browses the Dante network for units of this build's model (as the Discover dialog does)
//   and prints each one's Dante device name (control characters escaped); with --json one
//   object per line. --versions then asks each found unit for its mode and versions, as the
//   query command does, and compares its application with the release's (older, same, newer,
//   or unknown when the unit did not answer or another model answers under the name).
//   Exit codes: 0 units found; 3 none answered the browse; 1 nothing could be browsed (the
//   system's DNS-SD service is not running, no network chosen without a Domain Manager, a
//   network name that is no interface, or the Dante side could not start); 2 usage error.
int RunDiscoverCommand(int argc, char** argv, std::ostream& out, std::ostream& err);
const char* DiscoverCommandUsage();
