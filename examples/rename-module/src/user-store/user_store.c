/*
 * Returns a null store for every path, without reading the path.
 */
#include "user_store.h"

struct user_store *user_store_open(const char *path) { return 0; }
