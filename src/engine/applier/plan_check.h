// The check of a plan's tunnel parameters against the host, before anything is applied:
// the node chose them, and a hostile node could pick ones that send the user's traffic or
// name lookups past the tunnel in the clear.
//
// Refused: a DNS server that is a bypass host (its queries would take the bypass route)
// or on a link of the host (a LAN host: the link's route beats the tunnel's); a tunnel
// address on a link of the host (the tunnel prefix would pull part of the LAN into the
// tunnel), a tunnel prefix that holds a bypass host or the captured default gateway
// (a LAN inside the tunnel network), and a tunnel prefix overlapping a network of a
// captured adapter (an on-link route of an active egress adapter, hostnet/egress.h:
// loopback and the tunnel are not among them; a default route is not a network). "On a
// link" is what the host's own route lookup says: reached without a gateway through an
// interface other than the tunnel. A failed lookup or listing refuses too.
//
// Errors: "routes: dns server %s is a bypass host", "routes: dns server %s is on the
// link of ifIndex %d", "routes: tunnel address %s is on the link of ifIndex %d",
// "routes: tunnel prefix %s holds bypass host %s", "routes: tunnel prefix %s holds the
// gateway %s", "routes: tunnel prefix %s overlaps the network %s on ifIndex %d",
// "routes: route lookup %s: %w", "routes: list adapters: %w", "routes: list routes: %w".
//
// Thread-safety: as the HostNetwork passed in.
#pragma once

#include "base/error.h"
#include "engine/applier/plan.h"
#include "hostnet/host_network.h"

namespace brisdal::engine {

Error CheckPlanAgainstHost(const Plan& plan, hostnet::HostNetwork& host);

}  // namespace brisdal::engine
