#ifndef USER_STORE_H
#define USER_STORE_H
/* The user_store keeps users; see docs/user-store.txt. */
struct user_store;
struct user_store *user_store_open(const char *path);
#endif
