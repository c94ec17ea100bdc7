#pragma once

#include "discovery/units/unit_browser.h"

// What the unit browser asks before it browses without a chosen network: the domain handler's
// public state and the current domain's number (idle and the ad-hoc domain without a handler).
// Called with DanteLock held, as the unit browser holds it for its whole browse.
UnitBrowseDomainInfo UnitBrowseDomainOfHandler();
