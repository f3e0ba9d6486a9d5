/*
 * Opens the store "users" and exits with 1 for a non-null pointer, otherwise 0.
 */
#include "user-store/user_store.h"

int main(void) { return user_store_open("users") != 0; }
