// The network and serial libraries' services to the player core and the event system.
#pragma once

#include <cstdint>

struct VMState;

void net_FreeAll(VMState *L);
void ser_FreeAll(VMState *L);
// 1 and the new client object when a connection was accepted, else 0.
int32_t net_PollAccept(void *server, void **client);
// 1 once when the peer closed the connection.
int32_t net_PollDisconnect(void *client);
// 1 once when the connection has unread data.
int32_t net_PollReceive(void *client);
// 1 once when the UDP object has received data not yet reported.
int32_t net_PollUDPData(void *udp);
