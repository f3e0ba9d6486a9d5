/* Declares retry_count with void, so a call passing arguments is rejected. */
int retry_count(void);
