/* Fixme: document the return value. */
int open_socket(int port);
