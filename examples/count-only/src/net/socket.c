#include "socket.h"

/* TODO: IPv6. */
int open_socket(int port) { return port > 0 ? 3 : -1; }
