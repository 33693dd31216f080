// The network and serial libraries' services to the player core's shutdown.
#pragma once

struct VMState;

void net_FreeAll(VMState *L);
void ser_FreeAll(VMState *L);
