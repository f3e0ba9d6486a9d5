#include "user_store.h"

/* userStore: the one open store; idle until user_store_open(). */
static struct user_store *userStore;

int user_store_find(struct user_store *store, int id) {
  int user_id = id;  /* Id as the caller gave it */
  return user_id > 0 && store == userStore;
}
