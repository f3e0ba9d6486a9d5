#ifndef USER_STORE_H
#define USER_STORE_H
/* The UserStore keeps users by id; the ID 0 is not valid. */
#define USER_STORE_MAX 64
struct user_store;
struct user_store *user_store_open(const char *path);
int user_store_find(struct user_store *store, int id);
#endif
