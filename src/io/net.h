// The network and serial libraries' services to the player core: the shutdown routines, and the
// polls behind the network events that the dispatcher reaches through its registered host.
#pragma once

#include <cstdint>

struct VMState;

void net_FreeAll(VMState *L);
void ser_FreeAll(VMState *L);

// 1 and the new client object when a server accepted a connection, else 0.
int32_t net_PollAccept(void *server, void **client);
// 1 once when the peer of a client closed the connection, else 0.
int32_t net_PollDisconnect(void *client);
// 1 once when a client has unread data, else 0 (again after ReceiveData).
int32_t net_PollReceive(void *client);
// 1 once when a UDP object received data that was not reported yet, else 0.
int32_t net_PollUDPData(void *udp);
