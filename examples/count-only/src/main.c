#include "net/socket.h"

int main(void) {
  /* TODO: read the port from the command line. */
  int fd = open_socket(8080);
  /* FIXME: the socket is never closed. */
  return fd < 0; /* TODO: say why it failed */
}
