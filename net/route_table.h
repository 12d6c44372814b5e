// The IPv4 routing-table display, shared by route and «netstat -r».
#pragma once

// options: the address-text bits of the address helpers (numeric when any of the low
// 12 bits is set); extended: MSS/Window/irtt columns instead of Metric/Ref/Use.
void show_ipv4_routes(unsigned options, bool extended);
