#pragma once

#include <iosfwd>

// reflasher-cli networks [--manager-port P]
//   Lists the interfaces the ConMon manager service offers, as the main window's "Network:"
//   list shows them, and marks the one it is configured for.
// reflasher-cli select-network NAME [--manager-port P]
//   Asks the manager service to use interface NAME ("None" for none) and reports what it
//   then uses. Exit code 0 when the manager took the choice, 1 when it kept another or did not
//   answer, 2 for a usage error or a name it does not offer.
int RunNetworksCommand(int argc, char** argv, std::ostream& out, std::ostream& err);
int RunSelectNetworkCommand(int argc, char** argv, std::ostream& out, std::ostream& err);
